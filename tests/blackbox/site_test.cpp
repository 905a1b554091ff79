// The sample sites render in both builds, against an empty and a filled
// data directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "pages.h"
#include "requests.h"

namespace {

namespace fs = std::filesystem;

// Installs the sample site of edition into the data directory, its
// configuration under the name the build under test reads.
void install(const Site &site, const std::string &edition)
{
	fs::path from = fs::path(FENNOR_SOURCE_DIR) / "site" / edition;
	for (const auto &entry : fs::directory_iterator(from)) {
		if (!entry.is_regular_file())
			continue;
		std::string name = entry.path().filename().string();
		if (name.size() > 4 && name.substr(name.size() - 4) == ".ini")
			name = configName();
		fs::copy_file(entry.path(), site.path("data/" + name));
	}
}

void expectRenders(const Site &site, const std::string &label, const std::vector<std::string> &shown)
{
	for (const char *index : { "0", "1" }) {
		Result result = site.run({ "data/", index });
		EXPECT_EQ(result.out.rfind(htmlHeader(), 0), 0u) << label << index;
		EXPECT_EQ(result.out.find("Error!"), std::string::npos) << label << index;
		EXPECT_NE(result.out.find("</html>"), std::string::npos) << label << index;
		EXPECT_EQ(result.out.find("%Replace%"), std::string::npos) << label << index;
		for (const std::string &text : shown)
			EXPECT_NE(result.out.find(text), std::string::npos) << label << index << " " << text;
	}
}

TEST(SampleSites, RenderEmptyAndFilled)
{
	for (const char *edition : { "english", "chinese" }) {
		Site site;
		install(site, edition);
		expectRenders(site, std::string(edition) + " empty ", {});

		for (int i = 0; i < 12; i++) {
			Form f;
			f.levelTag = i % 8;
			f.score = 40 + i;
			f.name = "Player&" + std::to_string(i);
			f.message = "Good <game>\nagain";
			ASSERT_EQ(site.run(REGISTER, body(f)).out, textHeader() + nl("ok\n"));
			ASSERT_EQ(site.run(COUNT).out, textHeader() + nl("ok\n"));
		}
		// Every level's games are on the full page; today's best on both.
		expectRenders(site, std::string(edition) + " filled ", { "Player&amp;7", "Good &lt;game&gt;" });
		Result full = site.run({ "data/", "0" });
		for (int i = 0; i < 12; i++)
			EXPECT_NE(full.out.find("Player&amp;" + std::to_string(i) + "<"), std::string::npos) << edition << i;
	}
}

} // namespace
