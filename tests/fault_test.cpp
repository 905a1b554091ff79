// Faults from outside: a full disk, processes killed at random moments,
// stdio calls that fail, and damaged data files. After each, the answer is
// the normal one or a clean error report with one of the messages of the
// failing step, and the data files hold only what that step may leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "faultinject/process.h"
#include "harness.h"
#include "pages.h"
#include "records.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> REGISTER = { "data/", "function_register", "x" };
const std::vector<std::string> COUNT = { "data/", "function_count", "x" };
const std::vector<std::string> PAGE = { "data/" };

const std::string SETTINGS_ERROR = "Server settings are missing or invalid.";
const std::string WRONG_CLIENT = "Wrong client -- please do not try to hack the cgi, it is only a game, :)";
const std::string READ_RECORD = "I/O error in regist function: readRecord.";
const std::string READ_ERROR = "Read error, cannot read file";
const std::string CANNOT_READ = "Can not read the file.";
const std::vector<std::string> TABLE_MESSAGES = {
	"I/O error in regist function:  fopen create.", "I/O error in regist function: writeRecord.", READ_RECORD,
	"I/O error in regist function: fwrite.",        "I/O error in regist function: fseek.",
	"I/O error in regist function: fclose.",
};
const std::vector<std::string> COUNTER_MESSAGES = {
	"Can't open the count file for write.", "I/O error in counter function: fputs.",
	"I/O error in counter function: fseek.", "I/O error in counter function: fclose.", CANNOT_READ,
};
// The pages' own failures reading the configuration, the template and the
// tables.
const std::vector<std::string> PAGE_MESSAGES = { "can not open file for read.", READ_ERROR,
						 "Read error, cannot seek file" };
const std::vector<std::string> ERROR_PAGES = { "Cannot open the specified file index." };

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> lists)
{
	std::vector<std::string> out;
	for (const auto &list : lists)
		out.insert(out.end(), list.begin(), list.end());
	return out;
}

Form game(int levelTag, int score, const std::string &name, const std::string &message = "")
{
	Form f;
	f.levelTag = levelTag;
	f.score = score;
	f.name = name;
	f.message = message;
	return f;
}

long long minuteKey(long long year, long long month, long long day, long long hour, long long minute)
{
	return (((year * 12 + month) * 31 + day) * 24 + hour) * 60 + minute;
}

// True when f is stamped between two moments, both included.
bool stampedWithin(const Form &f, const Clock &before, const Clock &after)
{
	long long stamp = minuteKey(f.year, f.month, f.day, f.hour, f.minute);
	return minuteKey(before.year, before.month, before.day, before.hour, before.minute) <= stamp &&
	       stamp <= minuteKey(after.year, after.month, after.day, after.hour, after.minute);
}

// True when stored is sent, stamped between two moments.
bool isStored(const Form &stored, const Form &sent, const Clock &before, const Clock &after)
{
	Form expected = sent;
	expected.year = stored.year, expected.month = stored.month, expected.day = stored.day;
	expected.weekDay = stored.weekDay, expected.hour = stored.hour, expected.minute = stored.minute;
	return encode(stored) == encode(expected) && stampedWithin(stored, before, after);
}

bool isEmptyStampedWithin(const Form &f, const Clock &before, const Clock &after)
{
	return f.levelTag == 255 && stampedWithin(f, before, after);
}

Form dated(Form f, const Clock &c)
{
	f.year = c.year, f.month = c.month, f.day = c.day, f.weekDay = c.weekDay, f.hour = c.hour, f.minute = c.minute;
	return f;
}

std::string lines(const std::vector<long long> &values)
{
	std::string out;
	for (long long v : values)
		out += std::to_string(v) + "\n";
	return out;
}

const std::string ZEROS = "0\n0\n0\n0\n0\n0\n0\n0\n";

// The counter's text after a play counted at c.
std::string countedAt(long long total, long long today, const Clock &c)
{
	return lines({ total, today, c.year, c.month, c.day, c.hour, c.minute, c.weekDay });
}

// text written over old from its first byte, without truncating it.
std::string overlay(const std::string &old, const std::string &text)
{
	return text.size() >= old.size() ? text : text + old.substr(text.size());
}

// True when file is old with some first bytes of one of the new texts
// written over it.
bool isPartlyOverwritten(const std::string &file, const std::string &old, const std::vector<std::string> &texts)
{
	for (const std::string &text : texts)
		for (size_t k = 0; k <= text.size(); k++)
			if (file == overlay(old, text.substr(0, k)))
				return true;
	return false;
}

const std::map<std::string, size_t> TABLE_FILES = {
	{ "theBest.ini", TABLE_SIZE }, { "bestToday.ini", TABLE_SIZE }, { "lastWinner.ini", LIST_SIZE }
};

// Table files of a wrong size, and files left under a temporary name.
std::string tableProblems(const Site &site)
{
	std::string problems;
	for (const auto &entry : TABLE_FILES)
		if (site.exists("data/" + entry.first) && site.read("data/" + entry.first).size() != entry.second)
			problems += entry.first + " holds " + std::to_string(site.read("data/" + entry.first).size()) +
				    " bytes; ";
	for (const std::string &name : site.list("data"))
		if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0)
			problems += name + " left behind; ";
	return problems;
}

// Empties the data directory (a file named keep stays).
void clearData(const Site &site, const std::string &keep = "")
{
	for (const std::string &name : site.list("data"))
		if (name != keep)
			fs::remove_all(site.path("data/" + name));
}

// What a response was: the normal answer, or an error report with one of
// the messages expected. A page may fail after part of it was written.
struct Answer {
	bool normal = false;
	std::string message; // the message of an error report
	bool allowed = false;
};

Answer judge(const std::string &out, bool html, const std::string &normal, const std::vector<std::string> &messages)
{
	Answer a;
	if (out == normal) {
		a.normal = a.allowed = true;
		return a;
	}
	for (const std::string &m : messages) {
		if (!html) {
			if (out == textError(m))
				a.message = m, a.allowed = true;
			continue;
		}
		std::string tail = htmlError(m);
		if (out.size() >= htmlHeader().size() + tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0 &&
		    normal.compare(0, out.size() - tail.size(), out, 0, out.size() - tail.size()) == 0)
			a.message = m, a.allowed = true;
	}
	if (html)
		for (const std::string &m : ERROR_PAGES)
			if (out == errorPage(m))
				a.message = m, a.allowed = true;
	return a;
}

std::string printable(const std::string &text)
{
	std::string out;
	for (unsigned char c : text.substr(0, 300)) {
		if (c == '\n')
			out += "\\n";
		else if (c < 32 || c > 126)
			out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
		else
			out += (char)c;
	}
	return "\"" + out + (text.size() > 300 ? "...\"" : "\"");
}

// A data directory after a failure. problem: "" when it holds only what the
// request may leave at some point of its work, else what is wrong; a request
// that answered normally (complete) must have done all of its work. mayFind:
// the companion tool's check may have findings there, as in a counter file
// written in part.
struct State {
	std::string problem;
	bool mayFind = false;
};

// The counter file after a page or a count. old: its text before, nullptr
// when there was none: then it is created with eight zeros first, which is
// all a page writes. A count writes total and today (its counts after the
// play) and the time of the play over the text, from the first byte.
struct Counting {
	long long total, today;
};
State counterState(const Site &site, const std::string *old, const Counting *counting, bool complete,
		   const Clock &before, const Clock &after)
{
	State s;
	if (!site.exists("data/counter.ini")) {
		if (old != nullptr || complete)
			s.problem = "counter.ini is gone";
		return s;
	}
	std::string file = site.read("data/counter.ini");
	long long total = counting ? counting->total : 0, today = counting ? counting->today : 0;
	std::vector<std::string> texts = { countedAt(total, today, before), countedAt(total, today, after) };
	std::string base = old ? *old : ZEROS;
	bool whole;
	if (!counting) {
		whole = file == ZEROS;
		if (!whole && !isPartlyOverwritten(file, "", { ZEROS }))
			s.problem = "counter.ini holds " + printable(file);
	} else {
		whole = file == overlay(base, texts[0]) || file == overlay(base, texts[1]);
		bool allowed = isPartlyOverwritten(file, base, texts) || (old == nullptr && isPartlyOverwritten(file, "", { ZEROS }));
		if (!allowed)
			s.problem = "counter.ini holds " + printable(file);
	}
	if (complete && !whole)
		s.problem += "answered normally with counter.ini holding " + printable(file);
	s.mayFind = !whole && !(old && file == *old) && file != ZEROS;
	return s;
}

// --- A full disk --------------------------------------------------------

// Room for the data of one request. Where the tests may mount (as root), the
// data directory becomes a small tmpfs of its own, and a filler file takes
// all of it but what is to stay free: the disk is full. Besides, and where
// nothing can be mounted, the request's process gets a file size limit, with
// SIGXFSZ ignored, so that a write past it fails as on a full disk; that one
// also stops writes inside files that are there already.
class Room {
public:
	Room(const Site &site, bool tmpfs) : data(site.path("data"))
	{
		mounted = tmpfs && geteuid() == 0 && mount("tmpfs", data.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
	}
	~Room()
	{
		if (mounted)
			umount2(data.c_str(), MNT_DETACH);
	}
	bool full() const { return mounted; }

	// The amounts tried: free space on the tmpfs (whole pages), or file
	// size limits around the sizes of the files.
	std::vector<long long> amounts() const
	{
		if (mounted)
			return { 0, 1, 2, 3, 4, 5, 8, 40, 68, 69, 70, 71, 72, 73, 74, 75 };
		return { 0, 10, 16, 710, 5679, 5680, 100000, 213713, 213714, 284003, 284004 };
	}
	std::string describe(long long amount) const
	{
		return mounted ? std::to_string(amount) + " pages free" : "files limited to " + std::to_string(amount) + " bytes";
	}

	// Leaves amount free for the next request.
	void leave(long long amount)
	{
		if (!mounted) {
			how.fileSizeLimit = amount;
			return;
		}
		writeFiller(0);
		struct statvfs info;
		if (statvfs(data.c_str(), &info) != 0)
			throw std::runtime_error("statvfs failed");
		long long available = (long long)info.f_bavail * (long long)info.f_frsize;
		writeFiller(std::max(0LL, available - amount * 4096));
	}
	void release()
	{
		how.fileSizeLimit = -1;
		if (mounted)
			writeFiller(0);
	}
	Launch how;
	static constexpr const char *FILLER = "filler";

private:
	void writeFiller(long long size)
	{
		std::string path = data + "/" + FILLER;
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (fd < 0)
			throw std::runtime_error("cannot open the filler");
		std::string zeros(65536, '\0');
		for (long long left = size; left > 0;) {
			ssize_t n = write(fd, zeros.data(), (size_t)std::min<long long>(left, (long long)zeros.size()));
			if (n <= 0)
				break;
			left -= n;
		}
		close(fd);
	}
	std::string data;
	bool mounted = false;
};

struct DiskCase {
	const char *label;
	std::function<void(const Site &)> setup; // files before the request
	std::vector<std::string> args;
	std::string input;
	bool html;
	std::vector<std::string> messages;
	const char *counterBefore; // the counter file before, or nullptr
};

TEST(FullDisk, RequestsEndCleanlyAndWorkAgainOnceThereIsRoom)
{
	Clock now = localNow();
	// 41 plays, 7 of them today: a count makes them 42 and 8.
	const std::string oldCounter = lines({ 41, 7, now.year, now.month, now.day, 23, 59, 3 });
	const std::string pageTemplate = "[%Replace%C1][%Replace%B113][%Replace%B31]\n";
	auto withPage = [&](const Site &site) {
		site.write("data/" + configName(), config({ "t0.html" }));
		site.write("data/t0.html", pageTemplate);
	};
	auto withTables = [&](const Site &site) {
		std::string empty = encode(emptyAt(now));
		std::string best;
		for (int k = 0; k < 8; k++)
			best += empty;
		site.write("data/theBest.ini", best);
		site.write("data/bestToday.ini", best);
		std::string list(4, '\0');
		for (int k = 0; k < 400; k++)
			list += empty;
		site.write("data/lastWinner.ini", list);
	};
	const std::vector<std::string> registerMessages = join({ TABLE_MESSAGES, { "I/O error in regist function: fread." } });
	const DiskCase cases[] = {
		{ "first registration in an empty data directory", nullptr, REGISTER, body(game(6, 300, "Ann")), false,
		  registerMessages, nullptr },
		{ "registration into existing tables, last ring", withTables, REGISTER, body(game(7, 300, "Bob")), false,
		  registerMessages, nullptr },
		{ "first count", nullptr, COUNT, "", false, COUNTER_MESSAGES, nullptr },
		{ "count written back", [&](const Site &site) { site.write("data/counter.ini", oldCounter); }, COUNT, "",
		  false, COUNTER_MESSAGES, oldCounter.c_str() },
		{ "page creating the counter and the tables", withPage, PAGE, "", true,
		  join({ COUNTER_MESSAGES, TABLE_MESSAGES }), nullptr },
	};
	int mechanisms = 0;
	for (bool tmpfs : { true, false })
	for (const DiskCase &c : cases) {
		// Under wine a write cut short by a file size limit is reported as
		// complete, so only a disk that is really full tells there.
		if (!tmpfs && isWindows())
			continue;
		Site site;
		Room room(site, tmpfs);
		if (tmpfs && !room.full())
			continue;
		mechanisms += &c == &cases[0];
		auto prepare = [&]() {
			clearData(site, Room::FILLER);
			if (c.setup)
				c.setup(site);
		};
		// The answer with room enough, from the same start.
		prepare();
		room.release();
		Result reference = launchRun(site, c.args, c.input);
		ASSERT_EQ(reference.status, 0) << c.label;
		if (!c.html) {
			ASSERT_EQ(reference.out, textHeader() + nl("ok\n")) << c.label;
		}
		int failed = 0;
		for (long long amount : room.amounts()) {
			std::string label = std::string(c.label) + ", " + room.describe(amount);
			SCOPED_TRACE(label);
			prepare();
			room.leave(amount);
			Clock before = localNow();
			Result result = launchRun(site, c.args, c.input, room.how);
			Clock after = localNow();
			room.release();

			EXPECT_EQ(result.status, 0);
			Answer answer = judge(result.out, c.html, reference.out, c.messages);
			EXPECT_TRUE(answer.allowed) << printable(result.out);
			failed += !answer.normal;
			EXPECT_EQ(tableProblems(site), "");
			// The counter: as it was, or partly or wholly written over.
			std::string old = c.counterBefore ? c.counterBefore : "";
			const Counting counting = c.counterBefore ? Counting{ 42, 8 } : Counting{ 1, 1 };
			State counter = counterState(site, c.counterBefore ? &old : nullptr, c.html ? nullptr : &counting,
						     answer.normal, before, after);
			if (c.args != REGISTER) {
				EXPECT_EQ(counter.problem, "");
			}
			bool counterInPart = counter.mayFind && site.exists("data/counter.ini");
			// A counter file being created is written whole or not at all,
			// like the tables. One written back may be left in part (only
			// a file size limit can cut a write inside the file's block),
			// and may then read as fewer than eight lines.
			std::string file = site.read("data/counter.ini");
			bool createdInPart = counterInPart && !c.counterBefore && isPartlyOverwritten(file, "", { ZEROS });
			EXPECT_FALSE(createdInPart) << "a counter created on a full disk was left as " << printable(file);

			// With room again, the next request works.
			Result next = launchRun(site, c.args, c.input);
			if (counterInPart && !createdInPart) {
				EXPECT_TRUE(next.out == reference.out || next.out == textError(CANNOT_READ)) << printable(next.out);
			} else {
				EXPECT_EQ(next.out, reference.out) << "the request after it";
				if (haveTool() && next.out == reference.out) {
					EXPECT_EQ(toolCheck(site), "ok\n");
				}
			}
		}
		std::cout << "[ figures  ] " << c.label << ": " << room.amounts().size() << " amounts of room ("
			  << (room.full() ? "tmpfs" : "file size limit") << "), " << failed << " ended in an error" << std::endl;
	}
	if (mechanisms == 0)
		GTEST_SKIP() << "a full disk needs a tmpfs under wine, and only root may mount one";
}

// --- Processes killed at random moments ----------------------------------

TEST(Kill, RandomKillsLeaveNothingLockedAndOnlyWhatAKillMayLeave)
{
	if (isWindows())
		GTEST_SKIP() << "killed processes are tested against the POSIX build";
	Site site;
	const long long initialCount = 1000;
	Clock now = localNow();
	site.write("data/counter.ini", lines({ initialCount, 0, now.year - 1, now.month, now.day, 0, 0, 0 }));

	unsigned seed = (unsigned)std::chrono::system_clock::now().time_since_epoch().count();
	std::mt19937 random(seed);
	SCOPED_TRACE("seed " + std::to_string(seed));
	using Clockwork = std::chrono::steady_clock;
	auto micros = [](Clockwork::time_point from) {
		return std::chrono::duration<double, std::micro>(Clockwork::now() - from).count();
	};
	double startup;
	{
		auto begin = Clockwork::now();
		launchRun(site, { "data/", "function_isbest", "1", "2", "3" }, "");
		startup = micros(begin);
	}

	// Each round's processes start while the test holds the data
	// directory's lock, so that they wait for it with their bodies read;
	// the kills fall after its release, within the time the first rounds
	// took from there to their ends. 98 games per level and one more at the
	// end: no ring wraps, so each ring must hold its games.
	int gate = open(site.path("data/Fennor.lockfile").c_str(), O_RDONLY | O_CREAT, 0400);
	ASSERT_GE(gate, 0);
	const int rounds = 196, perRound = 2, calibration = 5;
	std::vector<Form> sent;
	std::set<std::string> okNames;
	std::vector<double> spans;
	double window = 0;
	int killed = 0, counted = 0, countsStarted = 0;
	auto start = Clockwork::now();
	for (int round = 0; round < rounds; round++) {
		ASSERT_EQ(flock(gate, LOCK_EX), 0);
		std::vector<Running> running;
		std::vector<int> games;
		for (int i = 0; i < perRound; i++) {
			int index = (int)sent.size();
			Form f = game(index % 8, 1000 + (int)(random() % 5000), "g" + std::to_string(index), "m");
			sent.push_back(f);
			games.push_back(index);
			running.push_back(launch(site, REGISTER, body(f)));
		}
		running.push_back(launch(site, COUNT, ""));
		countsStarted++;
		std::this_thread::sleep_for(std::chrono::microseconds((int)(2 * startup) + 1000));
		ASSERT_EQ(flock(gate, LOCK_UN), 0);
		auto released = Clockwork::now();
		std::vector<Result> results;
		if (round < calibration) {
			for (Running &r : running)
				results.push_back(r.finish());
			spans.push_back(micros(released));
			if (round == calibration - 1) {
				std::sort(spans.begin(), spans.end());
				window = spans[spans.size() / 2];
			}
		} else {
			std::uniform_int_distribution<int> delay(0, (int)window);
			std::vector<std::pair<int, size_t>> kills;
			for (size_t i = 0; i < running.size(); i++)
				kills.push_back({ delay(random), i });
			std::sort(kills.begin(), kills.end());
			for (const auto &k : kills) {
				std::this_thread::sleep_until(released + std::chrono::microseconds(k.first));
				kill(running[k.second].pid, SIGKILL);
			}
			for (Running &r : running)
				results.push_back(r.finish());
		}
		for (size_t i = 0; i < running.size(); i++) {
			const Result &r = results[i];
			bool ok = r.out == textHeader() + "ok\n";
			EXPECT_TRUE(ok || (r.out.empty() && r.status == -1)) << "round " << round << ": " << printable(r.out);
			killed += !ok;
			if (ok && i < games.size())
				okNames.insert(sent[games[i]].name);
			counted += ok && i == games.size();
		}
	}
	close(gate);
	double seconds = std::chrono::duration<double>(Clockwork::now() - start).count();

	// Nothing stays locked: another registration and count complete.
	Form last = game(0, 1, "last");
	sent.push_back(last);
	for (const auto &request : { std::make_pair(REGISTER, body(last)), std::make_pair(COUNT, std::string()) }) {
		Running r = launch(site, request.first, request.second);
		bool ended = waitExit(r, 10000);
		EXPECT_TRUE(ended) << "the data directory stayed locked";
		if (!ended)
			kill(r.pid, SIGKILL);
		EXPECT_EQ(r.finish().out, textHeader() + "ok\n");
	}
	okNames.insert("last");
	counted++, countsStarted++;
	std::cout << "[ figures  ] " << rounds * (perRound + 1) << " processes, kills within " << (int)window
		  << " us of the lock's release: " << killed << " killed before they answered, in " << seconds << " s (seed " << seed << ")"
		  << std::endl;

	// A kill between two writes may leave a record in its ring slot while
	// the position byte still names the one before: the next registration
	// of that level takes the slot again. The check finds nothing.
	if (haveTool()) {
		EXPECT_EQ(toolCheck(site), "ok\n");
	}
	EXPECT_EQ(tableProblems(site), "");
	std::map<std::string, Form> byName;
	for (const Form &f : sent)
		byName[f.name] = f;
	std::string list = site.read("data/lastWinner.ini");
	ASSERT_EQ(list.size(), (size_t)LIST_SIZE);
	int orphans = 0, storedButKilled = 0;
	for (int level = 0; level < 4; level++) {
		SCOPED_TRACE("level " + std::to_string(level));
		int position = (unsigned char)list[level];
		std::set<std::string> ring;
		for (int p = 1; p <= position; p++) {
			Form stored = slot(list, 4, level * 100 + p);
			std::string name = stored.name.c_str();
			EXPECT_TRUE(byName.count(name) && (byName[name].levelTag & 3) == level) << p << " " << name;
			EXPECT_TRUE(ring.insert(name).second) << name << " twice";
			storedButKilled += okNames.count(name) == 0;
		}
		for (const std::string &name : okNames)
			if ((byName[name].levelTag & 3) == level) {
				EXPECT_TRUE(ring.count(name)) << name << " was registered but is not in its ring";
			}
		for (int p = position + 1; p <= 100; p++) {
			Form stored = slot(list, 4, level * 100 + p % 100);
			if (stored.levelTag == 255)
				continue;
			// Only right behind the newest: a game whose process was killed
			// before its position byte was written.
			std::string name = stored.name.c_str();
			orphans++;
			EXPECT_EQ(p, position + 1) << name;
			EXPECT_TRUE(byName.count(name) && !okNames.count(name) && !ring.count(name)) << name;
		}
	}
	std::cout << "[ figures  ] " << storedButKilled << " games stored by processes killed before they answered, " << orphans
		  << " in a ring slot whose position byte was not written" << std::endl;
	Clock after = localNow();
	bool sameDay = now.year == after.year && now.month == after.month && now.day == after.day;
	for (const char *name : { "data/theBest.ini", "data/bestToday.ini" }) {
		if (!sameDay && std::string(name) == "data/bestToday.ini")
			continue;
		std::string file = site.read(name);
		for (int k = 0; k < 8; k++) {
			Form stored = slot(file, 0, k);
			int lowestOk = INT_MAX;
			for (const std::string &n : okNames)
				if (byName[n].levelTag == k)
					lowestOk = std::min(lowestOk, byName[n].score);
			if (stored.levelTag == 255) {
				EXPECT_EQ(lowestOk, INT_MAX) << name << " slot " << k;
				continue;
			}
			std::string holder = stored.name.c_str();
			EXPECT_TRUE(byName.count(holder) && byName[holder].levelTag == k) << name << " slot " << k;
			EXPECT_LE(stored.score, lowestOk) << name << " slot " << k;
		}
	}
	std::string counter = site.read("data/counter.ini");
	long long total = atoll(counter.c_str());
	EXPECT_GE(total, initialCount + counted);
	EXPECT_LE(total, initialCount + countsStarted);

	// Kills while the tables are being created: each round starts from a
	// data directory without tables (what an earlier kill left under a
	// temporary name stays) and kills its registration within the time that
	// the first rounds took from start to end. No table is ever short.
	Site creating;
	std::vector<double> creations;
	double creation = 0;
	int leftovers = 0, creationKills = 0;
	const int creationRounds = 100;
	for (int round = 0; round < creationRounds; round++) {
		for (const auto &entry : TABLE_FILES)
			creating.remove("data/" + entry.first);
		auto begin = Clockwork::now();
		Running r = launch(creating, REGISTER, body(game(round % 8, 10, "c")));
		if (round < calibration) {
			r.finish();
			creations.push_back(micros(begin));
			std::sort(creations.begin(), creations.end());
			creation = creations[creations.size() / 2];
		} else {
			std::uniform_int_distribution<int> delay(0, (int)creation);
			std::this_thread::sleep_until(begin + std::chrono::microseconds(delay(random)));
			kill(r.pid, SIGKILL);
			Result result = r.finish();
			creationKills += result.out.empty();
		}
		for (const auto &entry : TABLE_FILES)
			if (creating.exists("data/" + entry.first)) {
				EXPECT_EQ(creating.read("data/" + entry.first).size(), entry.second) << entry.first;
			}
		bool left = false;
		for (const std::string &name : creating.list("data"))
			left = left || (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0);
		leftovers += left;
	}
	EXPECT_EQ(launchRun(creating, REGISTER, body(game(0, 10, "after"))).out, textHeader() + "ok\n");
	EXPECT_EQ(tableProblems(creating), "") << "files left under a temporary name are not taken up again";
	if (haveTool()) {
		EXPECT_EQ(toolCheck(creating), "ok\n");
	}
	std::cout << "[ figures  ] " << creationRounds - calibration << " registrations creating the tables, killed within "
		  << (int)creation << " us of their start: " << creationKills << " killed before they answered, "
		  << leftovers << " rounds ended with a table under its temporary name" << std::endl;
}

// --- stdio calls that fail ------------------------------------------------

// A request from a data directory that setup lays out, its answers (the
// normal one comes from a run without failures) and what the data directory
// may hold after it.
struct InjectScenario {
	const char *label;
	std::function<void(const Site &)> setup;
	std::vector<std::string> args;
	std::string input;
	bool html;
	std::vector<std::string> messages;
	std::function<State(const Site &, bool complete, const Clock &, const Clock &)> state;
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
	std::vector<std::pair<const char *, bool>> effects = { { "theBest.ini", present[0] },
							       { "bestToday.ini", present[1] },
							       { "lastWinner.ini", present[2] } };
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
	std::mutex lock;
	size_t nextTask = 0;
	auto worker = [&]() {
		for (;;) {
			Task task;
			{
				std::lock_guard<std::mutex> guard(lock);
				if (nextTask == tasks.size())
					return;
				task = tasks[nextTask++];
			}
			Site site;
			installExe(site, FENNOR_DYNAMIC_EXE, "fennor-dynamic");
			std::string report = site.path("fault-report");
			const char *asan = getenv("ASAN_OPTIONS");
			Launch how;
			how.exe = "fennor-dynamic";
			how.env = { { "LD_PRELOAD", FAULTINJECT_LIBRARY },
				    { "ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0" },
				    { "FAULT_CALL", task.call },
				    { "FAULT_MODE", task.mode },
				    { "FAULT_REPORT", report } };
			// The normal answer, from the same start.
			clearData(site);
			scenario.setup(site);
			Launch clean = how;
			clean.env.erase("FAULT_CALL");
			std::string normal = launchRun(site, scenario.args, scenario.input, clean).out;
			std::vector<std::string> complaints;
			long n = 1;
			for (;; n++) {
				clearData(site);
				scenario.setup(site);
				fs::remove(report);
				how.env["FAULT_N"] = std::to_string(n);
				Clock before = localNow();
				Result result = launchRun(site, scenario.args, scenario.input, how);
				Clock after = localNow();
				bool reached = fs::exists(report);
				std::string label = std::string(scenario.label) + ", " + task.call + " " + task.mode + " N=" + std::to_string(n) + ": ";
				Answer answer = judge(result.out, scenario.html, normal, scenario.messages);
				if (result.status != 0)
					complaints.push_back(label + "exit status " + std::to_string(result.status) + " " + result.err);
				if (!answer.allowed || (!reached && !answer.normal))
					complaints.push_back(label + "answer " + printable(result.out));
				State state = scenario.state(site, answer.normal, before, after);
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
		}
	};
	std::vector<std::thread> threads;
	unsigned count = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
	for (unsigned i = 0; i < count; i++)
		threads.emplace_back(worker);
	for (std::thread &t : threads)
		t.join();
}

TEST(FailingCalls, EveryFailureEndsInTheStepsErrorAndLeavesOnlyWhatItMay)
{
	if (isWindows())
		GTEST_SKIP() << "calls are made to fail in the dynamically linked POSIX build";
	Clock now = localNow();
	Clock lastYear = now;
	lastYear.year--;

	// Existing tables: slot 2 of both best tables beaten by the new game, a
	// stale today slot, and the ring of level 2 about to wrap.
	Form holder = dated(game(2, 500, "holder"), now), stale = dated(game(5, 9, "stale"), lastYear);
	std::vector<Form> bestForms(8, emptyAt(now)), todayForms(8, emptyAt(now));
	bestForms[2] = holder;
	todayForms[2] = holder;
	todayForms[5] = stale;
	std::string listFile = std::string("\3\12\x63\0", 4);
	for (int k = 0; k < 400; k++)
		listFile += encode(k == 200 ? dated(game(6, 77, "oldest"), lastYear) : emptyAt(now));
	const std::string bestFile = table(bestForms), todayFile = table(todayForms);
	auto withTables = [=](const Site &site) {
		site.write("data/theBest.ini", bestFile);
		site.write("data/bestToday.ini", todayFile);
		site.write("data/lastWinner.ini", listFile);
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
		join({ TABLE_MESSAGES, { "I/O error in regist function: fread.", WRONG_CLIENT, SETTINGS_ERROR } });
	const std::vector<std::string> countMessages = join({ COUNTER_MESSAGES, { SETTINGS_ERROR } });
	const std::vector<std::string> pageMessages =
		join({ TABLE_MESSAGES, COUNTER_MESSAGES, PAGE_MESSAGES, { SETTINGS_ERROR } });

	const InjectScenario scenarios[] = {
		{ "first registration", [](const Site &) {}, REGISTER, body(fresh), false, registerMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after) {
			  return freshTables(site, &fresh, complete, before, after);
		  } },
		{ "registration into existing tables", withTables, REGISTER, body(beating), false, registerMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after) {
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
			  bool cleared = part(today, todayFile, 5 * FORM_SIZE, FORM_SIZE,
					      [&](const std::string &bytes) { return isEmptyStampedWithin(decode(bytes, 0), before, after); },
					      "the stale today slot");
			  bool a = part(best, bestFile, 2 * FORM_SIZE, FORM_SIZE, isBeating, "the all-time slot");
			  bool t = part(today, todayFile, 2 * FORM_SIZE, FORM_SIZE, isBeating, "the today slot");
			  bool r = part(list, listFile, 4 + 200 * FORM_SIZE, FORM_SIZE, isBeating, "the ring slot");
			  bool p = part(list, listFile, 2, 1, [](const std::string &bytes) { return bytes[0] == 0; }, "the position byte");
			  auto outside = [](const std::string &file, const std::string &old, std::vector<std::pair<size_t, size_t>> parts) {
				  std::string a = file, b = old;
				  for (const auto &x : parts)
					  a.replace(x.first, x.second, x.second, '\0'), b.replace(x.first, x.second, x.second, '\0');
				  return a == b;
			  };
			  if (!outside(best, bestFile, { { 2 * FORM_SIZE, FORM_SIZE } }) ||
			      !outside(today, todayFile, { { 2 * FORM_SIZE, FORM_SIZE }, { 5 * FORM_SIZE, FORM_SIZE } }) ||
			      !outside(list, listFile, { { 2, 1 }, { 4 + 200 * FORM_SIZE, FORM_SIZE } }))
				  s.problem += "bytes changed that the registration does not write; ";
			  s.problem += inOrder({ { "the cleared today slot", cleared }, { "the all-time record", a },
						 { "the today record", t }, { "the ring record", r }, { "the position byte", p } },
					       complete);
			  return s;
		  } },
		{ "first count", [](const Site &) {}, COUNT, "", false, countMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after) {
			  const Counting first = { 1, 1 };
			  return counterState(site, nullptr, &first, complete, before, after);
		  } },
		{ "count written back", [&](const Site &site) { site.write("data/counter.ini", oldCounter); }, COUNT, "",
		  false, countMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after) {
			  const Counting next = { 42, 8 };
			  return counterState(site, &oldCounter, &next, complete, before, after);
		  } },
		{ "page creating the counter and the tables",
		  [&](const Site &site) {
			  site.write("data/" + configName(), config({ "t0.html" }));
			  site.write("data/t0.html", freshTemplate);
		  },
		  PAGE, "", true, pageMessages,
		  [&](const Site &site, bool complete, const Clock &before, const Clock &after) {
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
		  [&](const Site &site, bool, const Clock &, const Clock &) {
			  State s;
			  const std::map<std::string, std::string> files = { { "counter.ini", oldCounter },
									     { "theBest.ini", shownBestFile },
									     { "bestToday.ini", shownBestFile },
									     { "lastWinner.ini", shownList } };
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

// --- Damaged files --------------------------------------------------------

// The lines of a text file as the program's line reader takes them: at most
// 4095 bytes each, up to and including a line feed, then up to a zero byte,
// one trailing line feed removed.
std::vector<std::string> readerLines(const std::string &text, size_t wanted)
{
	std::vector<std::string> out;
	size_t at = 0;
	while (out.size() < wanted && at < text.size()) {
		size_t end = std::min(text.size(), at + 4095);
		size_t feed = text.find('\n', at);
		if (feed != std::string::npos && feed < end)
			end = feed + 1;
		std::string line = text.substr(at, end - at).c_str();
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		out.push_back(line);
		at = end;
	}
	return out;
}

// A number read as atoi does, held to the 32-bit range.
long long toInt(const std::string &text)
{
	size_t i = 0;
	while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
		i++;
	bool negative = i < text.size() && text[i] == '-';
	if (i < text.size() && (text[i] == '-' || text[i] == '+'))
		i++;
	long long value = 0;
	for (; i < text.size() && isdigit((unsigned char)text[i]); i++)
		value = std::min(value * 10 + (text[i] - '0'), (long long)INT_MAX + 1);
	return negative ? -value : std::min(value, (long long)INT_MAX);
}

TEST(DamagedFiles, CounterLinesThatAreGarbageOrTooLong)
{
	Clock now = localNow();
	const std::string today = lines({ now.year, now.month, now.day });
	const struct {
		const char *label;
		std::string text;
	} cases[] = {
		{ "garbage lines", "abc\n-\n+\n x\n\n12abc\n\t7\n3 4\n" },
		{ "a line of 5000 digits", std::string(5000, '7') + "\n5\n" + today + "1\n2\n3\n" },
		{ "a line of 5000 letters", "9\n" + std::string(5000, 'x') + "\n" + today + "1\n2\n3\n" },
		{ "a line of 4095 digits", std::string(4095, '1') + "\n3\n" + today + "4\n5\n6\n" },
		{ "a line of 4094 digits", std::string(4094, '2') + "\n3\n" + today + "4\n5\n6\n" },
		{ "lines of 5000 blanks before the digits", std::string(5000, ' ') + "12\n" + std::string(5000, ' ') + "4\n" + today + "1\n" },
		{ "zero bytes and carriage returns", std::string("12\0" "99\n5\r\n", 9) + today + std::string("1\r\n2\n\0\n", 7) },
		{ "a last line of 5000 digits", "3\n1\n" + today + "4\n5\n" + std::string(5000, '8') },
		{ "numbers beyond 32 bits", "-99999999999\n99999999999\n" + today + "-1\n60\n-7\n" },
		{ "one line of 5000 digits alone", std::string(5000, '5') },
	};
	const std::string weekNames[7] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		std::vector<std::string> read = readerLines(c.text, 8);
		std::vector<long long> v;
		for (const std::string &line : read)
			v.push_back(toInt(line));
		bool enough = v.size() == 8;
		if (enough && (v[2] != now.year || v[3] != now.month || v[4] != now.day))
			v[1] = 0;

		// A page shows the values as read.
		Site site;
		site.write("data/counter.ini", c.text);
		std::string shown = page(site, "%Replace%C1|%Replace%C2|%Replace%C3|%Replace%C4|%Replace%C5|%Replace%C6|"
					       "%Replace%C7|%Replace%C8.");
		std::string expected;
		if (!enough) {
			expected = htmlError(CANNOT_READ);
		} else {
			char minute[32];
			snprintf(minute, sizeof minute, "%02d", (int)v[6]);
			expected = std::to_string(v[0]) + "|" + std::to_string(v[1]) + "|" + std::to_string(v[2] + 1900) + "|" +
				   std::to_string(v[3] + 1) + "|" + std::to_string(v[4]) + "|" + std::to_string(v[5]) + "|" + minute + "|";
			expected += v[7] >= 0 && v[7] <= 6 ? weekNames[v[7]] + "." : htmlError("Not a week day.");
		}
		EXPECT_EQ(shown, htmlHeader() + expected);
		EXPECT_EQ(site.read("data/counter.ini"), c.text);

		// A count writes the new values over the old text.
		Clock before = localNow();
		Result result = site.run(COUNT);
		Clock after = localNow();
		if (!enough) {
			EXPECT_EQ(result.out, textError(CANNOT_READ));
			EXPECT_EQ(site.read("data/counter.ini"), c.text);
			continue;
		}
		EXPECT_EQ(result.out, textHeader() + nl("ok\n"));
		long long total = std::min(v[0] + 1, (long long)INT_MAX), todays = std::min(v[1] + 1, (long long)INT_MAX);
		std::string file = site.read("data/counter.ini");
		EXPECT_TRUE(file == overlay(c.text, countedAt(total, todays, before)) ||
			    file == overlay(c.text, countedAt(total, todays, after)))
			<< printable(file);
	}
}

TEST(DamagedFiles, HugeConfigurationAndSettingsLines)
{
	const std::string huge(100000, 'h'), digits(100000, '9');
	const std::string normalPage = htmlHeader() + nl("/cgi-bin/fennor?data/ No games yet.\n");
	const std::string settings = Site::defaultSettings();
	std::string hugeFirst = config({ "t0.html" });
	hugeFirst.insert(0, huge);
	std::string hugeCount = config({ "t0.html" });
	hugeCount.replace(hugeCount.find("\n1\n"), 3, "\n" + digits + "\n");
	// The first line read in pieces: piece 17 stands where the template
	// count belongs, and holds no digits.
	const struct {
		const char *label;
		std::string settings, config, body;
	} cases[] = {
		{ "a location line of 100 KB", settings, hugeFirst, errorPage("File index out of range.") },
		{ "a template name of 100 KB", settings, config({ huge }), htmlHeader() + htmlError("Path too long.") },
		{ "a template count of 100 KB of digits", settings, hugeCount, htmlHeader() + htmlError("wrong Fennor.ini") },
		{ "an empty-list text of 100 KB", settings, config({ "t0.html" }, huge),
		  htmlHeader() + nl("/cgi-bin/fennor?data/ " + huge.substr(0, 4095) + "\n") },
		{ "a line of 100 KB after the last", settings, config({ "t0.html" }) + huge + "\n", normalPage },
		{ "a settings comment of 100 KB", "#" + huge + "\n" + settings, config({ "t0.html" }), normalPage },
		{ "a permitted directory of 100 KB besides", "data_dir=" + huge + "\n" + settings, config({ "t0.html" }), normalPage },
		{ "a settings line of 100 KB of no known name", huge + "=x\n" + settings, config({ "t0.html" }),
		  htmlHeader() + htmlError(SETTINGS_ERROR) },
	};
	for (const auto &c : cases) {
		Site site(c.settings);
		site.write("data/" + configName(), c.config);
		site.write("data/t0.html", "%Replace%A %Replace%B31");
		EXPECT_EQ(site.run(PAGE).out, c.body) << c.label;
	}
}

struct TableDamage {
	const char *label;
	std::map<std::string, std::string> files;
	std::vector<Form> games;            // registered one after the other
	std::vector<std::string> answers;   // each registration's message, "" for "ok"
	std::string pageTemplate, pageBody; // a page before the registrations
	std::map<std::string, size_t> sizes; // the files' sizes afterwards
	std::function<void(const std::string &list)> after;
};

TEST(DamagedFiles, ShortTablesAndCorruptPositionBytes)
{
	Clock now = localNow();
	std::string empty = encode(emptyAt(now));
	auto slots = [&](int n) {
		std::string out;
		for (int k = 0; k < n; k++)
			out += empty;
		return out;
	};
	const std::string best = slots(8), list = std::string(4, '\0') + slots(400);
	std::string positions = std::string("\x64\xc7\xff\x63", 4) + slots(400);
	const std::string readError = "<br>Error!<br>\n" + READ_ERROR + "\n";
	const TableDamage cases[] = {
		{ "an all-time table of 0 bytes",
		  { { "theBest.ini", "" }, { "bestToday.ini", best }, { "lastWinner.ini", list } },
		  { game(3, 10, "a") }, { READ_RECORD }, "[%Replace%B143]", "[" + readError,
		  { { "theBest.ini", 0 } }, nullptr },
		{ "an all-time table one byte short",
		  { { "theBest.ini", best.substr(0, best.size() - 1) }, { "bestToday.ini", best }, { "lastWinner.ini", list } },
		  { game(7, 10, "a"), game(6, 10, "b") }, { READ_RECORD, "" }, "[%Replace%B173][%Replace%B183]", "[/][" + readError,
		  { { "theBest.ini", best.size() - 1 }, { "lastWinner.ini", LIST_SIZE } }, nullptr },
		{ "a today table cut inside slot 3",
		  { { "theBest.ini", best }, { "bestToday.ini", best.substr(0, 3 * FORM_SIZE + 355) }, { "lastWinner.ini", list } },
		  { game(0, 10, "a") }, { READ_RECORD }, "[%Replace%B313]", "[<br>Error!<br>\n" + READ_RECORD + "\n",
		  { { "bestToday.ini", 3 * FORM_SIZE + 355 } }, nullptr },
		{ "a list of 0 bytes",
		  { { "theBest.ini", best }, { "bestToday.ini", best }, { "lastWinner.ini", "" } },
		  { game(1, 10, "a") }, { "I/O error in regist function: fread." }, "[%Replace%B32-]", "[" + readError,
		  { { "lastWinner.ini", 0 } }, nullptr },
		{ "a list cut inside its position bytes",
		  { { "theBest.ini", best }, { "bestToday.ini", best }, { "lastWinner.ini", std::string("\1\0", 2) } },
		  { game(0, 10, "a") }, { "I/O error in regist function: fread." }, "[%Replace%B34-]", "[" + readError,
		  { { "lastWinner.ini", 2 } }, nullptr },
		{ "a list cut inside the ring of level 2",
		  { { "theBest.ini", best }, { "bestToday.ini", best },
		    { "lastWinner.ini", std::string("\0\0\x3c\0", 4) + slots(250) + empty.substr(0, 7) } },
		  { game(2, 10, "a") }, { "" }, "[%Replace%B31-][%Replace%B33-]", "[No games yet.\n][" + readError,
		  { { "lastWinner.ini", 4 + 262 * FORM_SIZE } }, nullptr },
		{ "position bytes 100, 199, 255 and 99",
		  { { "theBest.ini", best }, { "bestToday.ini", best }, { "lastWinner.ini", positions } },
		  { game(0, 10, "a"), game(1, 10, "b"), game(2, 10, "c"), game(3, 10, "d") }, { "", "", "", "" },
		  "[%Replace%B34-][%Replace%B33-]", "[No games yet.\n][<br>Error!<br>\nFile error, the current point corrupted\n",
		  { { "lastWinner.ini", LIST_SIZE } },
		  // Each comes back into range at the next registration of its
		  // level, which writes its slot there.
		  [](const std::string &list) {
			  EXPECT_EQ(list.substr(0, 4), std::string("\x01\x00\x38\x00", 4));
			  const int written[4] = { 1, 100, 256, 300 };
			  for (int level = 0; level < 4; level++)
				  EXPECT_EQ(slot(list, 4, written[level]).name.c_str(), std::string(1, (char)('a' + level)));
		  } },
	};
	for (const TableDamage &c : cases) {
		SCOPED_TRACE(c.label);
		Site site;
		for (const auto &f : c.files)
			site.write("data/" + f.first, f.second);
		EXPECT_EQ(page(site, c.pageTemplate), htmlHeader() + nl(c.pageBody));
		for (const auto &f : c.files)
			EXPECT_EQ(site.read("data/" + f.first), f.second) << "a page changed " << f.first;
		for (size_t i = 0; i < c.games.size(); i++) {
			Result result = site.run(REGISTER, body(c.games[i]));
			EXPECT_EQ(result.out, c.answers[i].empty() ? textHeader() + nl("ok\n") : textError(c.answers[i]))
				<< c.games[i].name;
		}
		for (const auto &s : c.sizes)
			EXPECT_EQ(site.read("data/" + s.first).size(), s.second) << s.first << " was repaired or cut";
		if (c.after)
			c.after(site.read("data/lastWinner.ini"));
		if (haveTool() && c.after) {
			EXPECT_EQ(toolCheck(site), "ok\n");
		}
	}

}

} // namespace
