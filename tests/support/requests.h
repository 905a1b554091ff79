// The query words of the requests the tests send, for the data directory
// "data/" of a test site.
#pragma once

#include <string>
#include <vector>

const std::vector<std::string> REGISTER = { "data/", "function_register", "x" };
const std::vector<std::string> COUNT = { "data/", "function_count", "x" };
const std::vector<std::string> BEST_TIME = { "data/", "function_isbest", "1", "2", "3" };
const std::vector<std::string> PAGE = { "data/" };
