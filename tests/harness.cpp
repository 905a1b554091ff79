/*
 * Gives each test a throwaway installation folder, runs the executable copied into it as a child
 * process and hands back its output, error text and exit status. start() forks a child that reads
 * its input from a file in the folder, writes errors to another and output to a pipe. finish()
 * drains the pipe, reaps the child and deletes both files; run() joins the two and repeats starts
 * that failed under wine. A Running refers to files in the folder, so call finish() on it once,
 * before its Site is destroyed.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

const char TEST_TOKEN[] = "FennorTestToken!";
const char TEST_TOKEN_DIGEST[] = "3c05d70cbec6a8e2c7b2d2bad29e639ae17e234719840fff5398225281e80b11";

static std::string env(const char *name)
{
	// getenv gives null for an unset name, which a std::string must not be built from; unset and
	// empty therefore look the same to callers.
	const char *value = getenv(name);
	return value ? value : "";
}

bool isWindows()
{
	return env("FENNOR_TARGET") == "windows";
}

std::string nl(const std::string &text)
{
	// A CR goes before each line feed, even where one already stands, so text must pass through
	// here only once: "a\n" becomes "a\r\n", and a second pass would make it "a\r\r\n".
	if (!isWindows())
		return text;
	std::string out;
	for (char c : text) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

std::string textHeader()
{
	return nl("Content-Type: text/plain\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\n");
}

std::string htmlHeader()
{
	return nl("Content-Type: text/html\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\n");
}

std::string textError(const std::string &message)
{
	// textHeader() is already converted, so only the added lines go through nl().
	return textHeader() + nl("+err\n" + message + "\n");
}

std::string htmlError(const std::string &message)
{
	return nl("<br>Error!<br>\n" + message + "\n");
}

std::string errorPage(const std::string &message)
{
	return htmlHeader() +
	       nl("<html><head><title>\nError!\n</title></head><body>\n" + message + "\n</body></html>\n");
}

std::string Site::defaultSettings()
{
	return std::string("# test installation\ndata_dir=data/\nclient_token_sha256=") + TEST_TOKEN_DIGEST + "\n";
}

Site::Site(const std::string &settings)
{
	std::string base = env("TMPDIR").empty() ? "/tmp" : env("TMPDIR");
	std::string pattern = base + "/fennor-test-XXXXXX";
	// mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (mkdtemp(name.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	root = name.data();

	std::string source = env("FENNOR_EXE");
	if (source.empty() || !fs::exists(source))
		throw std::runtime_error("FENNOR_EXE does not name a built executable: " + source);
	exe = root + (isWindows() ? "/fennor.exe" : "/fennor");
	fs::copy_file(source, exe);
	fs::permissions(exe, fs::perms::owner_all);
	write("fennor.conf", settings);
	fs::create_directory(path("data"));
}

Site::~Site()
{
	// The overload with an error code keeps a failed removal from throwing out of the destructor.
	std::error_code ignored;
	fs::remove_all(root, ignored);
}

std::string Site::path(const std::string &relative) const
{
	return root + "/" + relative;
}

void Site::write(const std::string &relative, const std::string &bytes) const
{
	std::ofstream file(path(relative), std::ios::binary | std::ios::trunc);
	file << bytes;
	if (!file)
		throw std::runtime_error("cannot write " + relative);
}

std::string Site::read(const std::string &relative) const
{
	std::ifstream file(path(relative), std::ios::binary);
	// The marker tells a missing file from an empty one, which reads as "".
	if (!file)
		return "<missing>";
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

bool Site::exists(const std::string &relative) const
{
	return fs::exists(path(relative));
}

std::vector<std::string> Site::list(const std::string &relative) const
{
	std::vector<std::string> names;
	for (const auto &entry : fs::directory_iterator(path(relative)))
		names.push_back(entry.path().filename().string());
	// The directory iterator promises no order; sorting lets tests compare whole lists.
	std::sort(names.begin(), names.end());
	return names;
}

void Site::remove(const std::string &relative) const
{
	fs::remove(path(relative));
}

static std::string readAll(int fd)
{
	std::string out;
	char chunk[65536];
	for (;;) {
		ssize_t n = ::read(fd, chunk, sizeof chunk);
		// A read interrupted by a signal is repeated; end of file or another error ends the loop
		// with what has arrived so far.
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		out.append(chunk, (size_t)n);
	}
	return out;
}

Running Site::start(const std::vector<std::string> &args, const std::string &input,
		    const std::vector<std::string> &env) const
{
	// Standard input comes from a file, so a body of any size is there at once.
	static std::atomic<int> counter;
	// The process id and the atomic counter keep names apart between processes and threads that
	// start programs at the same time.
	std::string inputPath = root + "/stdin-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
	// write() takes a path relative to the root, so the root and its slash are cut off again.
	write(inputPath.substr(root.size() + 1), input);
	std::string errPath = inputPath + ".err";

	std::vector<std::string> words;
	if (isWindows())
		words.push_back("wine");
	words.push_back(exe);
	words.insert(words.end(), args.begin(), args.end());
	// These pointers refer into words, which must not change until execvp has used them; execvp
	// also needs the closing null.
	std::vector<char *> vector;
	for (std::string &word : words)
		vector.push_back(word.data());
	vector.push_back(nullptr);

	int pipeFds[2];
	if (pipe(pipeFds) != 0)
		throw std::runtime_error("pipe failed");
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		int in = open(inputPath.c_str(), O_RDONLY);
		int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		// A child that fails before the program runs ends with 127. _exit leaves out the exit
		// handlers and stream buffers inherited from the test process.
		if (in < 0 || err < 0 || chdir(root.c_str()) != 0)
			_exit(127);
		dup2(in, 0);
		dup2(pipeFds[1], 1);
		dup2(err, 2);
		close(pipeFds[0]);
		close(pipeFds[1]);
		close(in);
		close(err);
		// Set before the caller's entries, so that env can still override it.
		if (isWindows())
			setenv("WINEDEBUG", "-all", 1);
		for (const std::string &entry : env) {
			// Only the first equals sign separates: "A=b=c" sets A to "b=c".
			size_t equals = entry.find('=');
			setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
		}
		execvp(vector[0], vector.data());
		_exit(127);
	}
	// While the parent held this write end open, readAll() would never see the end of the output.
	close(pipeFds[1]);
	Running running;
	running.pid = pid;
	running.outFd = pipeFds[0];
	running.errPath = errPath;
	running.inputPath = inputPath;
	return running;
}

Result Running::finish()
{
	Result result;
	// Read before waiting: a child with more output than the pipe holds blocks until someone
	// reads, and waitpid would then never return.
	result.out = readAll(outFd);
	close(outFd);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	std::ifstream err(errPath, std::ios::binary);
	std::ostringstream text;
	text << err.rdbuf();
	result.err = text.str();
	unlink(errPath.c_str());
	unlink(inputPath.c_str());
	return result;
}

bool Running::exited()
{
	siginfo_t info;
	// With WNOHANG, waitid also succeeds when the child is still running; the zeroed si_pid is
	// what shows that case.
	memset(&info, 0, sizeof info);
	// WNOWAIT leaves the ended child to be reaped by finish().
	waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
	return info.si_pid == pid;
}

Result Site::run(const std::vector<std::string> &args, const std::string &input,
		 const std::vector<std::string> &env) const
{
	Result result = start(args, input, env).finish();
	// Now and then wine fails to start a process at all; it then exits 1
	// with no output, which the program itself never does. It ran nothing,
	// so it is run again.
	for (int retry = 0; retry < 3 && isWindows() && result.status == 1 && result.out.empty(); retry++)
		result = start(args, input, env).finish();
	// A sanitizer build reports on standard error, which the program never
	// writes otherwise.
	if (result.err.find("Sanitizer") != std::string::npos || result.err.find("runtime error") != std::string::npos)
		ADD_FAILURE() << result.err;
	return result;
}
