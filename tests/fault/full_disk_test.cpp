// A full disk: a request whose data directory has no room left, or whose
// writes are cut short by a file size limit, ends in a clean error report
// with a message of the failing step, leaves only what that step may leave,
// and the next request works once there is room again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "aftermath.h"
#include "pages.h"
#include "requests.h"

namespace {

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
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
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
	const std::vector<std::string> registerMessages = join({ TABLE_MESSAGES, { oracle::TABLE_FREAD } });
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
		Result reference = site.run(c.args, c.input);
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
			Result result = site.run(c.args, c.input, room.how);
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
			Result next = site.run(c.args, c.input);
			if (counterInPart && !createdInPart) {
				EXPECT_TRUE(next.out == reference.out || next.out == textError(oracle::CANNOT_READ)) << printable(next.out);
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

// A page larger than the memory the program holds a response in streams
// from the release of the lock on and needs no temporary file: with no room
// for one the page is whole all the same, the data files stay as they
// were, no file is left, and the next page is whole. No room: a small tmpfs
// as TMPDIR (as root), or a file size limit that the data files stay under.
TEST(FullDisk, APageWithNoRoomForATemporaryFileIsAnsweredWhole)
{
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
	if (isWindows())
		GTEST_SKIP() << "the Windows build's temporary folder is wine's own";
	Site site;
	site.write("data/" + configName(), config({ "t0.html" }));
	std::string big = "[%Replace%C1][%Replace%B113][%Replace%B31]\n";
	while (big.size() < 4000000)
		big += "<p>a line of a large page, long enough to make it a few megabytes</p>\n";
	site.write("data/t0.html", big);
	Result reference = site.run(PAGE);
	ASSERT_EQ(reference.status, 0);
	ASSERT_GT(reference.out.size(), big.size());
	ASSERT_EQ(reference.out.find("Error!"), std::string::npos);
	const char *const files[] = { "data/counter.ini", "data/theBest.ini", "data/bestToday.ini", "data/lastWinner.ini" };
	std::vector<std::string> before;
	for (const char *file : files)
		before.push_back(site.read(file));

	std::string spillDir = site.path("spill");
	mkdir(spillDir.c_str(), 0700);
	bool mounted = geteuid() == 0 && mount("tmpfs", spillDir.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
	for (bool tmpfs : { true, false }) {
		if (tmpfs && !mounted)
			continue;
		SCOPED_TRACE(tmpfs ? "a 1 MB tmpfs as TMPDIR" : "files limited to 2 MB");
		Launch how;
		how.env["TMPDIR"] = spillDir;
		if (!tmpfs)
			how.fileSizeLimit = 2000000;
		Result result = site.run(PAGE, "", how);
		EXPECT_EQ(result.status, 0);
		// The page streams after the release: no byte of it waits in a file.
		EXPECT_TRUE(result.out == reference.out) << "the page with no room for a temporary file";
		EXPECT_EQ(result.out.find(oracle::RESPONSE_NO_ROOM), std::string::npos);
		for (size_t k = 0; k < before.size(); k++)
			EXPECT_EQ(site.read(files[k]), before[k]) << files[k];
		EXPECT_EQ(site.list("spill"), std::vector<std::string>()) << "the temporary file was left";
		EXPECT_TRUE(site.run(PAGE).out == reference.out) << "the page after it";
	}
	if (mounted)
		umount2(spillDir.c_str(), MNT_DETACH);
}

} // namespace
