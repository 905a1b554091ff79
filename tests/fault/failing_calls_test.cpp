// stdio calls that fail: in the dynamically linked build with the interposed
// library, each call a request makes fails in turn, once and for good. The
// answer is the normal one or the failing step's error report, and the data
// directory holds only what the request may leave at that point.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>

#include "dataDirectory.h"
#include "aftermath.h"
#include "pages.h"
#include "requests.h"

namespace fs = std::filesystem;

namespace {

// True when stored is sent, stamped between two moments.
bool isStored(const Form &stored, const Form &sent, const Clock &before, const Clock &after)
{
	return encode(stored) == encode(stampedLike(sent, stored)) && stampedWithin(stored, before, after);
}

bool isEmptyStampedWithin(const Form &f, const Clock &before, const Clock &after)
{
	return f.levelTag == 255 && stampedWithin(f, before, after);
}

// A request from a data directory that setup lays out, its answers (the
// normal one comes from a run without failures) and what the data directory
// may hold after it. The state is judged knowing the file of the first
// failing call ("" when none failed): what the request did before a failing
// call on a later file must be there.
struct InjectScenario {
	const char *label;
	std::function<void(const Site &)> setup;
	std::vector<std::string> args;
	std::string input;
	bool html;
	std::vector<std::string> messages;
	std::function<State(const Site &, bool complete, const Clock &, const Clock &, const std::string &failedOn)> state;
};

const char *const CALLS[] = { "fopen", "fread", "fwrite", "fseek", "fflush", "fclose", "rename", "fputs", "fgets" };

// Effects that a request makes in this order, each with whether it is
// there: only a first run of them may be, and all of them once the request
// has answered normally.
std::string inOrder(const std::vector<std::pair<const char *, bool>> &effects, bool complete)
{
	bool missing = false;
	std::string problem;
	for (const auto &e : effects) {
		if (e.second && missing)
			problem += std::string(e.first) + " is there while an earlier step is not; ";
		if (!e.second)
			missing = true;
		if (!e.second && complete)
			problem += std::string("answered normally without ") + e.first + "; ";
	}
	return problem;
}

// The tables of a first registration of g, or of a page (g nullptr).
State freshTables(const Site &site, const Form *g, bool complete, const Clock &before, const Clock &after)
{
	State s;
	s.problem = tableProblems(site);
	bool present[3] = { site.exists("data/theBest.ini"), site.exists("data/bestToday.ini"), site.exists("data/lastWinner.ini") };
	bool best = false, today = false, ring = false, position = false;
	const char *names[2] = { "data/theBest.ini", "data/bestToday.ini" };
	for (int t = 0; t < 2 && s.problem.empty(); t++) {
		if (!present[t])
			continue;
		std::string file = site.read(names[t]);
		for (int k = 0; k < 8; k++) {
			Form stored = slot(file, 0, k);
			if (g != nullptr && k == g->levelTag && stored.levelTag != 255) {
				if (!isStored(stored, *g, before, after))
					s.problem += std::string(names[t]) + " slot " + std::to_string(k) + " holds something else; ";
				(t == 0 ? best : today) = true;
			} else if (!isEmptyStampedWithin(stored, before, after)) {
				s.problem += std::string(names[t]) + " slot " + std::to_string(k) + " is not empty; ";
			}
		}
	}
	if (present[2] && s.problem.empty()) {
		std::string list = site.read("data/lastWinner.ini");
		int level = g ? (g->levelTag & 3) : -1;
		for (int l = 0; l < 4; l++) {
			if (l == level && list[l] == 1)
				position = true;
			else if (list[l] != 0)
				s.problem += "position byte " + std::to_string(l) + " is " + std::to_string(list[l]) + "; ";
		}
		for (int k = 0; k < 400; k++) {
			Form stored = slot(list, 4, k);
			if (g != nullptr && k == level * 100 + 1 && stored.levelTag != 255) {
				if (!isStored(stored, *g, before, after))
					s.problem += "ring slot " + std::to_string(k) + " holds something else; ";
				ring = true;
			} else if (!isEmptyStampedWithin(stored, before, after)) {
				s.problem += "ring slot " + std::to_string(k) + " is not empty; ";
			}
		}
	}
	std::vector<std::pair<const char *, bool>> effects = { { BEST_TABLE_NAME, present[0] },
							       { TODAY_TABLE_NAME, present[1] },
							       { LIST_NAME, present[2] } };
	if (g != nullptr)
		effects.insert(effects.end(), { { "the all-time record", best }, { "the today record", today },
						{ "the ring record", ring }, { "the position byte", position } });
	s.problem += inOrder(effects, complete);
	return s;
}

struct Figures {
	std::mutex lock;
	std::vector<std::string> lines;
	long long runs = 0;
};

// Runs the scenario with each call failing, once and for good, at each N
// from 1 until the request completes without reaching it.
void injectEveryCall(const InjectScenario &scenario, Figures &figures, std::vector<std::string> &failures)
{
	struct Task {
		const char *call;
		const char *mode;
	};
	std::vector<Task> tasks;
	for (const char *call : CALLS)
		for (const char *mode : { "once", "always" })
			tasks.push_back({ call, mode });
	forEachInParallel(tasks.size(), [&](size_t index) {
		const Task &task = tasks[index];
		Site site;
		site.install(dynamicBuild(), "fennor-dynamic");
		std::string report = site.path("fault-report");
		Launch how = interposed(
			{ { "FAULT_CALL", task.call }, { "FAULT_MODE", task.mode }, { "FAULT_REPORT", report } });
		// The normal answer, from the same start.
		clearData(site);
		scenario.setup(site);
		Launch clean = how;
		clean.env.erase("FAULT_CALL");
		std::string normal = site.run(scenario.args, scenario.input, clean).out;
		std::vector<std::string> complaints;
		long n = 1;
		for (;; n++) {
			clearData(site);
			scenario.setup(site);
			fs::remove(report);
			how.env["FAULT_N"] = std::to_string(n);
			Clock before = localNow();
			Result result = site.run(scenario.args, scenario.input, how);
			Clock after = localNow();
			bool reached = fs::exists(report);
			// The report's first line: "FUNCTION N FILE".
			std::string failedOn;
			if (reached) {
				std::string first = site.read("fault-report");
				first = first.substr(0, first.find('\n'));
				size_t space = first.find(' ');
				space = space == std::string::npos ? space : first.find(' ', space + 1);
				failedOn = space == std::string::npos ? "?" : first.substr(space + 1);
			}
			std::string label = std::string(scenario.label) + ", " + task.call + " " + task.mode + " N=" + std::to_string(n) + ": ";
			Answer answer = judge(result.out, scenario.html, normal, scenario.messages);
			if (result.status != 0)
				complaints.push_back(label + "exit status " + std::to_string(result.status) + " " + result.err);
			if (!answer.allowed || (!reached && !answer.normal))
				complaints.push_back(label + "answer " + printable(result.out));
			State state = scenario.state(site, answer.normal, before, after, failedOn);
			if (!state.problem.empty())
				complaints.push_back(label + state.problem);
			if (haveTool() && !state.mayFind && state.problem.empty()) {
				std::string check = toolCheck(site);
				if (check != "ok\n")
					complaints.push_back(label + "check: " + check);
			}
			if (!reached || n > 5000)
				break;
		}
		std::lock_guard<std::mutex> guard(figures.lock);
		figures.runs += n;
		figures.lines.push_back(std::string(scenario.label) + ": " + task.call + " " + task.mode + ", N 1-" +
					std::to_string(n));
		failures.insert(failures.end(), complaints.begin(), complaints.end());
	});
}

TEST(FailingCalls, EveryFailureEndsInTheStepsErrorAndLeavesOnlyWhatItMay)
{
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
	if (isWindows())
		GTEST_SKIP() << "calls are made to fail in the dynamically linked POSIX build";
	Clock now = localNow();
	Clock lastYear = now;
	lastYear.year--;

	// Existing tables: slot 2 of both best tables beaten by the new game, two
	// stale today slots, and the ring of level 2 about to wrap. Slot 7 is the
	// last that the table check reads: only the flush before the unlock
	// takes its clearing to the file when the list then cannot be opened.
	Form holder = dated(game(2, 500, "holder"), now), stale = dated(game(5, 9, "stale"), lastYear);
	std::vector<Form> bestForms(8, emptyAt(now)), todayForms(8, emptyAt(now));
	bestForms[2] = holder;
	todayForms[2] = holder;
	todayForms[5] = stale;
	todayForms[7] = dated(game(7, 9, "stale"), lastYear);
	std::string oldList = std::string("\3\12\x63\0", 4);
	for (int k = 0; k < 400; k++)
		oldList += encode(k == 200 ? dated(game(6, 77, "oldest"), lastYear) : emptyAt(now));
	const std::string bestFile = table(bestForms), todayFile = table(todayForms);
	auto withTables = [=](const Site &site) {
		site.write("data/theBest.ini", bestFile);
		site.write("data/bestToday.ini", todayFile);
		site.write("data/lastWinner.ini", oldList);
	};
	const Form fresh = game(6, 300, "Ann", "hello"), beating = game(2, 100, "Bob", "faster");
	// 41 plays, 7 of them today: a count makes them 42 and 8.
	const std::string oldCounter = lines({ 41, 7, now.year, now.month, now.day, 23, 59, 3 });
	const std::string freshTemplate = "[%Replace%C1][%Replace%C2][%Replace%B113][%Replace%B21a][%Replace%B33]\n";
	const std::string fullTemplate = "%Replace%C1 %Replace%C8 [%Replace%B139][%Replace%B233][%Replace%B22a]\n"
					 "%Replace%B33\n%Replace%B31";
	std::vector<Form> shownBest(8, emptyAt(now));
	shownBest[2] = dated(game(2, 500, "holder", "<b>"), now);
	std::string shownList = std::string("\0\0\2\0", 4);
	for (int k = 0; k < 400; k++)
		shownList += encode(k == 201 || k == 202 ? dated(game(2, k, "p" + std::to_string(k), "m"), now) : emptyAt(now));
	const std::string shownBestFile = table(shownBest);

	const std::vector<std::string> registerMessages =
		join({ TABLE_MESSAGES, { oracle::TABLE_FREAD, oracle::WRONG_CLIENT, oracle::SETTINGS_INVALID } });
	const std::vector<std::string> countMessages = join({ COUNTER_MESSAGES, { oracle::SETTINGS_INVALID } });
	const std::vector<std::string> pageMessages =
		join({ TABLE_MESSAGES, COUNTER_MESSAGES, PAGE_MESSAGES, { oracle::SETTINGS_INVALID } });

	const InjectScenario scenarios[] = {
		{ "first registration", [](const Site &) {}, REGISTER, body(fresh), false, registerMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after, const std::string &) {
			  return freshTables(site, &fresh, complete, before, after);
		  } },
		{ "registration into existing tables", withTables, REGISTER, body(beating), false, registerMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after, const std::string &failedOn) {
			  State s;
			  s.problem = tableProblems(site);
			  if (!s.problem.empty())
				  return s;
			  std::string best = site.read("data/theBest.ini"), today = site.read("data/bestToday.ini");
			  std::string list = site.read("data/lastWinner.ini");
			  // Each changed part holds the old or the new bytes; all else
			  // is as it was.
			  auto part = [&](const std::string &file, const std::string &old, size_t at, size_t size,
					  const std::function<bool(const std::string &)> &isNew, const char *what) {
				  std::string bytes = file.substr(at, size);
				  if (bytes == old.substr(at, size))
					  return false;
				  if (!isNew(bytes))
					  s.problem += std::string(what) + " holds something else; ";
				  return true;
			  };
			  auto isBeating = [&](const std::string &bytes) { return isStored(decode(bytes, 0), beating, before, after); };
			  auto isCleared = [&](const std::string &bytes) { return isEmptyStampedWithin(decode(bytes, 0), before, after); };
			  bool cleared = part(today, todayFile, 5 * FORM_SIZE, FORM_SIZE, isCleared, "stale today slot 5");
			  bool cleared7 = part(today, todayFile, 7 * FORM_SIZE, FORM_SIZE, isCleared, "stale today slot 7");
			  if (cleared && cleared7 && today.substr(5 * FORM_SIZE, FORM_SIZE) != today.substr(7 * FORM_SIZE, FORM_SIZE))
				  s.problem += "the two cleared today slots differ; ";
			  // The list is opened after the check has cleared both slots.
			  const std::string listFile = std::string("/") + LIST_NAME;
			  bool onList = failedOn.size() >= listFile.size() &&
					failedOn.compare(failedOn.size() - listFile.size(), listFile.size(), listFile) == 0;
			  if (onList && !(cleared && cleared7))
				  s.problem += "a call on the list failed, and a cleared today slot is not in the file; ";
			  bool a = part(best, bestFile, 2 * FORM_SIZE, FORM_SIZE, isBeating, "the all-time slot");
			  bool t = part(today, todayFile, 2 * FORM_SIZE, FORM_SIZE, isBeating, "the today slot");
			  bool r = part(list, oldList, 4 + 200 * FORM_SIZE, FORM_SIZE, isBeating, "the ring slot");
			  bool p = part(list, oldList, 2, 1, [](const std::string &bytes) { return bytes[0] == 0; }, "the position byte");
			  auto outside = [](const std::string &file, const std::string &old, std::vector<std::pair<size_t, size_t>> parts) {
				  std::string a = file, b = old;
				  for (const auto &x : parts)
					  a.replace(x.first, x.second, x.second, '\0'), b.replace(x.first, x.second, x.second, '\0');
				  return a == b;
			  };
			  if (!outside(best, bestFile, { { 2 * FORM_SIZE, FORM_SIZE } }) ||
			      !outside(today, todayFile, { { 2 * FORM_SIZE, FORM_SIZE }, { 5 * FORM_SIZE, FORM_SIZE }, { 7 * FORM_SIZE, FORM_SIZE } }) ||
			      !outside(list, oldList, { { 2, 1 }, { 4 + 200 * FORM_SIZE, FORM_SIZE } }))
				  s.problem += "bytes changed that the registration does not write; ";
			  s.problem += inOrder({ { "cleared today slot 5", cleared }, { "cleared today slot 7", cleared7 }, { "the all-time record", a },
						 { "the today record", t }, { "the ring record", r }, { "the position byte", p } },
					       complete);
			  return s;
		  } },
		{ "first count", [](const Site &) {}, COUNT, "", false, countMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after, const std::string &) {
			  const Counting first = { 1, 1 };
			  return counterState(site, nullptr, &first, complete, before, after);
		  } },
		{ "count written back", [&](const Site &site) { site.write("data/counter.ini", oldCounter); }, COUNT, "",
		  false, countMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after, const std::string &) {
			  const Counting next = { 42, 8 };
			  return counterState(site, &oldCounter, &next, complete, before, after);
		  } },
		{ "page creating the counter and the tables",
		  [&](const Site &site) {
			  site.write("data/" + configName(), config({ "t0.html" }));
			  site.write("data/t0.html", freshTemplate);
		  },
		  PAGE, "", true, pageMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after, const std::string &) {
			  State tables = freshTables(site, nullptr, complete, before, after);
			  State counter = counterState(site, nullptr, nullptr, complete, before, after);
			  tables.problem += counter.problem;
			  tables.mayFind = counter.mayFind;
			  return tables;
		  } },
		{ "page reading the counter and the tables",
		  [&](const Site &site) {
			  site.write("data/" + configName(), config({ "t0.html" }));
			  site.write("data/t0.html", fullTemplate);
			  site.write("data/counter.ini", oldCounter);
			  site.write("data/theBest.ini", shownBestFile);
			  site.write("data/bestToday.ini", shownBestFile);
			  site.write("data/lastWinner.ini", shownList);
		  },
		  PAGE, "", true, pageMessages,
		  [&](const Site &site, bool, const Clock &, const Clock &, const std::string &) {
			  State s;
			  const std::map<std::string, std::string> files = { { COUNTER_NAME, oldCounter },
									     { BEST_TABLE_NAME, shownBestFile },
									     { TODAY_TABLE_NAME, shownBestFile },
									     { LIST_NAME, shownList } };
			  for (const auto &f : files)
				  if (site.read("data/" + f.first) != f.second)
					  s.problem += f.first + " changed; ";
			  return s;
		  } },
	};
	Figures figures;
	auto start = std::chrono::steady_clock::now();
	for (const InjectScenario &scenario : scenarios) {
		std::vector<std::string> failures;
		injectEveryCall(scenario, figures, failures);
		for (size_t i = 0; i < failures.size() && i < 20; i++)
			ADD_FAILURE() << failures[i];
		EXPECT_TRUE(failures.empty()) << failures.size() << " runs of \"" << scenario.label << "\" failed";
	}
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	std::sort(figures.lines.begin(), figures.lines.end());
	for (const std::string &line : figures.lines)
		std::cout << "[ figures  ] " << line << std::endl;
	std::cout << "[ figures  ] " << figures.runs << " runs with a failing call in " << seconds << " s" << std::endl;
}

// A clock that localtime cannot break down (a year past what its type
// holds): every request that stamps or counts ends in the report of it, and
// leaves the files it would have written as they were.
TEST(FailingCalls, AClockOutsideLocalTimeIsReported)
{
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
	if (isWindows())
		GTEST_SKIP() << "the interposer loads into the POSIX build";
	struct ClockCase {
		const char *label;
		std::vector<std::string> args;
		std::string input;
		bool html;
	};
	const ClockCase cases[] = {
		{ "registration", REGISTER, body(game(2, 300, "Ann")), false },
		{ "count", COUNT, "", false },
		{ "page with a counter", PAGE, "", true },
	};
	for (const ClockCase &c : cases) {
		SCOPED_TRACE(c.label);
		Site site;
		site.install(dynamicBuild(), "fennor-dynamic");
		site.write("data/" + configName(), config({ "t0.html" }));
		site.write("data/t0.html", "[%Replace%C1]\n");
		Launch how = interposed({ { "FAULT_TIME", "9223372036854775807" } });
		Result result = site.run(c.args, c.input, how);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out, c.html ? htmlHeader() + nl("[" + oracle::htmlError(oracle::CLOCK_UNREADABLE))
					     : textError(oracle::CLOCK_UNREADABLE));
		for (const char *name : { COUNTER_NAME, BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME })
			EXPECT_FALSE(site.exists(std::string("data/") + name)) << name;
		// With the clock right again, the request works.
		EXPECT_EQ(site.run(c.args, c.input).out.find("rror"), std::string::npos);
	}
}

} // namespace
