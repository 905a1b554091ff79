// Processes killed at random moments, while they register and count or while
// they create the tables: nothing stays locked, and the data files hold only
// what a kill may leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "aftermath.h"
#include "requests.h"

namespace {

TEST(Kill, RandomKillsLeaveNothingLockedAndOnlyWhatAKillMayLeave)
{
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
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
		site.run({ "data/", "function_isbest", "1", "2", "3" }, "");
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
			running.push_back(site.start(REGISTER, body(f)));
		}
		running.push_back(site.start(COUNT, ""));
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
		Running r = site.start(request.first, request.second);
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
		Running r = creating.start(REGISTER, body(game(round % 8, 10, "c")));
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
	EXPECT_EQ(creating.run(REGISTER, body(game(0, 10, "after"))).out, textHeader() + "ok\n");
	EXPECT_EQ(tableProblems(creating), "") << "files left under a temporary name are not taken up again";
	if (haveTool()) {
		EXPECT_EQ(toolCheck(creating), "ok\n");
	}
	std::cout << "[ figures  ] " << creationRounds - calibration << " registrations creating the tables, killed within "
		  << (int)creation << " us of their start: " << creationKills << " killed before they answered, "
		  << leftovers << " rounds ended with a table under its temporary name" << std::endl;
}

} // namespace
