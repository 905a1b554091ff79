// The FastCGI responder's own cases: requests that follow one another in one
// worker, bad input, and a worker killed in the middle of a request. Each
// answer is compared with the CGI program's, run as a fresh process per
// request on a twin installation with the same query in QUERY_STRING.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pages.h"
#include "records.h"
#include "requests.h"
#include "site.h"

namespace {

// A responder with one worker for the site, on a socket in the site's root.
struct OneWorker {
	explicit OneWorker(const Site &site) : socket(site.path("one.sock"))
	{
		Command serve;
		serve.exe = site.path(installedName());
		serve.args = { "--listen", socket, "--workers", "1" };
		serve.dir = site.root;
		server = start(serve);
		for (int i = 0; i < 5000 && !std::filesystem::exists(socket); i++)
			usleep(1000);
	}
	~OneWorker()
	{
		kill(server.pid, SIGTERM);
		server.finish();
	}
	// One request with this query and body (CONTENT_LENGTH as given, or
	// the body's size).
	Result ask(const std::string &query, const std::string &input, long long length = -1) const
	{
		Command c;
		c.exe = "cgi-fcgi";
		c.args = { "-bind", "-connect", socket };
		c.input = input;
		c.env["QUERY_STRING"] = query;
		c.env["CONTENT_LENGTH"] = std::to_string(length >= 0 ? length : (long long)input.size());
		c.env["REQUEST_METHOD"] = "POST";
		return run(c);
	}
	std::string socket;
	Running server;
};

const std::string SETTINGS =
	std::string("data_dir=data/\ndata_dir=other/\nclient_token_sha256=") + TEST_TOKEN_DIGEST + "\n";

// A site with two permitted data directories, each with a configuration
// and a template: "data/" one whose page ends in an unknown alias in the
// middle, "other/" a page of counts and the best score of level 0.
void furnish(const Site &site)
{
	std::filesystem::create_directory(site.path("other"));
	std::string config = "loc\nL0\nL1\nL2\nL3\nT0\nT1\nI0\nI1\nSun\nMon\nTue\nWed\nThu\nFri\nSat\n1\nt0.html\nnone\n";
	site.write("data/eFennor.ini", config);
	site.write("other/eFennor.ini", config);
	site.write("data/t0.html", "before %Replace%C1 %Replace%Z after\n");
	site.write("other/t0.html", "count %Replace%C1 today %Replace%C2 best %Replace%B011\n");
}

struct Step {
	const char *label;
	std::string query;
	std::string body;
	long long length; // CONTENT_LENGTH, -1: the body's size
};

TEST(FastCgi, RequestsInOneWorkerAreEachAnsweredAsIfAlone)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site responder(SETTINGS), cgi(SETTINGS);
	furnish(responder);
	furnish(cgi);
	cgi.install(dynamicBuild(), "fennor-cgi");
	OneWorker worker(responder);

	const std::string registration = body(game(0, 120, "Ann<b>", "hi"));
	std::string thousands = "data/";
	for (int i = 0; i < 10000; i++)
		thousands += "+x";
	const Step steps[] = {
		{ "an error in the middle of a page", "data/", "", -1 },
		{ "a registration", "data/+function_register+x", registration, -1 },
		{ "a page of another data directory", "other/", "", -1 },
		{ "a count there", "other/+function_count+x", "", -1 },
		{ "its page again", "other/", "", -1 },
		{ "no query", "", "", -1 },
		{ "an equals sign", "data/+function_count+x=1", "", -1 },
		{ "a percent sign alone", "%", "", -1 },
		{ "an escape cut short", "data/+function_count%4+x", "", -1 },
		{ "a zero byte", "data/%00junk+function_count+x", "", -1 },
		{ "10,000 words", thousands, "", -1 },
		{ "a body shorter than CONTENT_LENGTH", "data/+function_register+x", registration.substr(0, 100), 726 },
		{ "a wrong token", "data/+function_register+x", std::string(16, 'w') + registration.substr(16), -1 },
		{ "the first page again", "data/", "", -1 },
		{ "a registration there", "other/+function_register+x", registration, -1 },
		{ "and its page", "other/", "", -1 },
	};
	for (const Step &step : steps) {
		Result answer = worker.ask(step.query, step.body, step.length);
		Launch fresh;
		fresh.exe = "fennor-cgi";
		fresh.env["QUERY_STRING"] = step.query;
		Result expected = cgi.run({}, step.body.substr(0, step.length >= 0 ? (size_t)step.length : std::string::npos), fresh);
		EXPECT_EQ(answer.out, expected.out) << step.label;
		EXPECT_EQ(answer.status, 0) << step.label;
		for (const char *file : { "data/counter.ini", "other/counter.ini", "data/theBest.ini", "other/lastWinner.ini" })
			EXPECT_EQ(responder.read(file).size(), cgi.read(file).size()) << step.label << ": " << file;
	}
	EXPECT_EQ(responder.read("other/counter.ini").substr(0, 4), "1\n1\n");
}

// A worker keeps the settings and the site configuration it read, and reads
// them again when their files changed. Each case makes one change between
// two requests to one worker that is such that only a change test that looks
// at every field of the file's state sees it: the same size and
// modification time, and (the times aligned to the start of a second) a
// change time in the same second. Each answer is compared with the CGI
// program's on a twin site with the same files.
struct Change {
	const char *label;
	const char *file; // the file changed, in the site's root
	enum { IN_PLACE, BY_RENAME, REMOVED } how;
	std::string after; // its new bytes, of its old size
	std::string first, second; // the queries before and after
	bool registers; // a registration's body goes with both
};

const std::string CHANGED_DIGEST = [] {
	std::string digest = TEST_TOKEN_DIGEST;
	digest[0] = digest[0] == '0' ? '1' : '0';
	return digest;
}();

std::string configOf(const std::string &location, const std::string &page)
{
	return location + "\nL0\nL1\nL2\nL3\nT0\nT1\nI0\nI1\nSun\nMon\nTue\nWed\nThu\nFri\nSat\n1\n" + page + "\nnone\n";
}

const Change CHANGES[] = {
	{ "settings rewritten in place", "fennor.conf", Change::IN_PLACE,
	  std::string("data_dir=data/\ndata_dir=otheR/\nclient_token_sha256=") + TEST_TOKEN_DIGEST + "\n",
	  "other/+function_count+x", "other/+function_count+x", false },
	{ "settings replaced by rename", "fennor.conf", Change::BY_RENAME,
	  std::string("data_dir=data/\ndata_dir=other/\nclient_token_sha256=") + CHANGED_DIGEST + "\n",
	  "data/+function_register+x", "data/+function_register+x", true },
	{ "settings removed", "fennor.conf", Change::REMOVED, "", "data/+function_count+x", "data/+function_count+x",
	  false },
	{ "site configuration rewritten in place", "data/eFennor.ini", Change::IN_PLACE, configOf("LocD", "a.html"),
	  "data/", "data/", false },
	{ "site configuration replaced by rename", "data/eFennor.ini", Change::BY_RENAME, configOf("locD", "b.html"),
	  "data/", "data/", false },
	{ "site configuration removed", "data/eFennor.ini", Change::REMOVED, "", "data/", "data/", false },
	{ "page template rewritten in place", "data/a.html", Change::IN_PLACE, "At %Replace%A\n", "data/", "data/", false },
	{ "page template replaced by rename", "data/a.html", Change::BY_RENAME, "aT %Replace%A\n", "data/", "data/", false },
	{ "page template removed", "data/a.html", Change::REMOVED, "", "data/", "data/", false },
};

void PrintTo(const Change &c, std::ostream *out)
{
	*out << c.label;
}

class FastCgiKept : public ::testing::TestWithParam<Change> {};

// Lays out a site: both data directories permitted, a configuration in
// each (of the same size, another location), and two pages that show it.
void layOut(const Site &site)
{
	std::filesystem::create_directory(site.path("other"));
	site.write("data/eFennor.ini", configOf("locD", "a.html"));
	site.write("other/eFennor.ini", configOf("locO", "a.html"));
	site.write("data/a.html", "at %Replace%A\n");
	site.write("data/b.html", "bee %Replace%A\n");
	site.write("other/a.html", "at %Replace%A\n");
}

// Waits for the start of the next second, and 20 ms more: the file times
// come from a clock that may lag the real-time clock by a tick.
void waitForASecondToStart()
{
	using namespace std::chrono;
	auto now = system_clock::now().time_since_epoch();
	std::this_thread::sleep_for(seconds(1) - (now - duration_cast<seconds>(now)) + milliseconds(20));
}

// Makes the change in the site, the file keeping its modification time.
void change(const Site &site, const Change &c)
{
	std::string path = site.path(c.file);
	struct stat before;
	ASSERT_EQ(stat(path.c_str(), &before), 0) << path;
	ASSERT_EQ(c.after.size(), c.how == Change::REMOVED ? 0 : (size_t)before.st_size) << c.label;
	std::string written = c.how == Change::BY_RENAME ? path + ".new" : path;
	if (c.how == Change::REMOVED) {
		ASSERT_EQ(unlink(path.c_str()), 0);
		return;
	}
	int fd = open(written.c_str(), O_WRONLY | O_CREAT | (c.how == Change::IN_PLACE ? 0 : O_EXCL), 0644);
	ASSERT_GE(fd, 0) << written;
	ASSERT_EQ(write(fd, c.after.data(), c.after.size()), (ssize_t)c.after.size());
	struct timespec times[2] = { before.st_atim, before.st_mtim };
	ASSERT_EQ(futimens(fd, times), 0);
	close(fd);
	if (c.how == Change::BY_RENAME) {
		ASSERT_EQ(rename(written.c_str(), path.c_str()), 0);
	}
	struct stat after;
	ASSERT_EQ(stat(path.c_str(), &after), 0);
	EXPECT_EQ(after.st_size, before.st_size);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_P(FastCgiKept, AChangedFileIsReadAgainBeforeTheNextRequest)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	const Change &c = GetParam();
	Site responder(SETTINGS), cgi(SETTINGS);
	layOut(responder);
	layOut(cgi);
	cgi.install(dynamicBuild(), "fennor-cgi");
	OneWorker worker(responder);
	const std::string registration = c.registers ? body(game(1, 90, "Ann", "hi")) : "";
	Launch fresh;
	fresh.exe = "fennor-cgi";

	// Written at the start of a second and settled (a file that changed
	// within the last 100 ms is never kept), read by the worker and
	// changed at once, within the same second; the twin's request and
	// change follow.
	waitForASecondToStart();
	responder.write(c.file, c.file == std::string("fennor.conf") ? SETTINGS : responder.read(c.file));
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
	Result first = worker.ask(c.first, registration);
	change(responder, c);
	fresh.env["QUERY_STRING"] = c.first;
	EXPECT_EQ(first.out, cgi.run({}, registration, fresh).out) << c.label;
	change(cgi, c);

	Result second = worker.ask(c.second, registration);
	fresh.env["QUERY_STRING"] = c.second;
	Result expected = cgi.run({}, registration, fresh);
	EXPECT_EQ(second.out, expected.out) << c.label;
	EXPECT_NE(expected.out, first.out) << c.label << ": the change shows in the answer";
	for (const char *file : { "data/counter.ini", "other/counter.ini", "data/theBest.ini" })
		EXPECT_EQ(responder.read(file), cgi.read(file)) << c.label << ": " << file;
}

INSTANTIATE_TEST_SUITE_P(Kept, FastCgiKept, ::testing::ValuesIn(CHANGES),
			 [](const ::testing::TestParamInfo<Change> &info) {
				 std::string name;
				 for (const char *at = info.param.label; *at; at++)
					 if (isalnum((unsigned char)*at))
						 name += *at;
				 return name;
			 });

// Requests of two data directories in turn: each page shows its own
// configuration, though both files have the same size and times.
TEST(FastCgiKept, PagesOfTwoDataDirectoriesInTurnShowEachItsOwnConfiguration)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site(SETTINGS);
	layOut(site);
	struct stat data;
	ASSERT_EQ(stat(site.path("data/eFennor.ini").c_str(), &data), 0);
	struct timespec times[2] = { data.st_atim, data.st_mtim };
	ASSERT_EQ(utimensat(AT_FDCWD, site.path("other/eFennor.ini").c_str(), times, 0), 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
	OneWorker worker(site);
	for (int round = 0; round < 2; round++) {
		EXPECT_EQ(worker.ask("data/", "").out, htmlHeader() + "at locD\n");
		EXPECT_EQ(worker.ask("other/", "").out, htmlHeader() + "at locO\n");
	}
}

// Pages of two data directories in turn, whose configurations are the same
// and whose templates differ in their bytes alone: each page shows its own
// template.
TEST(FastCgiKept, PagesOfTwoDataDirectoriesInTurnShowEachItsOwnTemplate)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site(SETTINGS);
	layOut(site);
	site.write("other/eFennor.ini", configOf("locD", "a.html"));
	site.write("other/a.html", "AT %Replace%A\n");
	for (const char *file : { "eFennor.ini", "a.html" }) {
		struct stat data;
		ASSERT_EQ(stat(site.path(std::string("data/") + file).c_str(), &data), 0);
		struct timespec times[2] = { data.st_atim, data.st_mtim };
		ASSERT_EQ(utimensat(AT_FDCWD, site.path(std::string("other/") + file).c_str(), times, 0), 0);
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
	OneWorker worker(site);
	for (int round = 0; round < 2; round++) {
		EXPECT_EQ(worker.ask("data/", "").out, htmlHeader() + "at locD\n");
		EXPECT_EQ(worker.ask("other/", "").out, htmlHeader() + "AT locD\n");
	}
}

// Pages of two data directories in turn, whose lists and best tables hold
// other records in the same slots: each page shows its own, not what the
// worker read for the page before.
TEST(FastCgiKept, PagesOfTwoDataDirectoriesInTurnShowEachItsOwnRecords)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site(SETTINGS);
	std::filesystem::create_directory(site.path("other"));
	const std::string tmpl = "%Replace%B31-[%Replace%B119]\n";
	const Clock when = { 103, 4, 17, 6, 9, 5 };
	std::string expected[2];
	const char *const dirs[2] = { "data/", "other/" };
	for (int d = 0; d < 2; d++) {
		std::string dir = dirs[d];
		std::map<int, Form> ring;
		for (int slot = 0; slot < 3; slot++)
			ring[slot] = dated(game(0, 10 * d + slot, dir + "player " + std::to_string(slot),
						std::string(40 + 100 * slot + d, (char)('a' + d))), when);
		site.write(dir + "lastWinner.ini", listFile(std::string("\2\0\0\0", 4), ring));
		Form best = dated(game(0, 5 + d, d == 0 ? "Dee" : "Oh"), when);
		Form empty = emptyAt(localNow());
		std::vector<Form> bests(8, empty);
		bests[0] = best;
		site.write(dir + "theBest.ini", table(bests));
		site.write(dir + configName(), config({ "a.html" }));
		site.write(dir + "a.html", tmpl);
		for (int slot = 2; slot >= 0; slot--)
			expected[d] += recordBlock(ring[slot]) + "<br>\n";
		expected[d] += "[" + best.name + "]\n";
	}
	OneWorker worker(site);
	for (int round = 0; round < 2; round++)
		for (int d = 0; d < 2; d++)
			EXPECT_EQ(worker.ask(dirs[d], "").out, htmlHeader() + expected[d]) << dirs[d] << " round " << round;
}

TEST(FastCgi, AWorkerKilledInTheMiddleOfARequestLeavesNothingLockedAndIsReplaced)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	OneWorker worker(site);
	ASSERT_EQ(worker.ask("data/+function_count+x", "").out, okAnswer());
	// The worker waits for the rest of a registration's body, holding
	// nothing yet; killed there, and again while it holds the lock (the
	// lock file held by the test, the worker waiting for it).
	Command c;
	c.exe = "pgrep";
	c.args = { "-P", std::to_string(worker.server.pid) };
	std::string pid = run(c).out;
	ASSERT_FALSE(pid.empty());
	Running counting;
	{
		// Not inherited by the client started below, which would hold the
		// lock on after the close and keep the new worker waiting for it.
		int lock = open(site.path("data/Fennor.lockfile").c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_EQ(flock(lock, LOCK_EX), 0);
		Command ask;
		ask.exe = "cgi-fcgi";
		ask.args = { "-bind", "-connect", worker.socket };
		ask.env["QUERY_STRING"] = "data/+function_count+x";
		ask.env["CONTENT_LENGTH"] = "0";
		counting = start(ask);
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		kill(std::stoi(pid), SIGKILL);
		close(lock);
	}
	counting.finish();
	// A new worker answers, and the lock is free.
	Result next;
	for (int i = 0; i < 50; i++) {
		next = worker.ask("data/+function_count+x", "");
		if (next.out == okAnswer())
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	EXPECT_EQ(next.out, okAnswer());
	EXPECT_EQ(run(c).out == pid, false) << "the killed worker was not replaced";
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 4), "2\n2\n");
}

TEST(FastCgi, TheListeningSocketOnStandardInputIsServedAndAnythingElseRefused)
{
	if (!isFcgi())
		GTEST_SKIP() << "a case of the FastCGI responder";
	Site site;
	// Standard input a pipe, not a listening socket: refused, nothing served.
	Command alone;
	alone.exe = site.path(installedName());
	alone.dir = site.root;
	Result refused = run(alone);
	EXPECT_EQ(refused.status, 2);
	EXPECT_NE(refused.err.find("standard input is not a listening socket"), std::string::npos) << refused.err;
	EXPECT_FALSE(site.exists("data/counter.ini"));

	// spawn-fcgi makes the socket, puts it on standard input and runs the
	// responder in its place (-n); two workers serve it.
	std::string socket = site.path("convention.sock");
	Command spawn;
	spawn.exe = "spawn-fcgi";
	spawn.args = { "-n", "-s", socket, "-M", "0600", "--", site.path(installedName()), "--workers", "2" };
	spawn.dir = site.root;
	Running server = start(spawn);
	for (int i = 0; i < 5000 && !std::filesystem::exists(socket); i++)
		usleep(1000);
	Command ask;
	ask.exe = "cgi-fcgi";
	ask.args = { "-bind", "-connect", socket };
	ask.env["QUERY_STRING"] = "data/+function_count+x";
	ask.env["CONTENT_LENGTH"] = "0";
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(run(ask).out, okAnswer());
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 4), "3\n3\n");
	kill(server.pid, SIGTERM);
	Result stopped = server.finish();
	EXPECT_EQ(stopped.status, 0) << stopped.err;
}

} // namespace
