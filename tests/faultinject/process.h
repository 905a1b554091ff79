// Processes for the load and fault tests: the program of a test site started
// with what the harness leaves alone (a file size limit, extra environment,
// another build of the program), and the companion tool's check.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "../harness.h"

struct Launch {
	// The executable, relative to the site's root; empty: the site's copy
	// of the deliverable under test.
	std::string exe;
	// Environment variables set for the program only.
	std::map<std::string, std::string> env;
	// RLIMIT_FSIZE for the program, with SIGXFSZ ignored; -1: none.
	long long fileSizeLimit = -1;
};

// Starts the program in the site's root; safe to call from several threads.
Running launch(const Site &site, const std::vector<std::string> &args, const std::string &input,
	       const Launch &how = Launch());
// Runs it to its end; a sanitizer's report on standard error fails the test.
// Under wine, a process that wine could not set up is started again, and
// wineRestarts counts it.
Result launchRun(const Site &site, const std::vector<std::string> &args, const std::string &input,
		 const Launch &how = Launch());

extern std::atomic<int> wineRestarts;

// Copies a build of the program into the site's root under name.
void installExe(const Site &site, const std::string &source, const std::string &name);

// The companion tool's "check data/" in the site: its output ("ok" or one
// line per finding). Empty when the tool was not built.
std::string toolCheck(const Site &site);
bool haveTool();

// Polls until the process has ended or the time is up; true when it ended.
bool waitExit(Running &running, int milliseconds);
