// The sample sites render in both builds, against an empty and a filled
// data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

// Lines 2 to 9 of the sample configuration of edition: the four level names,
// the two tag names and the two tag images.
std::vector<std::string> sampleNames(const std::string &edition)
{
	fs::path from = fs::path(FENNOR_SOURCE_DIR) / "site" / edition / (edition == "english" ? "eFennor.ini" : "Fennor.ini");
	std::ifstream file(from, std::ios::binary);
	std::vector<std::string> lines;
	for (std::string line; std::getline(file, line) && lines.size() < 9;)
		lines.push_back(line);
	return std::vector<std::string>(lines.begin() + 1, lines.end());
}

// Every row of the best tables carries its level and tag from the template,
// filled or not, and the line of the last counted play is marked with its
// year, which the templates' style hides while it is 1900 (never counted).
void expectRowsAndLastPlay(const Site &site, const std::string &edition, const std::string &year)
{
	std::vector<std::string> names = sampleNames(edition);
	for (const char *index : { "0", "1" }) {
		Result result = site.run({ "data/", index });
		std::string label = edition + " " + index + " " + year;
		EXPECT_EQ(result.out.find("<th scope=\"row\">/</th>"), std::string::npos) << label;
		EXPECT_EQ(result.out.find("<td class=\"tag\">/</td>"), std::string::npos) << label;
		for (int level = 0; level < 4; level++)
			EXPECT_NE(result.out.find("<th scope=\"row\">" + names[level] + "</th>"), std::string::npos) << label;
		for (int tag = 0; tag < 2; tag++)
			EXPECT_NE(result.out.find("<td class=\"tag\"><img src=\"" + names[6 + tag] + "\" alt=\"" + names[4 + tag] +
						  "\"></td>"),
				  std::string::npos)
				<< label << " tag " << tag;
		EXPECT_NE(result.out.find("<p class=\"last y" + year + "\"><span class=\"when\">"), std::string::npos) << label;
		EXPECT_NE(result.out.find(".last.y1900 .when{display:none}"), std::string::npos) << label;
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
		expectRowsAndLastPlay(site, edition, "1900");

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
		expectRowsAndLastPlay(site, edition, std::to_string(localNow().year + 1900));
		Result full = site.run({ "data/", "0" });
		for (int i = 0; i < 12; i++)
			EXPECT_NE(full.out.find("Player&amp;" + std::to_string(i) + "<"), std::string::npos) << edition << i;
	}
}

} // namespace
