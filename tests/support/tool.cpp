/*
 * Builds and runs the companion tool's command, checks the form of a refusal, and changes a site's
 * data files by reading each whole, editing it in memory and writing it back.
 */
#include "tool.h"

#include <gtest/gtest.h>

Command toolCommand(const std::string &dir, const std::vector<std::string> &args, const std::string &input)
{
	Command c;
	c.exe = toolUnderTest();
	c.args = args;
	c.input = input;
	c.dir = dir;
	return c;
}

Result runTool(const std::string &dir, const std::vector<std::string> &args, const std::string &input)
{
	return run(toolCommand(dir, args, input));
}

void expectRefused(const Result &result, const std::string &label)
{
	EXPECT_EQ(result.status, 2) << label << ": " << result.out;
	EXPECT_EQ(result.out, "") << label;
	// An empty text must stop here: size() - 1 would wrap to npos, which find also returns, and
	// the next check would pass.
	ASSERT_FALSE(result.err.empty()) << label;
	EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << label << ": " << result.err;
}

void patch(const Site &site, const std::string &name, size_t offset, const std::string &bytes)
{
	std::string file = site.read("data/" + name);
	file.replace(offset, bytes.size(), bytes);
	site.write("data/" + name, file);
}

std::string cut(const Site &site, const std::string &name, size_t size)
{
	std::string bytes = site.read("data/" + name).substr(0, size);
	site.write("data/" + name, bytes);
	return bytes;
}
