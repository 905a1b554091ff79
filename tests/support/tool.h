// The companion tool as the tool suites run it ("--tool PATH" names it),
// what they expect of its refusals, and the changes they make to a test
// site's data files.
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "site.h"

// The tool to be run in dir with these arguments and standard input, and
// the same run to its end.
Command toolCommand(const std::string &dir, const std::vector<std::string> &args, const std::string &input = "");
Result runTool(const std::string &dir, const std::vector<std::string> &args, const std::string &input = "");

// A refusal: status 2, nothing on standard output, one line on standard
// error.
void expectRefused(const Result &result, const std::string &label);

// Overwrites bytes of the data file name of the site's "data/" at offset.
void patch(const Site &site, const std::string &name, size_t offset, const std::string &bytes);
// Cuts that data file to its first size bytes; returns what is left.
std::string cut(const Site &site, const std::string &name, size_t size);
