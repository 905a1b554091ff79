// Running the companion tool as a process from the tool suite, whose
// "--tool PATH" names it.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

extern std::string toolPath;

// The tool run in dir with these arguments and standard input, to its end.
Result runTool(const std::string &dir, const std::vector<std::string> &args, const std::string &input = "");
