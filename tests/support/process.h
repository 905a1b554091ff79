// The one way the tests run a program: the deliverable or its dynamically
// linked build in a test installation, natively or under wine, the companion
// tool, with extra environment (the fault interposer) or a file size limit.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct Result {
	std::string out; // standard output, byte for byte
	std::string err; // standard error
	int status;      // exit status, or -1 when the process did not exit
};

// A process started in the background.
struct Running {
	pid_t pid = -1;
	int outFd = -1;
	std::string errPath;
	std::string inputPath;
	Result finish(); // reads the rest of the output and waits
	bool exited();   // true once the process has ended (does not reap)
};

// What to run and how. An executable whose name ends in ".exe" runs under
// wine.
struct Command {
	std::string exe;                       // a path
	std::vector<std::string> args;
	std::string input;                     // standard input, there at once
	std::string dir = ".";                 // the working directory
	std::map<std::string, std::string> env; // set for the program only
	long long fileSizeLimit = -1;          // RLIMIT_FSIZE, SIGXFSZ ignored; -1: none
	bool closedInputOutput = false;        // started with descriptors 0 and 1 closed: no input, no output
};

// Starts the command; safe to call from several threads.
Running start(const Command &command);
// Runs it to its end. Under wine, a process that wine could not set up is
// started again (wineRestarts counts it); a sanitizer's report on standard
// error fails the test.
Result run(const Command &command);
extern std::atomic<int> wineRestarts;
// Whether the process of command ended as one that wine could not set up:
// under wine, with status 1 and nothing written, before the program ran
// (the program itself never ends so). It ran nothing and may run again.
bool notSetUpByWine(const Command &command, const Result &result);

// Polls until the process has ended or the time is up; true when it ended.
bool waitExit(Running &running, int milliseconds);

// Copies an executable to path so that it can be run at once, even while
// other threads start processes.
void installExe(const std::string &source, const std::string &path);

// The executables under test, named on the command line of the test program
// (see main.cpp); empty when not given.
std::string programUnderTest(); // --exe
std::string toolUnderTest();    // --tool
std::string dynamicBuild();     // --dynamic-exe
std::string faultInterposer();  // --faultinject
