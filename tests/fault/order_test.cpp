// The order of file calls, for data directories shared by several machines:
// every data file is opened only while the lock is held, and every data file
// that a request wrote is closed before it lets the lock go, on every path,
// error reports included. A file opened under the lock and never written (a
// page's template) may be sought and read again after the release, from
// the stream opened under the lock, and closed. The interposed library logs the calls of a
// dynamically linked build; each request kind and error, and every stdio
// call failing in turn, is checked against the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

#include "aftermath.h"
#include "dataDirectory.h"
#include "oracle.h"
#include "pages.h"
#include "records.h"
#include "requests.h"
#include "site.h"

namespace fs = std::filesystem;

namespace {

const std::string DATA = "data/";
const std::string LOCK_FILE = DATA + LOCK_NAME;
const std::string TURNSTILE = DATA + TURNSTILE_NAME;

bool isDataFile(const std::string &path)
{
	return path.compare(0, DATA.size(), DATA) == 0 && path != LOCK_FILE && path != TURNSTILE;
}

// Whether the request must take the lock: a failing call can end it before.
enum class Lock { taken, never, either };

// What is wrong with the order of the logged calls; empty when nothing.
// The lock is taken "lock" (alone) or "share" (shared), each after the
// turnstile was taken the same way and never while the lock is held: a
// shared lock once the turnstile is let go again, the lock alone while the
// turnstile is still held, which is let go right after. Under a shared
// lock no data file is written, created or renamed.
std::string orderProblems(const std::string &log, Lock lock)
{
	std::istringstream lines(log);
	std::string line, problems;
	bool locked = false, shared = false, everLocked = false;
	// The turnstile: taken shared and not taken alone since, held alone
	// (open), and whether it is open.
	bool passedShared = false, heldAlone = false, turnstileOpen = false;
	std::set<std::string> written, open, everWritten;
	while (std::getline(lines, line)) {
		std::istringstream words(line);
		std::string event, path, to;
		words >> event >> path >> to;
		if (path == TURNSTILE) {
			if ((event == "lock" || event == "share") && locked)
				problems += "waited at the turnstile holding the lock; ";
			if (event == "open")
				turnstileOpen = true;
			else if (event == "share")
				passedShared = true, heldAlone = false;
			else if (event == "lock")
				heldAlone = true, passedShared = false;
			else if (event == "close") {
				if (heldAlone && !locked)
					problems += "let the turnstile go before the lock was taken; ";
				turnstileOpen = heldAlone = false;
			}
			continue;
		}
		if (path == LOCK_FILE && (event == "lock" || event == "share")) {
			if (event == "share" && (!passedShared || turnstileOpen))
				problems += "took the lock shared without passing the turnstile first; ";
			if (event == "lock" && !heldAlone)
				problems += "took the lock alone without holding the turnstile; ";
			passedShared = false;
			locked = everLocked = true;
			shared = event == "share";
			continue;
		}
		if (path == LOCK_FILE && event == "unlock") {
			for (const std::string &file : written)
				problems += file + " written and still open at the release; ";
			if (heldAlone)
				problems += "still held the turnstile at the release; ";
			locked = shared = false;
			continue;
		}
		bool data = isDataFile(path) || (event == "rename" && isDataFile(to));
		if (!data)
			continue;
		bool readAgain = (event == "seek" || event == "close") && open.count(path) != 0 &&
				 everWritten.count(path) == 0;
		if (!locked && !readAgain)
			problems += "\"" + line + "\" without the lock; ";
		bool creating = event == "open" && path.size() > 4 && path.compare(path.size() - 4, 4, ".new") == 0;
		if (shared && (event == "write" || event == "rename" || creating))
			problems += "\"" + line + "\" under a shared lock; ";
		if (event == "open")
			open.insert(path);
		else if (event == "write")
			written.insert(path), everWritten.insert(path);
		else if (event == "close")
			written.erase(path), open.erase(path);
	}
	if (locked)
		problems += "ended holding the lock; ";
	if (lock == Lock::taken && !everLocked)
		problems += "took no lock; ";
	if (lock == Lock::never && everLocked)
		problems += "took the lock; ";
	return problems;
}

// A request from a data directory that setup lays out, whether it takes
// the lock, and the error report it ends in (nullptr: none, it answers).
struct Case {
	const char *label;
	std::function<void(const Site &)> setup;
	std::vector<std::string> args;
	std::string input;
	bool takesLock;
	const char *error = nullptr;
};

// What is wrong with the answer of a run without failures: a registration
// or a count that succeeds answers "ok", a text request that fails answers
// with its report alone, and a page that fails ends in it. Other answers
// are the black-box suite's to judge.
std::string answerProblems(const Case &c, const std::string &out)
{
	bool page = c.args.size() < 2 || c.args[1].compare(0, 9, "function_") != 0;
	if (c.error == nullptr) {
		if (!page && c.takesLock && out != okAnswer())
			return "the answer is not \"ok\": " + printable(out) + "; ";
		return "";
	}
	std::string expected = page ? htmlError(c.error) : textError(c.error);
	bool ends = out.size() >= expected.size() && out.compare(out.size() - expected.size(), expected.size(), expected) == 0;
	if (page ? !(ends || out == errorPage(c.error)) : out != expected)
		return std::string("the answer is not the report \"") + c.error + "\": " + printable(out) + "; ";
	return "";
}

// A page takes the lock shared first (and alone only when it must write
// after all), every other request alone.
std::string lockWayProblems(const Case &c, const std::string &log)
{
	bool page = c.args.size() < 2 || c.args[1].compare(0, 9, "function_") != 0;
	const std::string lines = "\n" + log;
	size_t share = lines.find("\nshare " + LOCK_FILE + "\n"), alone = lines.find("\nlock " + LOCK_FILE + "\n");
	if (!c.takesLock)
		return "";
	if (page && (share == std::string::npos || (alone != std::string::npos && alone < share)))
		return "the page did not take the lock shared first; ";
	if (!page && share != std::string::npos)
		return "a request that writes took the lock shared; ";
	return "";
}

// Runs the dynamic build with the order log and, when call is set, that
// stdio call failing at its Nth use; the log's problems, and whether the
// failure was reached.
struct Logged {
	std::string problems;
	bool reached = false;
	std::string log;
};

Logged runLogged(const Site &site, const Case &c, const char *call = nullptr, const char *mode = "once", long n = 0)
{
	std::string log = site.path("order-log"), report = site.path("fault-report");
	fs::remove(log);
	fs::remove(report);
	Launch how = interposed({ { "ORDER_LOG", log }, { "FAULT_REPORT", report } });
	if (call != nullptr) {
		how.env["FAULT_CALL"] = call;
		how.env["FAULT_MODE"] = mode;
		how.env["FAULT_N"] = std::to_string(n);
	}
	Result result = site.run(c.args, c.input, how);
	Logged run;
	run.log = fs::exists(log) ? site.read("order-log") : "";
	run.reached = fs::exists(report);
	if (result.status != 0)
		run.problems += "exit status " + std::to_string(result.status) + "; ";
	if (call == nullptr) {
		run.problems += answerProblems(c, result.out);
		run.problems += lockWayProblems(c, run.log);
	}
	run.problems += orderProblems(run.log, call != nullptr ? Lock::either : c.takesLock ? Lock::taken : Lock::never);
	return run;
}

std::vector<Case> cases()
{
	Clock now = localNow(), lastYear = now;
	lastYear.year--;
	// Tables with a stale today slot, which every request that opens them
	// clears first.
	std::vector<Form> best(8, emptyAt(now)), today(8, emptyAt(now));
	best[2] = today[2] = dated(game(2, 500, "holder"), now);
	today[5] = dated(game(5, 9, "stale"), lastYear);
	std::string list = std::string("\3\12\x63\0", 4);
	for (int k = 0; k < 400; k++)
		list += encode(emptyAt(now));
	const std::string bestFile = table(best), todayFile = table(today);
	auto tables = [=](const Site &site) {
		site.write(DATA + BEST_TABLE_NAME, bestFile);
		site.write(DATA + TODAY_TABLE_NAME, todayFile);
		site.write(DATA + LIST_NAME, list);
	};
	auto site = [=](const std::string &templateText, bool withTables) {
		return [=](const Site &s) {
			s.write(DATA + configName(), config({ "t0.html", "missing.html" }));
			s.write(DATA + "t0.html", templateText);
			s.write(DATA + COUNTER_NAME, "41\n7\n125\n2\n7\n9\n5\n5\n");
			if (withTables)
				tables(s);
		};
	};
	const std::string full = "%Replace%C1 %Replace%C8 [%Replace%B139][%Replace%B233]\n%Replace%B33\n";
	auto none = [](const Site &) {};
	const std::vector<std::string> &reg = REGISTER, &count = COUNT;
	return {
		{ "best-time query", none, { "data/", "function_isbest", "x", "x", "x" }, "", false },
		{ "first registration", none, reg, body(game(1, 300, "Ann")), true },
		{ "registration into tables with a stale today slot", tables, reg, body(game(2, 100, "Bob")), true },
		{ "registration with level tag 8", tables, reg, body(game(8, 100, "Cy")), true, oracle::TABLE_READ_RECORD },
		{ "registration with the wrong token", tables, reg, body(game(2, 100, "Di"), "0123456789abcdef"), false, oracle::WRONG_CLIENT },
		{ "registration with a short body", tables, reg, "short", false, oracle::WRONG_CLIENT },
		{ "registration with an argument too many", tables, { "data/", "function_register", "x", "y" }, "", false, oracle::WRONG_ARGS_REGISTER },
		{ "first count", none, count, "", true },
		{ "count", site("", false), count, "", true },
		{ "count with an argument too few", site("", false), { "data/", "function_count" }, "", true, oracle::WRONG_ARGS_COUNT },
		{ "count of a short counter file", [](const Site &s) { s.write(DATA + COUNTER_NAME, "1\n2\n"); }, count, "", true, oracle::CANNOT_READ },
		{ "unknown function", none, { "data/", "function_other", "x" }, "", false, oracle::UNKNOWN_FUNCTION },
		{ "first page", [=](const Site &s) { site(full, false)(s); s.remove(DATA + COUNTER_NAME); }, { "data/" }, "", true },
		{ "page clearing a stale today slot", site(full, true), { "data/" }, "", true },
		{ "page failing after clearing a stale today slot", site("%Replace%B139 %Replace%X", true), { "data/" }, "", true,
		  oracle::PARSE_ERROR },
		{ "page failing in the counter after clearing a stale today slot",
		  [=](const Site &s) { site("%Replace%B139 %Replace%C1", true)(s); s.write(DATA + COUNTER_NAME, "1\n"); },
		  { "data/" }, "", true, oracle::CANNOT_READ },
		{ "page with a corrupt position byte", [=](const Site &s) {
			  site("%Replace%B34", true)(s);
			  std::string l = s.read(DATA + LIST_NAME);
			  l[3] = 100;
			  s.write(DATA + LIST_NAME, l);
		  }, { "data/" }, "", true, oracle::POSITION_CORRUPT },
		{ "page of a missing template", site(full, true), { "data/", "1" }, "", true, oracle::CANNOT_OPEN_INDEX },
		{ "page index out of range", site(full, true), { "data/", "7" }, "", true, oracle::FILE_INDEX_RANGE },
		{ "page without a configuration", none, { "data/" }, "", true, oracle::CANNOT_OPEN_FOR_READ },
	};
}

} // namespace

TEST(CallOrder, EveryRequestOpensDataFilesUnderTheLockAndClosesWhatItWroteBeforeTheRelease)
{
	if (isWindows())
		GTEST_SKIP() << "the order of calls is logged in the dynamically linked POSIX build";
	for (const Case &c : cases()) {
		Site site;
		site.install(dynamicBuild(), "fennor-dynamic");
		c.setup(site);
		Logged run = runLogged(site, c);
		EXPECT_EQ(run.problems, "") << c.label << ", calls:\n" << run.log;
	}
}

// The interposer sees what the check relies on: a request that writes into
// a data file while it holds the lock and leaves it open at the release is
// found, as is a data file touched without the lock; a file opened under
// the lock and never written may be read again after it.
TEST(CallOrder, TheCheckFindsWritesLeftOpenAndCallsWithoutTheLock)
{
	const std::string lock =
		"open " + TURNSTILE + "\nlock " + TURNSTILE + "\nopen " + LOCK_FILE + "\nlock " + LOCK_FILE + "\nclose " + TURNSTILE + "\n";
	const std::string share =
		"open " + TURNSTILE + "\nshare " + TURNSTILE + "\nclose " + TURNSTILE + "\nopen " + LOCK_FILE + "\nshare " + LOCK_FILE + "\n";
	const std::string unlock = "unlock " + LOCK_FILE + "\n";
	EXPECT_EQ(orderProblems(lock + "open data/a\nwrite data/a\nclose data/a\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems(lock + "open data/a\nwrite data/a\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems(lock + "open data/a\n" + unlock + "write data/a\n", Lock::taken), "");
	EXPECT_NE(orderProblems("open data/a\n" + lock + unlock, Lock::taken), "");
	EXPECT_EQ(orderProblems(lock + "open data/a\n" + unlock + "seek data/a\nclose data/a\n", Lock::taken), "");
	EXPECT_NE(orderProblems(lock + "open data/a\nwrite data/a\nclose data/a\n" + unlock + "seek data/a\n", Lock::taken), "");
	EXPECT_NE(orderProblems(lock + unlock + "seek data/a\n", Lock::taken), "");
	EXPECT_NE(orderProblems(lock + "open data/a\nwrite data/a\n", Lock::taken), "");
	EXPECT_NE(orderProblems(lock + unlock, Lock::never), "");
	EXPECT_NE(orderProblems("", Lock::taken), "");
	// The shared lock and the turnstile.
	EXPECT_EQ(orderProblems(share + "open data/a\nclose data/a\n" + unlock + lock + "open data/a\nwrite data/a\nclose data/a\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems(share + "open data/a\nwrite data/a\nclose data/a\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems(share + "open data/a.new\nclose data/a.new\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems(share + "rename data/a.new data/a\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems("open " + LOCK_FILE + "\nshare " + LOCK_FILE + "\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems("open " + LOCK_FILE + "\nlock " + LOCK_FILE + "\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems("open " + TURNSTILE + "\nshare " + TURNSTILE + "\nopen " + LOCK_FILE + "\nshare " + LOCK_FILE + "\nclose " + TURNSTILE + "\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems("open " + TURNSTILE + "\nlock " + TURNSTILE + "\nclose " + TURNSTILE + "\nopen " + LOCK_FILE + "\nlock " + LOCK_FILE + "\n" + unlock, Lock::taken), "");
	EXPECT_NE(orderProblems("open " + TURNSTILE + "\nlock " + TURNSTILE + "\nopen " + LOCK_FILE + "\nlock " + LOCK_FILE + "\n" + unlock + "close " + TURNSTILE + "\n", Lock::taken), "");
	EXPECT_NE(orderProblems(share + "open " + TURNSTILE + "\nlock " + TURNSTILE + "\n" + unlock + "close " + TURNSTILE + "\n", Lock::taken), "");
}

TEST(CallOrder, EveryFailingCallStillClosesWhatWasWrittenBeforeTheRelease)
{
	if (isWindows())
		GTEST_SKIP() << "calls are made to fail in the dynamically linked POSIX build";
	const char *const calls[] = { "fopen", "fread", "fwrite", "fseek", "fflush", "fclose", "rename", "fputs", "fgets" };
	struct Task {
		Case c;
		const char *call;
		const char *mode;
	};
	std::vector<Task> tasks;
	for (const Case &c : cases()) {
		std::string label = c.label;
		if (label == "first registration" || label == "registration into tables with a stale today slot" ||
		    label == "first count" || label == "count" || label == "first page" ||
		    label == "page clearing a stale today slot")
			for (const char *call : calls)
				for (const char *mode : { "once", "always" })
					tasks.push_back({ c, call, mode });
	}
	std::mutex lock;
	long runs = 0;
	std::vector<std::string> failures;
	forEachInParallel(tasks.size(), [&](size_t index) {
		const Task &task = tasks[index];
		Site site;
		site.install(dynamicBuild(), "fennor-dynamic");
		for (long n = 1; n <= 5000; n++) {
			clearData(site);
			task.c.setup(site);
			Logged run = runLogged(site, task.c, task.call, task.mode, n);
			std::lock_guard<std::mutex> guard(lock);
			runs++;
			if (!run.problems.empty())
				failures.push_back(std::string(task.c.label) + ", " + task.call + " " + task.mode +
						   " N=" + std::to_string(n) + ": " + run.problems + "\n" + run.log);
			if (!run.reached)
				break;
		}
	});
	for (size_t i = 0; i < failures.size() && i < 10; i++)
		ADD_FAILURE() << failures[i];
	EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " runs broke the order";
	std::cout << "[ figures  ] " << runs << " runs with a failing call checked for the order of calls" << std::endl;
}

// Where pages may not share the lock, a page takes it alone without the
// turnstile, as every request did before pages shared it: on a filesystem
// that other machines may share (the interposer gives NFS's type), and in a data directory
// where the turnstile is missing and may not be made (mounted read-only:
// a page that shows no data file is answered all the same).
TEST(CallOrder, APageTakesTheLockAloneWhereItMayNotShareIt)
{
	if (isWindows())
		GTEST_SKIP() << "the order of calls is logged in the dynamically linked POSIX build";
	for (bool readOnly : { false, true }) {
		SCOPED_TRACE(readOnly ? "a read-only data directory without a turnstile" : "a network filesystem");
		if (readOnly && geteuid() != 0)
			continue; // only root may mount; elsewhere the case is left out
		Site site;
		site.install(dynamicBuild(), "fennor-dynamic");
		site.write(DATA + configName(), config({ "t0.html" }));
		site.write(DATA + "t0.html", readOnly ? "<p>%Replace%A</p>\n" : "%Replace%C1 [%Replace%B233]\n");
		Result first = site.run({ "data/" });
		ASSERT_EQ(first.status, 0);
		ASSERT_EQ(first.out.find("Error!"), std::string::npos) << first.out;
		std::string log = site.path("order-log");
		Launch how = interposed({ { "ORDER_LOG", log } });
		std::string data = site.path("data");
		if (readOnly) {
			fs::remove(site.path(TURNSTILE));
			ASSERT_TRUE(mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0);
			if (mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
				umount(data.c_str());
				FAIL() << "a read-only bind mount of the data directory";
			}
		} else {
			how.env["FAULT_FSTYPE"] = "0x6969";
		}
		Result result = site.run({ "data/" }, "", how);
		if (readOnly)
			umount(data.c_str());
		EXPECT_TRUE(result.out == first.out) << printable(result.out);
		std::string calls = "\n" + (fs::exists(log) ? site.read("order-log") : "");
		EXPECT_NE(calls.find("\nlock " + LOCK_FILE + "\n"), std::string::npos) << calls;
		EXPECT_EQ(calls.find("\nshare " + LOCK_FILE + "\n"), std::string::npos) << calls;
		// Nobody shares the lock there, so nobody waits at the turnstile.
		EXPECT_EQ(calls.find("\nlock " + TURNSTILE + "\n"), std::string::npos) << calls;
		EXPECT_EQ(calls.find("\nshare " + TURNSTILE + "\n"), std::string::npos) << calls;
		EXPECT_EQ(site.exists(TURNSTILE), !readOnly);
	}
}
