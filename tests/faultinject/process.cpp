/*
 * Runs a program as a child process inside a site's directory, with its input, environment and
 * file size limit under the caller's control. launch writes the input to a file, prepares the
 * argument and environment arrays, forks, and returns a Running that holds the pid, the read end
 * of the stdout pipe and the paths of the input and stderr files. launchRun calls finish on that
 * handle for a Result and repeats launches that look like a failed wine start. toolCheck goes
 * through the same path after installExe has put the tool into the site.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Combined with the pid, this keeps the input and stderr file names apart between threads and
// between live test processes.
static std::atomic<int> launches;

Running launch(const Site &site, const std::vector<std::string> &args, const std::string &input, const Launch &how)
{
	std::string exe = how.exe.empty() ? (isWindows() ? "fennor.exe" : "fennor") : how.exe;
	bool wine = exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
	std::string stem = site.path("launch-" + std::to_string(getpid()) + "-" + std::to_string(launches++));
	std::string inputPath = stem + ".in", errPath = stem + ".err";
	{
		std::ofstream file(inputPath, std::ios::binary);
		file << input;
		if (!file)
			throw std::runtime_error("cannot write " + inputPath);
	}

	std::vector<std::string> words;
	if (wine)
		words.push_back("wine");
	words.push_back(site.path(exe));
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> vector;
	for (std::string &word : words)
		vector.push_back(word.data());
	vector.push_back(nullptr);
	// Built before the fork: the child of a threaded process only calls
	// what is safe there.
	std::vector<std::string> assignments;
	for (const auto &entry : how.env)
		assignments.push_back(entry.first + "=" + entry.second);
	if (wine && how.env.count("WINEDEBUG") == 0)
		assignments.push_back("WINEDEBUG=-all");
	std::vector<char *> environment;
	for (char **e = environ; *e != nullptr; e++) {
		std::string name(*e, strcspn(*e, "="));
		// An inherited variable is dropped when an assignment replaces it, since a lookup could
		// otherwise find the old value first. Under wine, WINEDEBUG is always replaced, by the
		// caller's value or by -all.
		if (how.env.count(name) == 0 && !(wine && name == "WINEDEBUG"))
			environment.push_back(*e);
	}
	for (std::string &a : assignments)
		environment.push_back(a.data());
	environment.push_back(nullptr);
	std::string root = site.root;

	int pipeFds[2];
	// Close-on-exec stops programs started by other threads from holding the write end, which
	// would delay end of file for the reader. The copy that dup2 puts on descriptor 1 loses the
	// flag and survives the exec.
	if (pipe2(pipeFds, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		int in = open(inputPath.c_str(), O_RDONLY);
		int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (in < 0 || err < 0 || chdir(root.c_str()) != 0)
			_exit(127);
		dup2(in, 0);
		dup2(pipeFds[1], 1);
		dup2(err, 2);
		close(in);
		close(err);
		if (how.fileSizeLimit >= 0) {
			// An ignored signal stays ignored across exec, so a write past the limit fails with
			// EFBIG instead of killing the program. A limit of 0 still applies; a negative one
			// means none.
			signal(SIGXFSZ, SIG_IGN);
			struct rlimit limit = { (rlim_t)how.fileSizeLimit, (rlim_t)how.fileSizeLimit };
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
	// While the parent held this end, reading the pipe would never reach end of file.
	close(pipeFds[1]);
	Running running;
	running.pid = pid;
	running.outFd = pipeFds[0];
	running.errPath = errPath;
	running.inputPath = inputPath;
	return running;
}

std::atomic<int> wineRestarts;

// Now and then wine fails to set up a new process (it cannot map its
// shared memory where it wants it) and exits with status 1 before the
// program has run at all. The program itself always exits with status 0.
static bool wineDidNotStart(const Launch &how, const Result &result)
{
	bool wine = how.exe.empty() ? isWindows() : how.exe.size() > 4 && how.exe.compare(how.exe.size() - 4, 4, ".exe") == 0;
	return wine && result.status == 1 && result.out.empty();
}

Result launchRun(const Site &site, const std::vector<std::string> &args, const std::string &input, const Launch &how)
{
	Result result = launch(site, args, input, how).finish();
	// At most four launches in total, each with new input and stderr files.
	for (int attempt = 0; attempt < 3 && wineDidNotStart(how, result); attempt++) {
		wineRestarts++;
		result = launch(site, args, input, how).finish();
	}
	if (result.err.find("Sanitizer") != std::string::npos || result.err.find("runtime error") != std::string::npos)
		ADD_FAILURE() << result.err;
	return result;
}

void installExe(const Site &site, const std::string &source, const std::string &name)
{
	// Copied through descriptors that no process forked meanwhile keeps
	// open, so that the copy can be run at once.
	int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
	int out = open(site.path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
	bool copied = in >= 0 && out >= 0;
	char chunk[65536];
	// A read error or a short write clears copied and ends the loop. A file of 150000 bytes
	// typically takes chunks of 65536, 65536 and 18928, then a read of 0.
	for (ssize_t n; copied && (n = read(in, chunk, sizeof chunk)) != 0;)
		copied = n > 0 && write(out, chunk, (size_t)n) == n;
	if (in >= 0)
		close(in);
	if (out >= 0)
		close(out);
	if (!copied)
		throw std::runtime_error("cannot install " + source);
}

bool haveTool()
{
#ifdef FENNOR_TOOL
	return fs::exists(FENNOR_TOOL);
#else
	return false;
#endif
}

std::string toolCheck(const Site &site)
{
#ifdef FENNOR_TOOL
	if (!haveTool())
		return "";
	if (!fs::exists(site.path("fennor-tool")))
		installExe(site, FENNOR_TOOL, "fennor-tool");
	Launch how;
	how.exe = "fennor-tool";
	return launchRun(site, { "check", "data/" }, "", how).out;
#else
	(void)site;
	return "";
#endif
}

bool waitExit(Running &running, int milliseconds)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	// The state is tested before the deadline, so even a timeout of 0 checks once.
	while (!running.exited()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}
