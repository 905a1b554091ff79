// Load: many processes registering games and counting plays at once on one
// data directory. Afterwards every game is accounted for in the rings and
// their position bytes and in both best tables, and every play is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "records.h"
#include "requests.h"
#include "site.h"

namespace {

struct Game {
	int worker, index;
	Form form;
};

std::string gameName(int worker, int index)
{
	return "w" + std::to_string(worker) + "g" + std::to_string(index);
}

// Runs job(worker) in a forked process for each worker, all at once; each
// returns its complaints, which come back through a file. Returns them all;
// restarts counts the processes that wine had to start again.
std::vector<std::string> inWorkers(const Site &site, int workers, const std::function<std::string(int)> &job,
				   int &restarts)
{
	std::vector<pid_t> pids;
	for (int w = 0; w < workers; w++) {
		pid_t pid = fork();
		if (pid < 0)
			throw std::runtime_error("fork failed");
		if (pid == 0) {
			std::string complaints;
			try {
				complaints = job(w);
			} catch (const std::exception &e) {
				complaints = std::string("worker threw: ") + e.what();
			}
			std::ofstream(site.path("worker-" + std::to_string(w) + ".restarts")) << wineRestarts;
			std::ofstream(site.path("worker-" + std::to_string(w) + ".log"), std::ios::binary) << complaints;
			_exit(0);
		}
		pids.push_back(pid);
	}
	std::vector<std::string> complaints;
	restarts = 0;
	for (size_t w = 0; w < pids.size(); w++) {
		int status = 0;
		while (waitpid(pids[w], &status, 0) < 0 && errno == EINTR)
			;
		std::string log = site.read("worker-" + std::to_string(w) + ".log");
		if (!WIFEXITED(status) || log == "<missing>")
			complaints.push_back("worker " + std::to_string(w) + " did not finish");
		else if (!log.empty())
			complaints.push_back(log);
		site.remove("worker-" + std::to_string(w) + ".log");
		restarts += atoi(site.read("worker-" + std::to_string(w) + ".restarts").c_str());
		site.remove("worker-" + std::to_string(w) + ".restarts");
	}
	return complaints;
}

// Runs one request in a worker and describes an answer other than "ok".
std::string expectOk(const Site &site, const std::vector<std::string> &args, const std::string &input,
		     const std::string &what)
{
	Result result = site.run(args, input);
	if (result.out == textHeader() + nl("ok\n") && result.status == 0 &&
	    result.err.find("Sanitizer") == std::string::npos && result.err.find("runtime error") == std::string::npos)
		return "";
	return what + ": status " + std::to_string(result.status) + ", answer [" + result.out + "] " + result.err + "\n";
}

TEST(Load, ParallelRegistrationsAndCountsAreAllAccountedFor)
{
	// The Windows build runs under wine, where each process costs far more.
	const int workers = isWindows() ? 16 : 64;
	const int gamesEach = 50, countsEach = 100;
	const int total = workers * gamesEach;

	// Levels 1 to 3 get fewer games than a ring holds, so that each ring
	// must hold exactly its games; level 0 gets the rest and wraps many
	// times. Scores are distinct, so each best slot has one rightful
	// holder.
	std::mt19937 random(20240611);
	std::vector<int> order(total), scores(total);
	for (int i = 0; i < total; i++)
		order[i] = i;
	std::shuffle(order.begin(), order.end(), random);
	const int levelGames[4] = { total - 97 - 98 - 99, 97, 98, 99 };
	std::vector<int> levelOf(total);
	for (int i = 0, level = 1, used = 0; i < total; i++) {
		if (level < 4 && used == levelGames[level]) {
			level++;
			used = 0;
		}
		levelOf[order[i]] = level < 4 ? level : 0;
		used++;
	}
	for (int i = 0; i < total; i++)
		scores[i] = 1000 + i;
	std::shuffle(scores.begin(), scores.end(), random);
	std::vector<Game> games;
	for (int w = 0; w < workers; w++)
		for (int k = 0; k < gamesEach; k++) {
			int i = w * gamesEach + k;
			Form f;
			f.levelTag = levelOf[i] | (int)(random() % 2) << 2;
			f.score = scores[i];
			f.name = gameName(w, k);
			f.message = "message of " + f.name;
			games.push_back({ w, k, f });
		}

	Site site;
	int restarts = 0;
	Clock before = localNow();
	auto start = std::chrono::steady_clock::now();
	std::vector<std::string> complaints = inWorkers(site, 2 * workers, [&](int w) {
		std::string complaints;
		if (w < workers) {
			for (int k = 0; k < gamesEach; k++)
				complaints += expectOk(site, REGISTER, body(games[w * gamesEach + k].form), gameName(w, k));
		} else {
			for (int k = 0; k < countsEach; k++)
				complaints += expectOk(site, COUNT, "", "count " + std::to_string(w) + "/" + std::to_string(k));
		}
		return complaints;
	}, restarts);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	Clock after = localNow();
	RecordProperty("seconds", std::to_string(seconds));
	std::cout << "[ figures  ] " << workers << " processes registering " << gamesEach << " games each and " << workers
		  << " counting " << countsEach << " times each: " << seconds << " s";
	if (isWindows())
		std::cout << ", " << restarts << " processes that wine could not set up started again";
	std::cout << std::endl;
	for (const std::string &c : complaints)
		ADD_FAILURE() << c;
	ASSERT_TRUE(complaints.empty());

	std::string list = site.read("data/lastWinner.ini");
	ASSERT_EQ(list.size(), (size_t)LIST_SIZE);
	std::map<std::string, const Game *> byName;
	for (const Game &g : games)
		byName[g.form.name] = &g;
	for (int level = 0; level < 4; level++) {
		SCOPED_TRACE("level " + std::to_string(level));
		int position = (unsigned char)list[level];
		EXPECT_EQ(position, levelGames[level] % 100);
		// The ring from its oldest record to its newest.
		std::vector<const Game *> ring;
		int held = std::min(levelGames[level], 100);
		for (int i = held - 1; i >= 0; i--) {
			Form stored = slot(list, 4, level * 100 + (position - i + 100) % 100);
			auto it = byName.find(stored.name.c_str());
			if (it == byName.end()) {
				ADD_FAILURE() << "ring position " << (position - i + 100) % 100 << " holds " << stored.name.c_str();
				continue;
			}
			const Game *g = it->second;
			EXPECT_TRUE(stampedWithin(stored, before, after)) << stored.name.c_str();
			EXPECT_EQ(encode(stored), encode(stampedLike(g->form, stored))) << stored.name.c_str();
			EXPECT_EQ(g->form.levelTag & 3, level) << stored.name.c_str();
			ring.push_back(g);
		}
		// Slots the ring has not reached yet are still empty.
		for (int i = held; i < 100; i++)
			EXPECT_EQ(slot(list, 4, level * 100 + (position - i + 100) % 100).levelTag, 255);
		std::set<const Game *> distinct(ring.begin(), ring.end());
		EXPECT_EQ(distinct.size(), ring.size()) << "a game stands twice in the ring";
		if (levelGames[level] <= 100) {
			EXPECT_EQ((int)distinct.size(), levelGames[level]);
			continue;
		}
		// A wrapped ring holds the newest games. Each worker registers its
		// games one after the other, so of each worker's games of this
		// level the ring holds the last ones, oldest first.
		std::map<int, std::vector<int>> sentBy, heldBy;
		for (const Game &g : games)
			if ((g.form.levelTag & 3) == level)
				sentBy[g.worker].push_back(g.index);
		for (const Game *g : ring)
			heldBy[g->worker].push_back(g->index);
		for (const auto &entry : heldBy) {
			const std::vector<int> &sent = sentBy[entry.first], &kept = entry.second;
			ASSERT_LE(kept.size(), sent.size());
			EXPECT_TRUE(std::equal(kept.begin(), kept.end(), sent.end() - (long)kept.size()))
				<< "worker " << entry.first << " has games in the ring that are not its last ones";
		}
	}

	// The best tables hold the lowest score sent for each levelTag.
	bool sameDay = before.year == after.year && before.month == after.month && before.day == after.day;
	for (const char *table : { "data/theBest.ini", "data/bestToday.ini" }) {
		if (std::string(table) == "data/bestToday.ini" && !sameDay)
			continue;
		std::string file = site.read(table);
		ASSERT_EQ(file.size(), (size_t)TABLE_SIZE) << table;
		for (int k = 0; k < 8; k++) {
			const Game *best = nullptr;
			for (const Game &g : games)
				if (g.form.levelTag == k && (best == nullptr || g.form.score < best->form.score))
					best = &g;
			Form stored = slot(file, 0, k);
			if (best == nullptr) {
				EXPECT_EQ(stored.levelTag, 255) << table << " " << k;
			} else {
				EXPECT_EQ(stored.name.c_str(), best->form.name) << table << " slot " << k;
			}
		}
	}

	// Every play counted, all of them today unless midnight came between.
	std::string counter = site.read("data/counter.ini");
	const std::string counts = std::to_string(workers * countsEach) + "\n";
	if (sameDay) {
		EXPECT_EQ(counter.substr(0, 2 * counts.size()), counts + counts);
	} else {
		EXPECT_EQ(counter.substr(0, counts.size()), counts);
	}
	if (haveTool()) {
		EXPECT_EQ(toolCheck(site), "ok\n");
	}
}

} // namespace
