// The line reader's rules on bytes against its stream form: for each text,
// the pieces and their texts that linePieceLength and lineTextLength cut
// are those that fgets into a buffer of LINE_PIECE_SIZE + 1 bytes reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "textLine.h"

namespace {

// The texts of the lines of bytes, read the way of the rules.
std::vector<std::string> byRules(const std::string &bytes)
{
	std::vector<std::string> texts;
	for (size_t at = 0, piece; at < bytes.size(); at += piece) {
		piece = linePieceLength(bytes.data() + at, bytes.size() - at);
		texts.push_back(std::string(bytes.data() + at, lineTextLength(bytes.data() + at, piece)));
	}
	return texts;
}

// The same read by fgets from a file that holds bytes, each text up to its
// zero byte, one line feed dropped.
std::vector<std::string> byStream(const std::string &bytes)
{
	FILE *file = tmpfile();
	fwrite(bytes.data(), 1, bytes.size(), file);
	rewind(file);
	std::vector<std::string> texts;
	char line[LINE_PIECE_SIZE + 1];
	while (fgets(line, sizeof line, file) != NULL) {
		size_t length = strlen(line);
		if (length > 0 && line[length - 1] == '\n')
			line[--length] = '\0';
		texts.push_back(line);
	}
	fclose(file);
	return texts;
}

TEST(TextLine, CutsLinesAsTheStreamReadsThem)
{
	const std::string cases[] = {
		"",
		"one\ntwo\n",
		"no line feed at the end",
		"\n\n\n",
		std::string(LINE_PIECE_SIZE - 1, 'a') + "\nnext\n",
		std::string(LINE_PIECE_SIZE, 'b') + "\nnext\n",
		std::string(LINE_PIECE_SIZE + 1, 'c') + "\nnext\n",
		std::string(5000, 'd') + "\nnext\n",
		std::string(2 * LINE_PIECE_SIZE, 'e') + "\n",
		std::string(LINE_PIECE_SIZE, 'f'),
		std::string("zero\0byte\n", 10) + "after\n",
		std::string("\0\n", 2),
		"carriage\r\nreturn\r\n",
	};
	for (const std::string &bytes : cases)
		EXPECT_EQ(byRules(bytes), byStream(bytes)) << bytes.size() << " bytes: " << bytes.substr(0, 20);
}

TEST(TextLine, APieceIsAtMostItsSize)
{
	std::string line(5000, 'x');
	EXPECT_EQ(linePieceLength(line.data(), line.size()), (size_t)LINE_PIECE_SIZE);
	EXPECT_EQ(linePieceLength("ab\ncd", 5), 3u);
	EXPECT_EQ(linePieceLength("", 0), 0u);
	EXPECT_EQ(lineTextLength("ab\n", 3), 2u);
	EXPECT_EQ(lineTextLength("ab", 2), 2u);
}

} // namespace
