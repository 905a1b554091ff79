// doctor's words for the formats' verdicts: every kind that is not valid has
// its explanation, so that a rule cannot be added to a format without one.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "explain.h"

namespace {

TEST(Explain, EverySettingsVerdictHasItsWords)
{
	EXPECT_EQ(settingsVerdictWords(SETTINGS_VALID), "");
	for (int verdict = SETTINGS_VALID + 1; verdict < SETTINGS_VERDICTS; verdict++)
		EXPECT_NE(settingsVerdictWords((SettingsVerdict)verdict), "") << "settings verdict " << verdict;
}

TEST(Explain, EveryConfigurationVerdictHasItsWords)
{
	EXPECT_EQ(configVerdictWords(CONFIG_VALID), "");
	for (int verdict = CONFIG_VALID + 1; verdict < CONFIG_VERDICTS; verdict++)
		EXPECT_NE(configVerdictWords((ConfigVerdict)verdict), "") << "configuration verdict " << verdict;
}

TEST(Explain, EveryAliasVerdictHasItsWords)
{
	EXPECT_EQ(aliasVerdictWords(ALIAS_VALID), "");
	for (int verdict = ALIAS_VALID + 1; verdict < ALIAS_VERDICTS; verdict++)
		EXPECT_NE(aliasVerdictWords((AliasVerdict)verdict), "") << "alias verdict " << verdict;
}

// Two verdicts of one format never share their words: each says its own
// reason.
TEST(Explain, EachVerdictHasWordsOfItsOwn)
{
	std::set<std::string> seen;
	for (int verdict = SETTINGS_VALID + 1; verdict < SETTINGS_VERDICTS; verdict++)
		EXPECT_TRUE(seen.insert(settingsVerdictWords((SettingsVerdict)verdict)).second) << verdict;
	for (int verdict = CONFIG_VALID + 1; verdict < CONFIG_VERDICTS; verdict++)
		EXPECT_TRUE(seen.insert(configVerdictWords((ConfigVerdict)verdict)).second) << verdict;
	for (int verdict = ALIAS_VALID + 1; verdict < ALIAS_VERDICTS; verdict++)
		EXPECT_TRUE(seen.insert(aliasVerdictWords((AliasVerdict)verdict)).second) << verdict;
}

} // namespace
