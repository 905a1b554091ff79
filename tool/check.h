// check: the findings about the files of a data directory, which repair,
// restore and doctor report as well.
#pragma once

#include <string>

// The findings of check about the files as loaded (snapshot.h), one line
// each ("NAME: what"), empty when there are none.
std::string findDamage(void);
// The same for dir, read under its lock, with a data file that is a link
// among the findings; a file that cannot be read ends the tool.
std::string checkFindings(const std::string &dir);

// check DATADIR: prints the findings, or "ok"; returns 1 when there are
// any, 0 otherwise.
int check(int count, char **words);
extern const char CHECK_USAGE[];
