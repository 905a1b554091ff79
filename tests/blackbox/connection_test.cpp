// The FastCGI responder's connections: clients that stall at every point of
// a request, requests beyond every size a web server sends, and kept
// connections. The records are written by hand to the responder's socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "records.h"
#include "requests.h"
#include "site.h"

namespace {

enum { BEGIN = 1, END = 3, PARAMS = 4, STDIN = 5, STDOUT = 6, KEEP = 1 };

// One record of request 1: the header, the content, no padding.
std::string record(int type, const std::string &content)
{
	std::string header = { 1, (char)type, 0, 1, (char)(content.size() >> 8), (char)(content.size() & 0xff), 0, 0 };
	return header + content;
}

std::string beginRecord(int flags)
{
	return record(BEGIN, std::string{ 0, 1, (char)flags, 0, 0, 0, 0, 0 });
}

// A name or a value's length: one byte below 128, else four.
std::string pairLength(size_t length)
{
	if (length < 128)
		return std::string(1, (char)length);
	return { (char)(0x80 | (length >> 24)), (char)(length >> 16), (char)(length >> 8), (char)length };
}

// The records of a stream: the content in records of at most 65535 bytes
// and the empty record that ends it.
std::string stream(int type, const std::string &content)
{
	std::string records;
	for (size_t at = 0; at < content.size(); at += 65535)
		records += record(type, content.substr(at, 65535));
	return records + record(type, "");
}

// The parameters a web server sends for this query and body.
std::string parameters(const std::string &query, size_t bodySize)
{
	std::string pairs;
	for (const auto &pair : std::vector<std::pair<std::string, std::string>>{
		     { "QUERY_STRING", query },
		     { "REQUEST_METHOD", bodySize > 0 ? "POST" : "GET" },
		     { "CONTENT_LENGTH", std::to_string(bodySize) } })
		pairs += pairLength(pair.first.size()) + pairLength(pair.second.size()) + pair.first + pair.second;
	return pairs;
}

// A whole request as a web server sends it.
std::string request(const std::vector<std::string> &words, const std::string &body = "", int flags = 0)
{
	return beginRecord(flags) + stream(PARAMS, parameters(queryOf(words), body.size())) + stream(STDIN, body);
}

// A client connection to a unix socket, closed when it goes.
struct Client {
	explicit Client(const std::string &path)
	{
		fd = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un address;
		memset(&address, 0, sizeof address);
		address.sun_family = AF_UNIX;
		memcpy(address.sun_path, path.c_str(), path.size());
		if (connect(fd, (const sockaddr *)&address, sizeof address) != 0)
			ADD_FAILURE() << "cannot connect to " << path << ": " << strerror(errno);
	}
	~Client() { close(fd); }
	Client(const Client &) = delete;
	Client &operator=(const Client &) = delete;

	void send(const std::string &bytes) const
	{
		for (size_t at = 0; at < bytes.size();) {
			ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
			if (n <= 0)
				return;
			at += (size_t)n;
		}
	}
	// Up to length bytes within the time left; "" at the end of the
	// stream or when the time is up (timedOut tells which).
	std::string receive(size_t length, std::chrono::steady_clock::time_point until)
	{
		long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
		pollfd wait = { fd, POLLIN, 0 };
		if (left <= 0 || poll(&wait, 1, (int)left) != 1) {
			timedOut = true;
			return "";
		}
		std::string bytes(length, '\0');
		ssize_t n = recv(fd, &bytes[0], length, 0);
		bytes.resize(n > 0 ? (size_t)n : 0);
		return bytes;
	}
	// The standard output of one response, read up to its end record;
	// complete tells whether the end record came within the time.
	std::string response(int seconds, bool &complete)
	{
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		std::string out, pending;
		complete = false;
		for (;;) {
			while (pending.size() >= 8) {
				size_t length = (size_t)(unsigned char)pending[4] << 8 | (unsigned char)pending[5];
				size_t whole = 8 + length + (unsigned char)pending[6];
				if (pending.size() < whole)
					break;
				if (pending[1] == STDOUT)
					out += pending.substr(8, length);
				if (pending[1] == END) {
					complete = true;
					return out;
				}
				pending.erase(0, whole);
			}
			std::string more = receive(65536, until);
			if (more.empty())
				return out;
			pending += more;
		}
	}
	// Every byte up to the end of the stream, or as far as it came within
	// the time (timedOut tells).
	std::string all(int seconds)
	{
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		std::string received;
		for (std::string more; !(more = receive(65536, until)).empty();)
			received += more;
		return received;
	}
	// Whether the responder closed the connection within the time (what
	// it sent before is read and dropped).
	bool closedWithin(int seconds)
	{
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		timedOut = false;
		while (!receive(65536, until).empty())
			;
		return !timedOut;
	}
	int fd;
	bool timedOut = false;
};

// A responder for the site with its own socket, workers and deadline.
struct Responder {
	Responder(const Site &site, int workers, int deadline) : socket(site.path("conn.sock"))
	{
		Command serve;
		serve.exe = site.path(installedName());
		serve.args = { "--listen", socket, "--workers", std::to_string(workers), "--timeout", std::to_string(deadline) };
		serve.dir = site.root;
		server = start(serve);
		for (int i = 0; i < 5000 && !std::filesystem::exists(socket); i++)
			usleep(1000);
	}
	~Responder()
	{
		if (server.pid > 0)
			stop();
	}
	Result stop()
	{
		kill(server.pid, SIGTERM);
		Result stopped = server.finish();
		server.pid = -1;
		return stopped;
	}
	// The workers' process ids, in order.
	std::string workers() const
	{
		Command c;
		c.exe = "pgrep";
		c.args = { "-P", std::to_string(server.pid) };
		return run(c).out;
	}
	// The highest resident size of any worker so far, in KiB.
	long peakKib() const
	{
		long peak = 0;
		std::istringstream pids(workers());
		for (std::string pid; pids >> pid;) {
			std::ifstream status("/proc/" + pid + "/status");
			for (std::string line; std::getline(status, line);)
				if (line.rfind("VmHWM:", 0) == 0)
					peak = std::max(peak, std::stol(line.substr(6)));
		}
		return peak;
	}
	std::string socket;
	Running server;
};

// A site whose page is 4 MB, more than any socket holds.
void furnishLargePage(const Site &site)
{
	site.write("data/eFennor.ini",
		   "loc\nL0\nL1\nL2\nL3\nT0\nT1\nI0\nI1\nSun\nMon\nTue\nWed\nThu\nFri\nSat\n1\nt0.html\nnone\n");
	site.write("data/t0.html", std::string(4 << 20, 'x') + "\n");
}

// A client that stalls: what it sends on each of its connections before it
// stops, reading nothing.
struct Stall {
	const char *label;
	std::string (*sent)();
	bool keptAfterOneRequest; // reads the whole answer of one kept request first
	bool trickles = false;    // then sends one more byte every 300 ms
	// The connections wait for a request and must hold no worker: the
	// deadline is 6 s, and the query is answered within 3.
	bool idles = false;
};

const Stall STALLS[] = {
	{ "nothing", [] { return std::string(); }, false, false, true },
	{ "one byte", [] { return std::string(1, '\1'); }, false },
	{ "half a record header", [] { return beginRecord(0).substr(0, 4); }, false },
	{ "a begin record and parameters never finished",
	  [] { return beginRecord(0) + record(PARAMS, parameters(queryOf(COUNT), 0)); }, false },
	{ "a registration's records and 10 bytes of its body",
	  [] {
		  std::string whole = body(game(0, 120, "Ann", "hi"));
		  std::string head = beginRecord(0) + stream(PARAMS, parameters(queryOf(REGISTER), whole.size()));
		  return head + record(STDIN, whole).substr(0, 8 + 10);
	  },
	  false },
	{ "a 4 MB page asked and never read", [] { return request(PAGE); }, false },
	{ "an idle kept connection after one request", [] { return request(COUNT, "", KEEP); }, true, false, true },
	{ "a parameters record sent a byte at a time",
	  [] { return beginRecord(0) + record(PARAMS, std::string(60000, 'p')).substr(0, 8); }, false, true },
};

void PrintTo(const Stall &stall, std::ostream *out)
{
	*out << stall.label;
}

class Stalled : public ::testing::TestWithParam<Stall> {
};

// Four stalled connections against two workers with a deadline of 1 s: a
// best-time query from a fifth is answered all the same, well within the
// bound, and every stalled connection is closed. Idle connections hold no
// worker at all: the query does not wait for their deadline.
TEST_P(Stalled, ConnectionsDoNotKeepANormalRequestWaiting)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	const Stall &stall = GetParam();
	Site site;
	furnishLargePage(site);
	const int deadline = stall.idles ? 6 : 1, bound = stall.idles ? 3 : 15;
	Responder responder(site, 2, deadline);
	std::vector<std::unique_ptr<Client>> held;
	for (int i = 0; i < 4; i++) {
		held.emplace_back(new Client(responder.socket));
		held.back()->send(stall.sent());
		if (stall.keptAfterOneRequest) {
			bool complete;
			EXPECT_EQ(held.back()->response(15, complete), okAnswer());
			EXPECT_TRUE(complete);
		}
	}
	std::atomic<bool> trickling(stall.trickles);
	std::thread trickle([&] {
		while (trickling) {
			for (auto &client : held)
				client->send("p");
			std::this_thread::sleep_for(std::chrono::milliseconds(300));
		}
	});
	auto asked = std::chrono::steady_clock::now();
	Client query(responder.socket);
	query.send(request(BEST_TIME));
	bool complete;
	EXPECT_EQ(query.response(bound, complete), textHeader() + "999\n") << stall.label;
	EXPECT_TRUE(complete) << stall.label << ": no answer within " << bound << " s";
	EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(bound)) << stall.label;
	for (auto &client : held)
		EXPECT_TRUE(client->closedWithin(deadline + 15)) << stall.label << ": a stalled connection is still open";
	trickling = false;
	trickle.join();
	Result stopped = responder.stop();
	EXPECT_EQ(stopped.status, 0) << stopped.err;
}

INSTANTIATE_TEST_SUITE_P(Connections, Stalled, ::testing::ValuesIn(STALLS),
			 [](const ::testing::TestParamInfo<Stall> &info) {
				 std::string name;
				 for (const char *c = info.param.label; *c; c++)
					 if (isalnum((unsigned char)*c))
						 name += *c;
				 return name;
			 });

// Requests beyond any size a web server sends are refused before they cost
// memory or a worker: a 4 MB query, a name and a value length of 0x7ffffff0
// in a parameters record of 17 bytes, 1 MB of parameters in records of 64
// bytes. A
// stream of them leaves a line or two in the log, and the same workers
// answer the next request.
TEST(Connections, RequestsBeyondEverySizeAreRefusedWithoutCost)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	Responder responder(site, 2, 2);
	Client first(responder.socket);
	first.send(request(COUNT));
	bool complete;
	EXPECT_EQ(first.response(15, complete), okAnswer());
	std::string workers = responder.workers();
	long before = responder.peakKib();

	// The lengths add up past what an int holds: libfcgi's allocation
	// of them fails, whatever memory the machine has.
	std::string longName = record(PARAMS, std::string{ (char)0xff, (char)0xff, (char)0xff, (char)0xf0, (char)0xff,
							   (char)0xff, (char)0xff, (char)0xf0, 'Q' });
	// A management record in the body, with the same lengths.
	std::string management = std::string{ 1, 9, 0, 0, 0, 9, 0, 0 } + longName.substr(8, 9);
	std::string tiny;
	for (int i = 0; i < 1 << 20; i += 64)
		tiny += record(PARAMS, std::string(64, 'p'));
	const std::pair<const char *, std::string> refused[] = {
		{ "a 4 MB query", beginRecord(0) + stream(PARAMS, parameters("data/+function_count+" + std::string(4 << 20, 'x'), 0)) },
		{ "lengths of 0x7ffffff0", beginRecord(0) + longName + record(PARAMS, "") + record(STDIN, "") },
		{ "1 MB of parameters", beginRecord(0) + tiny },
		{ "a management record of lengths 0x7ffffff0 within the body",
		  beginRecord(0) + stream(PARAMS, parameters(queryOf(COUNT), 10)) + management + stream(STDIN, std::string(10, 'b')) },
	};
	for (int round = 0; round < 20; round++)
		for (const auto &bad : refused) {
			Client client(responder.socket);
			std::thread sending([&] { client.send(bad.second); });
			EXPECT_EQ(client.response(15, complete), "") << bad.first;
			EXPECT_FALSE(complete) << bad.first;
			EXPECT_TRUE(client.closedWithin(15)) << bad.first;
			shutdown(client.fd, SHUT_RDWR);
			sending.join();
		}
	EXPECT_LT(responder.peakKib() - before, 8 * 1024) << "KiB more at the peak of a worker";
	Client after(responder.socket);
	after.send(request(COUNT));
	EXPECT_EQ(after.response(15, complete), okAnswer());
	EXPECT_EQ(responder.workers(), workers) << "a worker ended";
	Result stopped = responder.stop();
	EXPECT_EQ(stopped.status, 0);
	size_t lines = 0;
	for (char c : stopped.err)
		lines += c == '\n';
	EXPECT_GE(lines, 1u) << "the refusals are not in the log";
	EXPECT_LE(lines, 2u) << stopped.err;
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 4), "2\n2\n");
}

// The request's records go to libfcgi through a pipe that the worker keeps,
// or through a socket pair of their own when they do not fit it: requests
// of both sizes are answered, in turn with requests that libfcgi itself
// refuses (a request id of 0, a role it does not know), after which the
// worker makes its pipe anew. One worker serves them all, each on a
// connection of its own, while a kept connection stays open beside them
// (so that the next connection takes the descriptor that libfcgi closed).
TEST(Connections, RequestsOfEitherWayToLibfcgiAreAnsweredAroundOnesItRefuses)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	Responder responder(site, 1, 10);
	std::string workers = responder.workers();
	Client kept(responder.socket);
	bool answered;
	kept.send(request(COUNT, "", KEEP));
	EXPECT_EQ(kept.response(15, answered), okAnswer());
	// A count with one more parameter of this many bytes.
	auto padded = [](size_t padding) {
		std::string pairs = parameters(queryOf(COUNT), 0), name = "HTTP_X_PADDING";
		pairs += pairLength(name.size()) + pairLength(padding) + name + std::string(padding, 'p');
		return beginRecord(0) + stream(PARAMS, pairs) + stream(STDIN, "");
	};
	// The records of a count, with a request id of 0 in every header.
	std::string idZero = request(COUNT);
	for (size_t at = 0; at + 8 <= idZero.size(); at += 8 + ((size_t)(unsigned char)idZero[at + 4] << 8 |
								(unsigned char)idZero[at + 5]))
		idZero[at + 2] = idZero[at + 3] = 0;
	const std::string unknownRole = record(BEGIN, std::string{ 0, 9, 0, 0, 0, 0, 0, 0 }) +
					stream(PARAMS, parameters(queryOf(COUNT), 0)) + stream(STDIN, "");
	const std::pair<const char *, std::string> asked[] = {
		{ "a count", request(COUNT) },
		{ "a request id of 0", idZero },
		{ "a count after it", request(COUNT) },
		{ "a count with 60,000 bytes of parameters (through the pipe)", padded(60000) },
		{ "a role libfcgi does not know", unknownRole },
		{ "a count with 65,420 bytes of parameters (past a pipe of 64 KiB)", padded(65420) },
		{ "a request id of 0 again", idZero },
		{ "a count with 65,420 bytes of parameters after it", padded(65420) },
		{ "a count at the end", request(COUNT) },
	};
	int counts = 2;
	for (int round = 0; round < 3; round++)
		for (const auto &one : asked) {
			bool refused = one.second == idZero || one.second == unknownRole;
			Client client(responder.socket);
			client.send(one.second);
			bool complete;
			EXPECT_EQ(client.response(15, complete), refused ? "" : okAnswer()) << one.first;
			EXPECT_EQ(complete, !refused) << one.first;
			EXPECT_TRUE(client.closedWithin(15)) << one.first;
			counts += !refused;
		}
	kept.send(request(COUNT, "", KEEP));
	EXPECT_EQ(kept.response(15, answered), okAnswer()) << "the kept connection";
	EXPECT_EQ(responder.workers(), workers) << "a worker ended";
	std::string count = std::to_string(counts) + "\n";
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 2 * count.size()), count + count);
	Result stopped = responder.stop();
	EXPECT_EQ(stopped.status, 0);
	EXPECT_NE(stopped.err.find("a request libfcgi does not take"), std::string::npos) << stopped.err;
}

// The deadline is whole seconds from 1 to an hour; anything else is refused
// before the responder listens.
TEST(Connections, TheDeadlineIsWholeSecondsFromOneToAnHour)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	for (const char *bad : { "0", "3601", "1.5", "10s", "", "-1" }) {
		Command serve;
		serve.exe = site.path(installedName());
		serve.args = { "--listen", site.path("bad.sock"), "--timeout", bad };
		serve.dir = site.root;
		Result refused = run(serve);
		EXPECT_EQ(refused.status, 2) << bad;
		EXPECT_NE(refused.err.find("--timeout SECONDS"), std::string::npos) << bad << ": " << refused.err;
		EXPECT_FALSE(site.exists("bad.sock")) << bad;
	}
	Responder hour(site, 1, 3600);
	Client client(hour.socket);
	client.send(request(COUNT));
	bool complete;
	EXPECT_EQ(client.response(15, complete), okAnswer());
}

// A kept connection serves request after request; a body the request did
// not read whole does not become the start of the next.
TEST(Connections, AKeptConnectionServesTheNextRequestAfterAnUnreadBody)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	Responder responder(site, 1, 2);
	const std::string registration = body(game(0, 120, "Ann", "hi"));
	struct Unread {
		const char *label;
		std::string sent;
		int counted; // plays it counts
	};
	const Unread unread[] = {
		{ "a count with a body of 100,000 bytes", request(COUNT, std::string(100000, 'b'), KEEP), 1 },
		{ "a registration with bytes after its record", request(REGISTER, registration + std::string(3000, 'r'), KEEP), 0 },
		{ "a count with a body of one byte", request(COUNT, "b", KEEP), 1 },
	};
	Client kept(responder.socket);
	bool complete;
	int counts = 0;
	for (const Unread &first : unread) {
		kept.send(first.sent);
		EXPECT_EQ(kept.response(15, complete), okAnswer()) << first.label;
		kept.send(request(COUNT, "", KEEP));
		EXPECT_EQ(kept.response(15, complete), okAnswer()) << "the request after " << first.label;
		EXPECT_TRUE(complete) << first.label;
		counts += first.counted + 1;
	}
	std::string count = std::to_string(counts) + "\n";
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 2 * count.size()), count + count);
}

// A kept connection that sends its next request before it reads the answer
// to the first gets both answers, in order.
TEST(Connections, AKeptConnectionAnswersARequestSentBeforeTheLastAnswerWasRead)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	Responder responder(site, 1, 2);
	Client kept(responder.socket);
	kept.send(request(COUNT, "", KEEP) + request(BEST_TIME));
	std::string received = kept.all(15);
	std::vector<std::string> answers(1);
	for (size_t at = 0; at + 8 <= received.size();) {
		size_t length = (size_t)(unsigned char)received[at + 4] << 8 | (unsigned char)received[at + 5];
		if (received[at + 1] == STDOUT)
			answers.back() += received.substr(at + 8, length);
		if (received[at + 1] == END)
			answers.emplace_back();
		at += 8 + length + (unsigned char)received[at + 6];
	}
	EXPECT_EQ(answers, (std::vector<std::string>{ okAnswer(), textHeader() + "999\n", "" }));
	EXPECT_FALSE(kept.timedOut) << "the connection is still open";
}

// A long page comes whole and in order in records larger than libfcgi's
// 8 KiB, each of the request's id and padded to 8 bytes, and the request
// after it on the kept connection is answered after its end. A client that
// goes away halfway through a long page holds the one worker no longer
// than its writes fail: the next connection is answered.
TEST(Connections, ALongPageComesWholeInLargeRecordsAndAClientGoneHalfwayHoldsNothing)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	furnishLargePage(site);
	Responder responder(site, 1, 5);
	Client kept(responder.socket);
	kept.send(request(PAGE, "", KEEP) + request(BEST_TIME));
	std::string received = kept.all(30);
	std::vector<std::string> answers(1);
	size_t largest = 0;
	for (size_t at = 0; at + 8 <= received.size();) {
		size_t length = (size_t)(unsigned char)received[at + 4] << 8 | (unsigned char)received[at + 5];
		size_t padding = (unsigned char)received[at + 6];
		EXPECT_EQ(received.substr(at + 2, 2), std::string("\0\1", 2)) << "a record of another request at " << at;
		EXPECT_EQ((length + padding) % 8, 0u) << "a record not padded to 8 bytes at " << at;
		if (received[at + 1] == STDOUT) {
			answers.back() += received.substr(at + 8, length);
			if (answers.size() == 1)
				largest = std::max(largest, length);
		}
		if (received[at + 1] == END)
			answers.emplace_back();
		at += 8 + length + padding;
	}
	ASSERT_EQ(answers.size(), 3u) << "not two whole answers";
	EXPECT_TRUE(answers[0] == htmlHeader() + std::string(4 << 20, 'x') + "\n") << "the page is not whole";
	EXPECT_EQ(answers[1], textHeader() + "999\n");
	EXPECT_GT(largest, 8192u);

	{
		Client gone(responder.socket);
		gone.send(request(PAGE));
		EXPECT_FALSE(gone.receive(65536, std::chrono::steady_clock::now() + std::chrono::seconds(15)).empty());
	}
	Client next(responder.socket);
	next.send(request(BEST_TIME));
	bool complete;
	EXPECT_EQ(next.response(15, complete), textHeader() + "999\n");
	EXPECT_TRUE(complete);
	Result stopped = responder.stop();
	EXPECT_EQ(stopped.status, 0) << stopped.err;
}

// The deadline bounds each wait of the response's writes for room, not
// the writes: a client that stops reading a long page for less than the
// deadline gets it whole and in order, written as the client took it; one
// that stops for longer loses the rest of it, the connection ending on what
// the page had sent (nothing of the response's end inside a record cut
// short, which would reach the client as the page's bytes), and the
// responder says so. The short pause ends 3 s before its deadline; the
// long one 1.5 s after its deadline and before a second one.
TEST(Connections, AClientThatPausesALongPageGetsItWholeWithinTheDeadlineAndNotPastIt)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	const struct {
		int deadline, pauseMilliseconds;
		bool whole;
	} cases[] = { { 4, 1000, true }, { 2, 3500, false } };
	const std::string page = htmlHeader() + std::string(4 << 20, 'x') + "\n";
	for (const auto &c : cases) {
		Site site;
		furnishLargePage(site);
		Responder responder(site, 1, c.deadline);
		Client paused(responder.socket);
		paused.send(request(PAGE));
		std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMilliseconds));
		// Everything up to the close; the content of a record cut short
		// counts as far as it came.
		std::string received = paused.all(30), got;
		bool ended = false;
		for (size_t at = 0; at + 8 <= received.size();) {
			size_t length = (size_t)(unsigned char)received[at + 4] << 8 | (unsigned char)received[at + 5];
			if (received[at + 1] == STDOUT)
				got += received.substr(at + 8, length);
			ended = ended || received[at + 1] == END;
			at += 8 + length + (unsigned char)received[at + 6];
		}
		Result stopped = responder.stop();
		EXPECT_EQ(stopped.status, 0) << stopped.err;
		if (c.whole) {
			EXPECT_TRUE(ended);
			EXPECT_TRUE(got == page) << "a page of " << got.size() << " bytes, not whole or not in order";
			continue;
		}
		EXPECT_FALSE(ended) << "a pause past the deadline";
		EXPECT_LT(got.size(), page.size());
		EXPECT_TRUE(got == page.substr(0, got.size())) << "what came is not the page's start, or more than it";
		EXPECT_NE(stopped.err.find("a response not taken within the deadline"), std::string::npos) << stopped.err;
	}
}

// A worker that takes a new connection while a connection it holds has its
// request there serves that one first, which may wait for the lock: the
// new connection goes to another worker instead. Each round, a connection
// that was taken (and waits idle) sends a count while the lock is held
// elsewhere, and a best-time query comes at the same moment on a new
// connection: the query is answered while the count still waits.
TEST(Connections, ANewConnectionIsNotLeftBehindARequestThatWaitsForTheLock)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	site.write("data/Fennor.lockfile", "");
	Responder responder(site, 2, 10);
	for (int round = 0; round < 8; round++) {
		int lock = open(site.path("data/Fennor.lockfile").c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(lock, 0);
		ASSERT_EQ(flock(lock, LOCK_EX), 0);
		Client waiting(responder.socket);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		waiting.send(request(COUNT));
		Client query(responder.socket);
		query.send(request(BEST_TIME));
		bool complete;
		EXPECT_EQ(query.response(5, complete), textHeader() + "999\n") << "round " << round;
		EXPECT_TRUE(complete) << "round " << round << ": the query waited behind the count";
		flock(lock, LOCK_UN);
		close(lock);
		EXPECT_EQ(waiting.response(15, complete), okAnswer()) << "round " << round;
		EXPECT_TRUE(complete) << "round " << round;
	}
}

} // namespace
