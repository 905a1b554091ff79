// A link planted under a new file's name in the moment between the removal
// of a stale new file and the creation of the next (the interposer plants
// it right after the removal): the creation refuses it with the step's
// message, nothing is written through it, and no data file appears.
#include <gtest/gtest.h>

#include <filesystem>

#include "oracle.h"
#include "records.h"
#include "requests.h"
#include "site.h"

namespace {

TEST(PlantedLink, OneMadeBetweenTheRemovalAndTheCreationOfANewFileIsNotFollowed)
{
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
	if (isWindows())
		GTEST_SKIP() << "the interposer loads into the POSIX build";
	for (bool count : { false, true })
		for (bool dangling : { false, true }) {
			SCOPED_TRACE(std::string(count ? "the counter" : "the tables") +
				     (dangling ? ", a dangling link" : ", a link to a file"));
			Site site;
			site.install(dynamicBuild(), "fennor-dynamic");
			site.write("victim", "the victim's bytes\n");
			Launch how = interposed({ { "PLANT_LINK", site.path(dangling ? "made" : "victim") } });
			Result result = count ? site.run(COUNT, "", how) : site.run(REGISTER, body(game(1, 10, "Ann")), how);
			EXPECT_EQ(result.out, textError(count ? oracle::COUNTER_OPEN : oracle::TABLE_CREATE));
			EXPECT_EQ(site.read("victim"), "the victim's bytes\n");
			EXPECT_FALSE(site.exists("made"));
			for (const char *name : { "theBest.ini", "counter.ini" })
				EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(site.path("data/") + name)))
					<< name;
		}
}

} // namespace
