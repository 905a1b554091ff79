// The FastCGI responder's supervisor as a process: forks that fail, a
// hangup, a stop with a request that does not finish, a successor on the
// same socket path, a socket taken away and a supervisor killed. Each case
// starts its own responder on a socket in a test installation, reads its
// log (standard error) and looks at its workers in /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "records.h"
#include "site.h"

namespace {

using Clock_ = std::chrono::steady_clock;

long long millisecondsSince(Clock_::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock_::now() - start).count();
}

// Polls done() every 10 ms until it holds or the time is up.
template <typename F> bool within(int milliseconds, F done)
{
	auto start = Clock_::now();
	while (!done()) {
		if (millisecondsSince(start) > milliseconds)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

// The process's field after its name in /proc/PID/stat: its state, then
// its parent; state 0 when there is no such process.
struct ProcessStat {
	char state = 0;
	pid_t parent = 0;
};

ProcessStat processStat(pid_t pid)
{
	// Read with one call: the file of a process that ends meanwhile
	// fails to read (ESRCH).
	char bytes[1024];
	int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
	ssize_t n = fd >= 0 ? read(fd, bytes, sizeof bytes - 1) : -1;
	if (fd >= 0)
		close(fd);
	std::string text(bytes, n > 0 ? (size_t)n : 0);
	ProcessStat stat;
	size_t end = text.rfind(')');
	if (end != std::string::npos && sscanf(text.c_str() + end + 1, " %c %d", &stat.state, &stat.parent) != 2)
		stat = ProcessStat();
	return stat;
}

// True while the process exists and has not ended (a zombie has ended).
bool alive(pid_t pid)
{
	char state = processStat(pid).state;
	return state != 0 && state != 'Z' && state != 'X';
}

// The living children of parent.
std::vector<pid_t> childrenOf(pid_t parent)
{
	std::vector<pid_t> children;
	DIR *proc = opendir("/proc");
	for (dirent *entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
		pid_t pid = (pid_t)atoi(entry->d_name);
		if (pid > 0 && processStat(pid).parent == parent && alive(pid))
			children.push_back(pid);
	}
	if (proc != nullptr)
		closedir(proc);
	std::sort(children.begin(), children.end());
	return children;
}

// The number of sockets a process holds open.
int socketsOf(pid_t pid)
{
	int sockets = 0;
	std::string fds = "/proc/" + std::to_string(pid) + "/fd";
	DIR *dir = opendir(fds.c_str());
	for (dirent *entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
		char target[256];
		ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
		sockets += n > 7 && strncmp(target, "socket:", 7) == 0;
	}
	if (dir != nullptr)
		closedir(dir);
	return sockets;
}

ino_t inodeOf(const std::string &path)
{
	struct stat s;
	return lstat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

// A count asked through cgi-fcgi, which gives up after 20 s.
Command countRequest(const std::string &socket)
{
	Command c;
	c.exe = "timeout";
	c.args = { "20", "cgi-fcgi", "-bind", "-connect", socket };
	c.env["QUERY_STRING"] = "data/+function_count+x";
	c.env["CONTENT_LENGTH"] = "0";
	return c;
}

Result askCount(const std::string &socket)
{
	return run(countRequest(socket));
}

// A FastCGI connection from the test, its records made by hand: one
// request, id 1, of the responder role.
class Connection {
public:
	explicit Connection(const std::string &socket)
	{
		fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address;
		memset(&address, 0, sizeof address);
		address.sun_family = AF_UNIX;
		strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
		connected = connect(fd, (const sockaddr *)&address, sizeof address) == 0;
	}
	~Connection() { close(fd); }
	Connection(const Connection &) = delete;
	Connection &operator=(const Connection &) = delete;

	// The begin record and the parameters of a request with this query
	// and CONTENT_LENGTH.
	void begin(const std::string &query, size_t contentLength)
	{
		std::string params;
		for (const auto &pair : std::map<std::string, std::string>{ { "QUERY_STRING", query },
									     { "REQUEST_METHOD", "POST" },
									     { "CONTENT_LENGTH", std::to_string(contentLength) } }) {
			params += (char)pair.first.size();
			params += (char)pair.second.size();
			params += pair.first + pair.second;
		}
		send(record(1, std::string("\0\1\0\0\0\0\0\0", 8)) + record(4, params) + record(4, ""));
	}
	// Body bytes, and the empty record that ends the body.
	void body(const std::string &bytes) { send(record(5, bytes)); }
	void endBody() { send(record(5, "")); }

	// The standard output records' content up to the end of the request,
	// or what came before the responder closed the connection or the time
	// was up.
	std::string response(int milliseconds)
	{
		std::string stream;
		auto start = Clock_::now();
		for (;;) {
			long long left = milliseconds - millisecondsSince(start);
			pollfd p = { fd, POLLIN, 0 };
			if (left <= 0 || poll(&p, 1, (int)left) != 1)
				break;
			char chunk[65536];
			ssize_t n = read(fd, chunk, sizeof chunk);
			if (n <= 0)
				break;
			stream.append(chunk, (size_t)n);
		}
		std::string out;
		for (size_t at = 0; at + 8 <= stream.size();) {
			int type = (unsigned char)stream[at + 1];
			size_t length = (size_t)(unsigned char)stream[at + 4] << 8 | (unsigned char)stream[at + 5];
			size_t padding = (unsigned char)stream[at + 6];
			if (type == 6)
				out += stream.substr(at + 8, length);
			at += 8 + length + padding;
		}
		return out;
	}

	bool connected;

private:
	static std::string record(int type, const std::string &content)
	{
		std::string header = { 1, (char)type, 0, 1, (char)(content.size() >> 8), (char)content.size(), 0, 0 };
		return header + content;
	}
	void send(const std::string &bytes)
	{
		ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
	}
	int fd;
};

// A responder of the site's with these options on a socket of the site's
// root, its log in a file; stopped, or killed, at the end of the case.
struct Responder {
	Responder(const Site &site, const std::vector<std::string> &options,
		  const std::map<std::string, std::string> &env = {}, const std::string &name = "r.sock")
		: socket(site.path(name))
	{
		Command serve;
		serve.exe = site.path(installedName());
		serve.args = { "--listen", socket };
		serve.args.insert(serve.args.end(), options.begin(), options.end());
		serve.dir = site.root;
		serve.env = env;
		// Started when the path names a new socket file.
		ino_t before = inodeOf(socket);
		server = start(serve);
		within(5000, [&] { return (inodeOf(socket) != before && inodeOf(socket) != 0) || server.exited(); });
	}
	~Responder()
	{
		if (!done) {
			kill(server.pid, SIGTERM);
			if (!waitExit(server, 20000))
				kill(server.pid, SIGKILL);
			server.finish();
		}
	}
	std::string log() const
	{
		std::ifstream file(server.errPath);
		return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	}
	std::vector<pid_t> workers() const { return childrenOf(server.pid); }
	// Waits up to milliseconds for the end; the result, or status -1 with
	// the process killed when it did not end.
	Result end(int milliseconds)
	{
		bool ended = waitExit(server, milliseconds);
		if (!ended)
			kill(server.pid, SIGKILL);
		done = true;
		Result result = server.finish();
		if (!ended)
			result.status = -1;
		return result;
	}
	std::string socket;
	Running server;
	bool done = false;
};

// A registration whose body stops after 10 of its bytes, taken by a worker
// of the responder (one that holds a second socket besides the listening
// one); the connection is held open.
const std::string REGISTRATION = body(game(0, 120, "Ann", "hi"));

pid_t stallOne(Connection &client, const Responder &responder)
{
	client.begin("data/+function_register+x", REGISTRATION.size());
	client.body(REGISTRATION.substr(0, 10));
	pid_t busy = 0;
	within(5000, [&] {
		for (pid_t worker : responder.workers())
			if (socketsOf(worker) >= 2)
				busy = worker;
		return busy != 0;
	});
	// Past the parameters, the worker now reads the body.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	return busy;
}

TEST(Supervisor, PlacesWhoseForkFailedAreFilledOnceForkWorksAgain)
{
	if (faultInterposer().empty())
		GTEST_SKIP() << "needs --faultinject";
	Site site;
	std::string block = site.path("no-fork");
	// The interposer comes before a sanitizer's runtime in the link order.
	const char *asan = getenv("ASAN_OPTIONS");
	Responder responder(site, { "--workers", "2", "--stop-deadline", "2" },
			    { { "LD_PRELOAD", faultInterposer() },
			      { "FAULT_FORK_BLOCK", block },
			      { "ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0" } });
	ASSERT_EQ(askCount(responder.socket).out, okAnswer());
	std::vector<pid_t> first = responder.workers();
	ASSERT_EQ(first.size(), 2u);

	// Both workers killed while fork fails: every place is lost.
	site.write("no-fork", "");
	for (pid_t worker : first)
		kill(worker, SIGKILL);
	auto failures = [&] {
		size_t n = 0;
		for (size_t at = 0; (at = responder.log().find("cannot start a worker", at)) != std::string::npos; at++)
			n++;
		return n;
	};
	ASSERT_TRUE(within(10000, [&] { return failures() >= 4; })) << responder.log();
	EXPECT_TRUE(responder.workers().empty());
	EXPECT_FALSE(responder.server.exited()) << responder.log();
	EXPECT_TRUE(std::filesystem::exists(responder.socket));
	// The pause grows after each failure in a row.
	std::string log = responder.log();
	EXPECT_NE(log.find("Resource temporarily unavailable; trying again in 0.1 s"), std::string::npos) << log;
	EXPECT_NE(log.find("trying again in 0.4 s"), std::string::npos) << log;

	// A count asked meanwhile waits on the socket; it is answered once
	// fork works again, and both places are filled.
	Running waiting = start(countRequest(responder.socket));
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_FALSE(waiting.exited());
	std::filesystem::remove(block);
	EXPECT_TRUE(waitExit(waiting, 15000));
	EXPECT_EQ(waiting.finish().out, okAnswer());
	EXPECT_TRUE(within(10000, [&] { return responder.workers().size() == 2; })) << responder.log();
	EXPECT_NE(responder.log().find("workers start again after "), std::string::npos) << responder.log();
	EXPECT_EQ(askCount(responder.socket).out, okAnswer());
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 4), "3\n3\n");

	kill(responder.server.pid, SIGTERM);
	Result stopped = responder.end(10000);
	EXPECT_EQ(stopped.status, 0) << stopped.err;
	EXPECT_FALSE(std::filesystem::exists(responder.socket));
}

TEST(Supervisor, AHangupReplacesTheWorkersOneByOneWhileTheSocketServes)
{
	Site site;
	Responder responder(site, { "--workers", "2", "--stop-deadline", "5" });
	ASSERT_EQ(askCount(responder.socket).out, okAnswer());
	std::vector<pid_t> old = responder.workers();
	ASSERT_EQ(old.size(), 2u);
	ino_t socketInode = inodeOf(responder.socket);

	// One old worker is in the middle of a request when the hangup comes:
	// it finishes it; counts are answered all along.
	Connection client(responder.socket);
	ASSERT_TRUE(client.connected);
	pid_t busy = stallOne(client, responder);
	ASSERT_NE(busy, 0);
	kill(responder.server.pid, SIGHUP);
	int counts = 0;
	for (auto start = Clock_::now(); millisecondsSince(start) < 500; counts++)
		ASSERT_EQ(askCount(responder.socket).out, okAnswer()) << counts;
	EXPECT_TRUE(alive(busy));
	client.body(REGISTRATION.substr(10));
	client.endBody();
	EXPECT_EQ(client.response(10000), okAnswer());

	EXPECT_TRUE(within(10000, [&] {
		std::vector<pid_t> now = responder.workers();
		return now.size() == 2 && std::find_first_of(now.begin(), now.end(), old.begin(), old.end()) == now.end();
	})) << responder.log();
	for (pid_t worker : old)
		EXPECT_TRUE(within(5000, [&] { return !alive(worker); })) << "worker " << worker << " outlived its place";
	EXPECT_TRUE(within(5000, [&] { return responder.log().find("the workers are replaced") != std::string::npos; }))
		<< responder.log();
	EXPECT_EQ(askCount(responder.socket).out, okAnswer());
	EXPECT_EQ(inodeOf(responder.socket), socketInode);
	EXPECT_FALSE(responder.server.exited());
	std::string total = std::to_string(counts + 2) + "\n";
	EXPECT_EQ(site.read("data/counter.ini").substr(0, total.size()), total);
	EXPECT_EQ(site.read("data/theBest.ini").size(), (size_t)TABLE_SIZE);

	kill(responder.server.pid, SIGTERM);
	Result stopped = responder.end(10000);
	EXPECT_EQ(stopped.status, 0) << stopped.err;
	EXPECT_EQ(stopped.err.find("still busy"), std::string::npos) << stopped.err;
}

// The old workers that wait for a connection when the hangup comes end as
// soon as their successors are in place, well before the stop deadline: a
// worker's stop signal is seen while it waits, whether or not its socket is
// shut.
TEST(Supervisor, AHangupEndsTheWaitingOldWorkersAtOnce)
{
	Site site;
	Responder responder(site, { "--workers", "2", "--stop-deadline", "30" });
	ASSERT_EQ(askCount(responder.socket).out, okAnswer());
	std::vector<pid_t> old = responder.workers();
	ASSERT_EQ(old.size(), 2u);
	auto asked = Clock_::now();
	kill(responder.server.pid, SIGHUP);
	for (pid_t worker : old)
		EXPECT_TRUE(within(5000, [&] { return !alive(worker); })) << "worker " << worker << " waits for the stop deadline";
	EXPECT_LT(millisecondsSince(asked), 6000);
	EXPECT_TRUE(within(5000, [&] { return responder.log().find("the workers are replaced") != std::string::npos; }))
		<< responder.log();
	EXPECT_EQ(askCount(responder.socket).out, okAnswer());
	kill(responder.server.pid, SIGTERM);
	Result stopped = responder.end(10000);
	EXPECT_EQ(stopped.status, 0) << stopped.err;
	EXPECT_EQ(stopped.err.find("still busy"), std::string::npos) << stopped.err;
}

TEST(Supervisor, AStopEndsARequestThatDoesNotFinishAtTheDeadline)
{
	Site site;
	Responder responder(site, { "--workers", "2", "--stop-deadline", "1" });
	Connection client(responder.socket);
	ASSERT_TRUE(client.connected);
	pid_t busy = stallOne(client, responder);
	ASSERT_NE(busy, 0);
	std::vector<pid_t> workers = responder.workers();

	auto asked = Clock_::now();
	kill(responder.server.pid, SIGTERM);
	Result stopped = responder.end(6000);
	long long took = millisecondsSince(asked);
	EXPECT_EQ(stopped.status, 0) << stopped.err;
	EXPECT_GE(took, 900);
	EXPECT_LT(took, 6000);
	EXPECT_NE(stopped.err.find("1 s after the stop, workers still busy: 1; ending them"), std::string::npos) << stopped.err;
	for (pid_t worker : workers)
		EXPECT_TRUE(within(2000, [&] { return !alive(worker); })) << "worker " << worker;
	// The stalled client's connection is closed, without an answer.
	EXPECT_EQ(client.response(2000), "");
	EXPECT_FALSE(std::filesystem::exists(responder.socket));
	EXPECT_FALSE(site.exists("data/theBest.ini"));
}

TEST(Supervisor, AStoppingInstanceFinishesItsRequestAndLeavesItsSuccessorsSocket)
{
	Site site;
	Responder first(site, { "--workers", "1", "--stop-deadline", "20" });
	ino_t firstInode = inodeOf(first.socket);
	Connection client(first.socket);
	ASSERT_TRUE(client.connected);
	ASSERT_NE(stallOne(client, first), 0);
	kill(first.server.pid, SIGTERM);

	// The stopping instance takes no new connection; its successor takes
	// the path while the request is still being served.
	ASSERT_TRUE(within(5000, [&] { return !Connection(first.socket).connected; }));
	Responder successor(site, { "--workers", "1" });
	ASSERT_FALSE(successor.server.exited()) << successor.log();
	ASSERT_NE(inodeOf(successor.socket), firstInode);
	ASSERT_NE(inodeOf(successor.socket), 0u);

	client.body(REGISTRATION.substr(10));
	client.endBody();
	EXPECT_EQ(client.response(10000), okAnswer());
	Result stopped = first.end(10000);
	EXPECT_EQ(stopped.status, 0) << stopped.err;
	EXPECT_EQ(stopped.err, "");

	EXPECT_TRUE(std::filesystem::exists(successor.socket));
	EXPECT_EQ(askCount(successor.socket).out, okAnswer());
	EXPECT_EQ(site.read("data/theBest.ini").size(), (size_t)TABLE_SIZE);
}

TEST(Supervisor, ASocketFileTakenAwayEndsTheResponderWithAFailure)
{
	Site site;
	Responder responder(site, { "--workers", "2", "--stop-deadline", "5" });
	ASSERT_EQ(askCount(responder.socket).out, okAnswer());
	std::vector<pid_t> workers = responder.workers();
	// A file of another's in its place, which the responder leaves alone.
	std::filesystem::remove(responder.socket);
	site.write("r.sock", "another's");
	Result ended = responder.end(8000);
	EXPECT_EQ(ended.status, 1) << ended.err;
	EXPECT_NE(ended.err.find("r.sock is no longer this responder's socket; ending"), std::string::npos) << ended.err;
	for (pid_t worker : workers)
		EXPECT_TRUE(within(2000, [&] { return !alive(worker); })) << "worker " << worker;
	EXPECT_EQ(site.read("r.sock"), "another's");
}

TEST(Supervisor, NoWorkerOutlivesAKilledSupervisor)
{
	Site site;
	Responder responder(site, { "--workers", "3" });
	ASSERT_EQ(askCount(responder.socket).out, okAnswer());
	std::vector<pid_t> workers = responder.workers();
	ASSERT_EQ(workers.size(), 3u);
	kill(responder.server.pid, SIGKILL);
	responder.end(5000);
	for (pid_t worker : workers)
		EXPECT_TRUE(within(5000, [&] { return !alive(worker); })) << "worker " << worker;
	// The socket file left behind is stale: a new instance takes its path.
	Responder next(site, { "--workers", "1" });
	EXPECT_EQ(askCount(next.socket).out, okAnswer()) << next.log();
}

// A responder with two workers started on a listening socket of the case's
// own, handed over on standard input as systemd's socket unit does; its log
// in a file.
struct HandedOver {
	HandedOver(const Site &site, int listenFd, const std::string &log)
	{
		std::string exe = site.path(installedName());
		pid = fork();
		if (pid == 0) {
			int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
			if (chdir(site.root.c_str()) != 0 || dup2(listenFd, 0) < 0 || dup2(err, 2) < 0)
				_exit(127);
			execl(exe.c_str(), exe.c_str(), "--workers", "2", (char *)NULL);
			_exit(127);
		}
	}
	~HandedOver()
	{
		if (pid > 0)
			stop();
	}
	HandedOver(const HandedOver &) = delete;
	HandedOver &operator=(const HandedOver &) = delete;
	// Stops it: its exit status, or -1 when it had not ended within 20 s.
	int stop()
	{
		kill(pid, SIGTERM);
		int status = 0;
		pid_t ended = 0;
		for (int i = 0; i < 2000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; i++)
			usleep(10000);
		if (ended != pid) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
		bool stopped = ended == pid;
		pid = -1;
		return stopped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	pid_t pid;
};

// A stop leaves a listening socket it was handed as it found it: the next
// instance on it (systemd starts one on its socket after a restart) serves
// it. An instance whose socket was shut by another that holds it fills its
// workers' places again no faster than once a second each, and its log
// stays two lines long.
TEST(Supervisor, AHandedSocketServesTheNextInstanceAndOneShutDoesNotFloodTheLog)
{
	Site site;
	std::string path = site.path("handed.sock");
	int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address;
	memset(&address, 0, sizeof address);
	address.sun_family = AF_UNIX;
	memcpy(address.sun_path, path.c_str(), path.size());
	ASSERT_EQ(bind(listenFd, (const sockaddr *)&address, sizeof address), 0) << strerror(errno);
	ASSERT_EQ(listen(listenFd, 16), 0);
	{
		HandedOver first(site, listenFd, site.path("first.log"));
		EXPECT_EQ(askCount(path).out, okAnswer());
		EXPECT_EQ(first.stop(), 0);
	}
	HandedOver next(site, listenFd, site.path("next.log"));
	EXPECT_EQ(askCount(path).out, okAnswer()) << "the socket serves no more after a stop";
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 4), "2\n2\n");

	// Over 3 s each place is filled about three times; the log has a line
	// about the first worker that ended and one with the count of the
	// others.
	shutdown(listenFd, SHUT_RDWR);
	std::this_thread::sleep_for(std::chrono::seconds(3));
	EXPECT_EQ(next.stop(), 0);
	close(listenFd);
	std::ifstream log(site.path("next.log"));
	std::string lines, line;
	int count = 0;
	unsigned long more = 0;
	while (std::getline(log, line) && ++count < 50) {
		lines += line + "\n";
		sscanf(line.c_str(), "fennor-fcgi: %lu more workers ended", &more);
	}
	EXPECT_LE(count, 2) << lines;
	EXPECT_GE(more, 1u) << lines;
	EXPECT_LE(more, 10u) << "workers started again at once, one after another:\n" << lines;
}

TEST(Supervisor, ABadStopDeadlineIsRefused)
{
	Site site;
	for (const char *value : { "", "-1", "1.5", "3601", "x" }) {
		Command c;
		c.exe = "timeout";
		c.args = { "10", site.path(installedName()), "--listen", site.path("bad.sock"), "--stop-deadline", value };
		c.dir = site.root;
		Result refused = run(c);
		EXPECT_EQ(refused.status, 2) << value;
		EXPECT_NE(refused.err.find("usage: fennor-fcgi"), std::string::npos) << value;
		EXPECT_FALSE(site.exists("bad.sock")) << value;
	}
}

} // namespace
