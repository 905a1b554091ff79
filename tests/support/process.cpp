#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::atomic<int> wineRestarts;

static bool underWine(const std::string &exe)
{
	return exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
}

// A new empty file under TMPDIR, closed again.
static std::string tempFile(const char *what)
{
	const char *base = getenv("TMPDIR");
	std::string pattern = std::string(base && *base ? base : "/tmp") + "/fennor-" + what + "-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	int fd = mkostemp(name.data(), O_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error("mkostemp failed");
	close(fd);
	return name.data();
}

static void writeFile(const std::string &path, const std::string &bytes)
{
	int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
	bool written = fd >= 0;
	for (size_t at = 0; written && at < bytes.size();) {
		ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
		written = n > 0;
		at += written ? (size_t)n : 0;
	}
	if (fd >= 0)
		close(fd);
	if (!written)
		throw std::runtime_error("cannot write " + path);
}

static std::string readAll(int fd)
{
	std::string out;
	char chunk[65536];
	for (;;) {
		ssize_t n = ::read(fd, chunk, sizeof chunk);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		out.append(chunk, (size_t)n);
	}
	return out;
}

Running start(const Command &command)
{
	bool wine = underWine(command.exe);
	// Standard input comes from a file, so a body of any size is there at once.
	std::string inputPath = tempFile("in"), errPath = inputPath + ".err";
	writeFile(inputPath, command.input);

	std::vector<std::string> words;
	if (wine)
		words.push_back("wine");
	words.push_back(command.exe);
	words.insert(words.end(), command.args.begin(), command.args.end());
	std::vector<char *> vector;
	for (std::string &word : words)
		vector.push_back(word.data());
	vector.push_back(nullptr);
	// Built before the fork: the child of a threaded process only calls
	// what is safe there.
	std::map<std::string, std::string> env = command.env;
	if (wine && env.count("WINEDEBUG") == 0)
		env["WINEDEBUG"] = "-all";
	std::vector<std::string> assignments;
	for (const auto &entry : env)
		assignments.push_back(entry.first + "=" + entry.second);
	std::vector<char *> environment;
	for (char **e = environ; *e != nullptr; e++)
		if (env.count(std::string(*e, strcspn(*e, "="))) == 0)
			environment.push_back(*e);
	for (std::string &a : assignments)
		environment.push_back(a.data());
	environment.push_back(nullptr);

	int pipeFds[2];
	if (pipe2(pipeFds, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		int in = open(inputPath.c_str(), O_RDONLY);
		int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (in < 0 || err < 0 || chdir(command.dir.c_str()) != 0)
			_exit(127);
		dup2(in, 0);
		dup2(pipeFds[1], 1);
		dup2(err, 2);
		close(in);
		close(err);
		if (command.closedInputOutput) {
			close(0);
			close(1);
		}
		if (command.fileSizeLimit >= 0) {
			signal(SIGXFSZ, SIG_IGN);
			struct rlimit limit = { (rlim_t)command.fileSizeLimit, (rlim_t)command.fileSizeLimit };
			if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
				_exit(126);
		}
		// Another thread may have had the executable open for writing
		// when this process was forked; that lasts until it closes it.
		for (int attempt = 0; attempt < 1000; attempt++) {
			execvpe(vector[0], vector.data(), environment.data());
			if (errno != ETXTBSY)
				break;
			usleep(1000);
		}
		_exit(127);
	}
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
	result.out = readAll(outFd);
	close(outFd);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	int err = open(errPath.c_str(), O_RDONLY | O_CLOEXEC);
	if (err >= 0) {
		result.err = readAll(err);
		close(err);
	}
	unlink(errPath.c_str());
	unlink(inputPath.c_str());
	return result;
}

bool Running::exited()
{
	siginfo_t info;
	memset(&info, 0, sizeof info);
	waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
	return info.si_pid == pid;
}

// Now and then wine fails to set up a new process: it cannot map its
// shared memory where it wants it.
bool notSetUpByWine(const Command &command, const Result &result)
{
	return underWine(command.exe) && result.status == 1 && result.out.empty();
}

Result run(const Command &command)
{
	Result result = start(command).finish();
	for (int attempt = 0; attempt < 3 && notSetUpByWine(command, result); attempt++) {
		wineRestarts++;
		result = start(command).finish();
	}
	// A sanitizer build reports on standard error, where the program writes
	// nothing but its refusals' lines.
	if (result.err.find("Sanitizer") != std::string::npos || result.err.find("runtime error") != std::string::npos)
		ADD_FAILURE() << result.err;
	return result;
}

bool waitExit(Running &running, int milliseconds)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	while (!running.exited()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

void installExe(const std::string &source, const std::string &path)
{
	// Copied through descriptors that no process forked meanwhile keeps
	// open, so that the copy can be run at once.
	int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
	int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
	bool copied = in >= 0 && out >= 0;
	char chunk[65536];
	for (ssize_t n; copied && (n = read(in, chunk, sizeof chunk)) != 0;)
		copied = n > 0 && write(out, chunk, (size_t)n) == n;
	if (in >= 0)
		close(in);
	if (out >= 0)
		close(out);
	if (!copied)
		throw std::runtime_error("cannot install " + source);
}

static std::string env(const char *name)
{
	const char *value = getenv(name);
	return value ? value : "";
}

std::string programUnderTest()
{
	return env("FENNOR_EXE");
}

std::string toolUnderTest()
{
	return env("FENNOR_TOOL");
}

std::string dynamicBuild()
{
	return env("FENNOR_DYNAMIC_EXE");
}

std::string faultInterposer()
{
	return env("FENNOR_FAULTINJECT");
}
