// What the fault tests accept after a fault: an answer that is the normal
// one or a clean error report with one of the messages of the failing step,
// and data files that hold only what that step may leave.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "records.h"
#include "site.h"

// The messages of each step that can fail: writing the tables, the counter,
// and the pages' own reading of the configuration, the template and the
// tables; the error pages of a page request.
extern const std::vector<std::string> TABLE_MESSAGES;
extern const std::vector<std::string> COUNTER_MESSAGES;
extern const std::vector<std::string> PAGE_MESSAGES;
extern const std::vector<std::string> ERROR_PAGES;
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> lists);

// The eight zero lines of a counter that a page creates.
extern const std::string ZEROS;

// True when file is old with some first bytes of one of the new texts
// written over it.
bool isPartlyOverwritten(const std::string &file, const std::string &old, const std::vector<std::string> &texts);

// The table files and their sizes.
extern const std::map<std::string, size_t> TABLE_FILES;
// Table files of a wrong size, and files left under a temporary name.
std::string tableProblems(const Site &site);
// Empties the data directory (a file named keep stays).
void clearData(const Site &site, const std::string &keep = "");

// What a response was: the normal answer, or an error report with one of
// the messages expected. A page may fail after part of it was written.
struct Answer {
	bool normal = false;
	std::string message; // the message of an error report
	bool allowed = false;
};
Answer judge(const std::string &out, bool html, const std::string &normal, const std::vector<std::string> &messages);

// The first 300 bytes of text, quoted, other bytes than printable ASCII
// escaped.
std::string printable(const std::string &text);

// A data directory after a failure. problem: "" when it holds only what the
// request may leave at some point of its work, else what is wrong; a request
// that answered normally (complete) must have done all of its work. mayFind:
// the companion tool's check may have findings there, as in a counter file
// written in part.
struct State {
	std::string problem;
	bool mayFind = false;
};

// The counter file after a page or a count. old: its text before, nullptr
// when there was none: then it is created with eight zeros first, which is
// all a page writes. A count writes total and today (its counts after the
// play) and the time of the play over the text, from the first byte.
struct Counting {
	long long total, today;
};
State counterState(const Site &site, const std::string *old, const Counting *counting, bool complete,
		   const Clock &before, const Clock &after);

// Runs run(0) to run(count - 1), each once, on up to eight threads at once;
// run takes its own locks for what the runs share.
void forEachInParallel(size_t count, const std::function<void(size_t)> &run);
