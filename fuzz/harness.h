// What the fuzz targets share: a private data directory per fuzzing
// process, the installation settings beside the executable, and one request
// of the program run in-process, with its output captured and everything it
// leaves behind for the end of the process (open files, heap copies) cleared
// afterwards.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

// The end of a request in a fuzz build: endProcess throws it and the run
// catches it, so that the frames in between are unwound.
struct ProcessEnd {};

// The 16-byte client token that the settings admit (by its digest).
extern const char CLIENT_TOKEN[];
enum { CLIENT_TOKEN_SIZE = 16 };

// The data directory as the requests name it. Every fuzzing process opens
// its own temporary data directory at one fixed descriptor, so this one
// text, which the settings permit, names a different directory in each.
extern const char DATA_DIR[];

// Makes the process's data directory and writes the settings file beside
// the executable. Call once, from LLVMFuzzerInitialize.
void setUp(void);

// Writes the fuzz settings into the file at path: those of another
// executable that runs in a child with the data directory's descriptor.
void writeSettings(const std::string &path);

// Paths of a file in the data directory and in the process's scratch
// directory beside it.
std::string dataPath(const std::string &name);
std::string scratchPath(const std::string &name);

void writeFile(const std::string &path, const std::string &bytes);
// False when the file does not exist.
bool readFile(const std::string &path, std::string &bytes);
void removeFile(const std::string &path);

// Reports a fault the harness found and aborts, which makes libFuzzer save
// the input.
[[noreturn]] void fail(const char *what, const std::string &detail = std::string());

// Checks a condition of the run and fails when it does not hold; the
// failure's arguments are evaluated only then.
#define FUZZ_EXPECT(condition, ...)                                                                            \
	do {                                                                                                   \
		if (!(condition))                                                                              \
			::fuzz::fail(__VA_ARGS__);                                                             \
	} while (0)

// Output beyond this many bytes is counted but not kept.
enum { CAPTURE_LIMIT = 1 << 20 };

struct Outcome {
	bool ended = false;     // the request ended (endProcess), rather than returned
	std::string output;     // its response as sent, up to CAPTURE_LIMIT
	bool truncated = false; // it wrote more than that
};

// Runs job as one request with these arguments (program name first):
// argc and argv are set, the response is captured through its sink, the end of the
// request is caught. Afterwards every stream the run opened and left open
// is closed, every heap block the program
// allocated with malloc is freed (the program never frees its configuration
// copies; its process would end here), and the data-directory lock and the
// process's descriptors are checked: the lock must be free, no data file
// may be left open (the release of the lock closes them) and no descriptor
// may be left open.
Outcome runRequest(const std::vector<std::string> &arguments, const std::function<void()> &job);

// Runs job as runRequest does, for an entry that serves request after
// request in one process: job ends the request and lets go of all it held
// (the response is sent, no stream of the request is left open), else the
// run is a fault. The heap blocks it leaves allocated are what the entry
// keeps for the next request; they are counted on.
Outcome runServedRequest(const std::vector<std::string> &arguments, const std::function<void()> &job);

// After a run of served requests: drop lets go of what the entry keeps, and
// then no heap block that one of the requests allocated may be left.
void endServedRequests(const std::function<void()> &drop);

// The local time, broken down, and whether two readings fall in the same
// minute (the program's clock readings during a run lie between them).
struct tm localNow(void);
bool sameMinute(const struct tm &a, const struct tm &b);
bool sameDay(const struct tm &a, const struct tm &b);

} // namespace fuzz
