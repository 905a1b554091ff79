// Fuzz target: reading the site configuration. The input is the
// configuration file of the data directory; readIni loads it as a page
// request would. A configuration the reference model accepts must load and
// its lookups must answer the texts of its lines; one it refuses must end
// the request with the model's message. Afterwards the level lookup must
// refuse a level outside 0 to 3. The rules of the format in the leaf
// (configFormat), which the tool reads configurations with, must give the
// same verdict and the same texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "configFormat.h"
#include "edition/edition.h"
#include "harness.h"
#include "siteConfig.h"
#include "model.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::setUp();
	return 0;
}

static void same(const char *actual, const std::string &expected, const char *what)
{
	FUZZ_EXPECT(actual != nullptr && actual == expected, what,
		     "expected \"" + expected + "\", got \"" + (actual ? actual : "(null)") + "\"");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string file((const char *)data, size);
	fuzz::writeFile(fuzz::dataPath(configFileName), file);
	model::Config config = model::readConfig(file);

	bool loaded = false;
	fuzz::Outcome outcome = fuzz::runRequest({ "fennor", fuzz::DATA_DIR }, [&] {
		readIni();
		loaded = true;
		for (int i = 0; i < 4; i++)
			same(getLevel(i), config.levels[i], "level name differs from its configuration line");
		same(getTagName(0), config.tagNames[0], "name of tag 0 differs from its configuration line");
		same(getTagName(1), config.tagNames[1], "name of tag 1 differs from its configuration line");
		same(getTagName(63), config.tagNames[1], "name of tag 63 differs from the line of tag 1");
		same(getTagImage(0), config.tagImages[0], "image of tag 0 differs from its configuration line");
		same(getTagImage(1), config.tagImages[1], "image of tag 1 differs from its configuration line");
		same(getTagImage(63), config.tagImages[1], "image of tag 63 differs from the line of tag 1");
		for (int i = 0; i < 7; i++)
			same(getWeekDay(i), config.weekDays[i], "weekday name differs from its configuration line");
		getLevel(4);
	});

	ConfigText rules = readConfigText(file.data(), file.size());
	if (config.ok) {
		FUZZ_EXPECT(rules.verdict == CONFIG_VALID || rules.verdict == CONFIG_LONG_LINE,
			     "the format's rules refuse a configuration the program takes", std::to_string(rules.verdict));
		FUZZ_EXPECT(configTemplateNames(rules) == config.templates,
			     "the format's rules read other template names", "");
		FUZZ_EXPECT(!rules.lines.empty() && rules.lines.back().text == config.empty &&
				     rules.lines.front().text == config.location,
			     "the format's rules read another location or empty-list text", "");
	} else {
		ConfigVerdict expected = config.error == oracle::WRONG_CONFIG ? CONFIG_BAD_COUNT : CONFIG_CUT_SHORT;
		FUZZ_EXPECT(rules.verdict == expected, "the format's rules give another verdict than the program",
			     "expected " + std::to_string(expected) + ", got " + std::to_string(rules.verdict));
	}
	if (config.ok) {
		FUZZ_EXPECT(loaded, "a valid configuration was refused", outcome.output);
		FUZZ_EXPECT(outcome.ended && outcome.output == oracle::textError(oracle::PARSE_ERROR),
			     "level 4 was not refused with the parse error", outcome.output);
	} else {
		FUZZ_EXPECT(!loaded, "an invalid configuration was loaded", config.error);
		FUZZ_EXPECT(outcome.ended && outcome.output == oracle::textError(config.error),
			     "the configuration was refused with another message",
			     "expected " + config.error + ", got " + outcome.output);
	}
	return 0;
}
