// The grammar of a template's aliases: every valid code with what it reads
// as, and invalid ones with the reason they are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aliasGrammar.h"

namespace {

// What the text behind a marker reads as. A "|" in text is where the piece
// ends: the characters behind it lie beyond the piece and must not be read.
struct AliasCase {
	std::string text;
	AliasVerdict verdict;
	AliasLetter letter;
	size_t consumed;
	BestKind kind = BEST_NOTHING;
	int slot = 0;
	int level = 0;
	BestField field = FIELD_MESSAGE;
	CounterValue counter = COUNT_TOTAL;
};

std::ostream &operator<<(std::ostream &out, const AliasCase &c)
{
	out << '"';
	for (char ch : c.text)
		if (ch == '\n')
			out << "\\n";
		else if (ch == '\r')
			out << "\\r";
		else if (ch == '\0')
			out << "\\0";
		else
			out << ch;
	return out << '"';
}

Alias parse(const AliasCase &c)
{
	std::string text = c.text;
	size_t cut = text.find('|');
	if (cut == std::string::npos)
		return parseAlias(text.data(), text.size());
	text.erase(cut, 1);
	return parseAlias(text.data(), cut);
}

void expectAlias(const AliasCase &c)
{
	Alias alias = parse(c);
	EXPECT_EQ(alias.verdict, c.verdict);
	EXPECT_EQ(alias.letter, c.letter);
	EXPECT_EQ(alias.consumed, c.consumed);
	if (c.letter == ALIAS_BEST) {
		EXPECT_EQ(alias.kind, c.kind);
	}
	if (c.verdict != ALIAS_VALID)
		return;
	if (c.kind == BEST_ALL_TIME || c.kind == BEST_TODAY) {
		EXPECT_EQ(alias.slot, c.slot);
		EXPECT_EQ(alias.field, c.field);
	}
	if (c.kind == BEST_LIST) {
		EXPECT_EQ(alias.level, c.level);
	}
	if (c.letter == ALIAS_COUNTER) {
		EXPECT_EQ(alias.counter, c.counter);
	}
}

// Every valid code: the location, the eight counter codes, each slot with
// each field of both best tables, the four list levels (whatever the field
// character), and kinds that write nothing.
std::vector<AliasCase> validCases()
{
	std::vector<AliasCase> cases;
	cases.push_back({ "A", ALIAS_VALID, ALIAS_LOCATION, 1 });
	cases.push_back({ "AB11", ALIAS_VALID, ALIAS_LOCATION, 1 });
	cases.push_back({ "A\n", ALIAS_VALID, ALIAS_LOCATION, 1 });

	const CounterValue counters[] = { COUNT_TOTAL, COUNT_TODAY, COUNT_YEAR, COUNT_MONTH,
					  COUNT_DAY, COUNT_HOUR, COUNT_MINUTE, COUNT_WEEKDAY };
	const char counterCodes[] = "12345678";
	for (int i = 0; i < 8; i++) {
		AliasCase c = { std::string("C") + counterCodes[i] + "x", ALIAS_VALID, ALIAS_COUNTER, 2 };
		c.counter = counters[i];
		cases.push_back(c);
	}

	const BestField fields[] = { FIELD_MESSAGE, FIELD_LEVEL, FIELD_TAG, FIELD_SCORE, FIELD_YEAR, FIELD_MONTH,
				     FIELD_DAY, FIELD_HOUR, FIELD_MINUTE, FIELD_NAME, FIELD_WEEKDAY };
	const char fieldCodes[] = "0123456789a";
	const char slotCodes[] = "12345678";
	const struct {
		char code;
		BestKind kind;
	} tables[] = { { '1', BEST_ALL_TIME }, { '2', BEST_TODAY } };
	for (const auto &table : tables)
		for (int slot = 0; slot < 8; slot++)
			for (int field = 0; field < 11; field++) {
				AliasCase c = { std::string("B") + table.code + slotCodes[slot] + fieldCodes[field] + "x",
						ALIAS_VALID, ALIAS_BEST, 4, table.kind };
				c.slot = slot;
				c.field = fields[field];
				cases.push_back(c);
			}

	const char levelCodes[] = "1234";
	for (int level = 0; level < 4; level++)
		for (const char *field : { "0", "z", "\n", "%" }) {
			AliasCase c = { std::string("B3") + levelCodes[level] + field, ALIAS_VALID, ALIAS_BEST, 4, BEST_LIST };
			c.level = level;
			cases.push_back(c);
		}
	// The list alias at the very end of a file without a final line feed, and
	// a list alias whose field lies beyond the piece.
	cases.push_back({ "B31", ALIAS_VALID, ALIAS_BEST, 3, BEST_LIST });
	cases.push_back({ "B31|a", ALIAS_VALID, ALIAS_BEST, 3, BEST_LIST });
	// A location alias at the piece's end.
	cases.push_back({ "A|B11", ALIAS_VALID, ALIAS_LOCATION, 1 });

	// Another kind writes nothing and takes its three code characters all
	// the same, or what the piece holds of them.
	for (const char *text : { "B0xy", "B4xy", "Baxy", "B%Re", "B\n", "B" }) {
		size_t length = strlen(text);
		cases.push_back({ text, ALIAS_VALID, ALIAS_BEST, length < 4 ? length : 4, BEST_NOTHING });
	}
	return cases;
}

// Invalid aliases: the reason and how much of the piece the alias took.
std::vector<AliasCase> invalidCases()
{
	std::vector<AliasCase> cases = {
		// The letter.
		{ "", ALIAS_NO_LETTER, ALIAS_NONE, 0 },
		{ "\n", ALIAS_NO_LETTER, ALIAS_NONE, 1 },
		{ "\r\n", ALIAS_NO_LETTER, ALIAS_NONE, 1 },
		{ "|A", ALIAS_NO_LETTER, ALIAS_NONE, 0 },
		{ "a", ALIAS_UNKNOWN_LETTER, ALIAS_NONE, 1 },
		{ "b11", ALIAS_UNKNOWN_LETTER, ALIAS_NONE, 1 },
		{ "c1", ALIAS_UNKNOWN_LETTER, ALIAS_NONE, 1 },
		{ "D1", ALIAS_UNKNOWN_LETTER, ALIAS_NONE, 1 },
		{ "%Replace%A", ALIAS_UNKNOWN_LETTER, ALIAS_NONE, 1 },
		{ " A", ALIAS_UNKNOWN_LETTER, ALIAS_NONE, 1 },
		{ std::string("\0A", 2), ALIAS_UNKNOWN_LETTER, ALIAS_NONE, 1 },
		// The counter code.
		{ "C0", ALIAS_BAD_COUNTER, ALIAS_COUNTER, 2 },
		{ "C9", ALIAS_BAD_COUNTER, ALIAS_COUNTER, 2 },
		{ "Ca", ALIAS_BAD_COUNTER, ALIAS_COUNTER, 2 },
		{ "C\n", ALIAS_BAD_COUNTER, ALIAS_COUNTER, 2 },
		{ "C", ALIAS_BAD_COUNTER, ALIAS_COUNTER, 1 },
		{ "C|1", ALIAS_BAD_COUNTER, ALIAS_COUNTER, 1 },
		// The selector of a best table, looked at before the field.
		{ "B10a", ALIAS_BAD_SLOT, ALIAS_BEST, 4, BEST_ALL_TIME },
		{ "B19a", ALIAS_BAD_SLOT, ALIAS_BEST, 4, BEST_ALL_TIME },
		{ "B20a", ALIAS_BAD_SLOT, ALIAS_BEST, 4, BEST_TODAY },
		{ "B29z", ALIAS_BAD_SLOT, ALIAS_BEST, 4, BEST_TODAY },
		{ "B1\n", ALIAS_BAD_SLOT, ALIAS_BEST, 3, BEST_ALL_TIME },
		{ "B1", ALIAS_BAD_SLOT, ALIAS_BEST, 2, BEST_ALL_TIME },
		{ "B1|1a", ALIAS_BAD_SLOT, ALIAS_BEST, 2, BEST_ALL_TIME },
		// The field of a best table.
		{ "B11z", ALIAS_BAD_FIELD, ALIAS_BEST, 4, BEST_ALL_TIME },
		{ "B11A", ALIAS_BAD_FIELD, ALIAS_BEST, 4, BEST_ALL_TIME },
		{ "B28b", ALIAS_BAD_FIELD, ALIAS_BEST, 4, BEST_TODAY },
		{ "B21\n", ALIAS_BAD_FIELD, ALIAS_BEST, 4, BEST_TODAY },
		{ std::string("B11\0", 4), ALIAS_BAD_FIELD, ALIAS_BEST, 4, BEST_ALL_TIME },
		{ "B11", ALIAS_BAD_FIELD, ALIAS_BEST, 3, BEST_ALL_TIME },
		{ "B11|1", ALIAS_BAD_FIELD, ALIAS_BEST, 3, BEST_ALL_TIME },
		// The level of a list.
		{ "B30x", ALIAS_BAD_LEVEL, ALIAS_BEST, 4, BEST_LIST },
		{ "B35x", ALIAS_BAD_LEVEL, ALIAS_BEST, 4, BEST_LIST },
		{ "B3\n", ALIAS_BAD_LEVEL, ALIAS_BEST, 3, BEST_LIST },
		{ "B3", ALIAS_BAD_LEVEL, ALIAS_BEST, 2, BEST_LIST },
		{ "B3|1x", ALIAS_BAD_LEVEL, ALIAS_BEST, 2, BEST_LIST },
	};
	return cases;
}

class AliasGrammar : public testing::TestWithParam<AliasCase> {};

TEST_P(AliasGrammar, ReadsTheAliasAsTheTableSays)
{
	expectAlias(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryValidCode, AliasGrammar, testing::ValuesIn(validCases()));
INSTANTIATE_TEST_SUITE_P(Refused, AliasGrammar, testing::ValuesIn(invalidCases()));

// Each reason is given by some case above, so that a new reason comes with
// its cases.
TEST(AliasVerdicts, EveryReasonHasACase)
{
	std::vector<bool> seen(ALIAS_VERDICTS, false);
	for (const AliasCase &c : invalidCases())
		seen[parse(c).verdict] = true;
	for (int verdict = ALIAS_NO_LETTER; verdict < ALIAS_VERDICTS; verdict++)
		EXPECT_TRUE(seen[verdict]) << "no case is refused with verdict " << verdict;
}

TEST(FindAliasMarker, FindsTheFirstWholeMarker)
{
	const struct {
		std::string text;
		size_t length; // how much of text is searched
		int at;        // -1: no marker
	} cases[] = {
		{ "%Replace%A", 10, 0 },
		{ "x%Replace%Ay", 12, 1 },
		{ "%Replace%", 9, 0 },
		{ "%Replace%", 8, -1 },
		{ "ab%Replace%A", 10, -1 },
		{ "%replace%A", 10, -1 },
		{ "%REPLACE%A", 10, -1 },
		{ "%Replace A", 10, -1 },
		{ "%%Replace%A", 11, 1 },
		{ "%Repl%Replace%C1", 16, 5 },
		{ "100% %Replace%%Replace%A", 24, 5 },
		{ std::string("\0%Replace%", 10), 10, 1 },
		{ "", 0, -1 },
		{ "%", 1, -1 },
	};
	for (const auto &c : cases) {
		const char *marker = findAliasMarker(c.text.data(), c.length);
		int at = marker == NULL ? -1 : (int)(marker - c.text.data());
		EXPECT_EQ(at, c.at) << c.text << " in " << c.length;
	}
}

} // namespace
