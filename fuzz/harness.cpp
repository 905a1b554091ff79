// The shared part of the fuzz targets. See harness.h.
#include "harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arguments.h"
#include "dataDirectory.h"
#include "platform/platform.h"
#include "response.h"
#include "sha256.h"
#include "siteConfig.h"

namespace fuzz {

const char CLIENT_TOKEN[] = "FuzzClientToken!";

// The descriptor at which each process keeps its data directory open.
enum { DATA_FD = 200 };
const char DATA_DIR[] = "/proc/self/fd/200/";

static std::string scratchDir; // the process's temporary directory
static std::string dataDir;    // its data directory, scratchDir + "data/"
static pid_t owner;            // the process that made them

// Streams and heap blocks that the program opens or allocates during a run;
// the link routes its fopen, fclose and malloc calls through the wrappers
// below. Plain arrays: malloc is wrapped for the whole executable and may be
// called before any constructor has run.
enum { MAX_STREAMS = 256, MAX_BLOCKS = 1 << 16 };
static int recording;
static FILE *streams[MAX_STREAMS];
static bool dataFiles[MAX_STREAMS]; // whether streams[i] is a data file
static int streamCount;
static void *blocks[MAX_BLOCKS];
static int blockCount;

// Whether path, opened with mode, is one of the data files that a request
// writes: the tables and the counter opened for writing, which the release
// of the lock must have closed. (A page may read a template of the same
// name.)
static bool isDataFile(const char *path, const char *mode)
{
	if (strpbrk(mode, "+wa") == NULL)
		return false;
	const char *slash = strrchr(path, '/');
	const char *name = slash != NULL ? slash + 1 : path;
	for (const char *dataName : { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME })
		if (strcmp(name, dataName) == 0)
			return true;
	return false;
}

} // namespace fuzz

extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
int __real_fclose(FILE *stream);
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void __real_free(void *block);

FILE *__wrap_fopen(const char *path, const char *mode)
{
	FILE *stream = __real_fopen(path, mode);
	if (stream != NULL && fuzz::recording) {
		if (fuzz::streamCount == fuzz::MAX_STREAMS)
			fuzz::fail("harness: too many streams opened in one run");
		fuzz::dataFiles[fuzz::streamCount] = fuzz::isDataFile(path, mode);
		fuzz::streams[fuzz::streamCount++] = stream;
	}
	return stream;
}

int __wrap_fclose(FILE *stream)
{
	for (int i = 0; i < fuzz::streamCount; i++)
		if (fuzz::streams[i] == stream) {
			fuzz::streams[i] = fuzz::streams[--fuzz::streamCount];
			fuzz::dataFiles[i] = fuzz::dataFiles[fuzz::streamCount];
			break;
		}
	return __real_fclose(stream);
}

// Records a block allocated during a run.
static void *recordBlock(void *block)
{
	if (block != NULL && fuzz::recording) {
		if (fuzz::blockCount == fuzz::MAX_BLOCKS)
			fuzz::fail("harness: too many heap blocks allocated in one run");
		fuzz::blocks[fuzz::blockCount++] = block;
	}
	return block;
}

void *__wrap_malloc(size_t size)
{
	return recordBlock(__real_malloc(size));
}

void *__wrap_calloc(size_t count, size_t size)
{
	return recordBlock(__real_calloc(count, size));
}

void __wrap_free(void *block)
{
	for (int i = 0; block != NULL && i < fuzz::blockCount; i++)
		if (fuzz::blocks[i] == block) {
			fuzz::blocks[i] = fuzz::blocks[--fuzz::blockCount];
			break;
		}
	__real_free(block);
}
}

namespace fuzz {

void fail(const char *what, const std::string &detail)
{
	recording = 0;
	fprintf(stderr, "\n==fennor-fuzz== FAULT: %s\n", what);
	if (!detail.empty())
		fprintf(stderr, "%s\n", detail.c_str());
	if (!dataDir.empty())
		fprintf(stderr, "data directory of this process, left as it is: %s\n", dataDir.c_str());
	fflush(stderr);
	abort();
}

std::string dataPath(const std::string &name)
{
	return dataDir + name;
}

std::string scratchPath(const std::string &name)
{
	return scratchDir + name;
}

void writeFile(const std::string &path, const std::string &bytes)
{
	FILE *file = fopen(path.c_str(), "wb");
	if (file == NULL)
		fail("harness: cannot create", path);
	if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0)
		fail("harness: cannot write", path);
}

bool readFile(const std::string &path, std::string &bytes)
{
	FILE *file = fopen(path.c_str(), "rb");
	if (file == NULL) {
		if (errno != ENOENT)
			fail("harness: cannot open", path);
		bytes.clear();
		return false;
	}
	bytes.clear();
	char chunk[65536];
	size_t got;
	while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
		bytes.append(chunk, got);
	if (ferror(file))
		fail("harness: cannot read", path);
	fclose(file);
	return true;
}

void removeFile(const std::string &path)
{
	if (unlink(path.c_str()) != 0 && errno != ENOENT)
		fail("harness: cannot remove", path);
}

struct tm localNow(void)
{
	time_t clock = time(NULL);
	struct tm now;
	localtime_r(&clock, &now);
	return now;
}

bool sameDay(const struct tm &a, const struct tm &b)
{
	return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

bool sameMinute(const struct tm &a, const struct tm &b)
{
	return sameDay(a, b) && a.tm_hour == b.tm_hour && a.tm_min == b.tm_min;
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
	remove(path);
	return 0;
}

static void removeScratch(void)
{
	if (getpid() == owner && !scratchDir.empty())
		nftw(scratchDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The settings: the one data directory every fuzzing process names, and the
// digest of the client token. The file lies beside the executable, where
// the program looks for it; every target writes the same text, each time
// whole under a temporary name first, so that processes starting together
// never read a partial file.
void writeSettings(const std::string &path)
{
	unsigned char digest[DIGEST_SIZE];
	sha256(CLIENT_TOKEN, CLIENT_TOKEN_SIZE, digest);
	std::string text = "# Written by the fuzz targets: every fuzzing process keeps its own\n"
			   "# data directory open at descriptor 200.\n";
	text += std::string("data_dir=") + DATA_DIR + "\n";
	text += "client_token_sha256=";
	for (unsigned char byte : digest) {
		char hex[3];
		snprintf(hex, sizeof hex, "%02x", byte);
		text += hex;
	}
	text += "\n";

	std::string current;
	if (readFile(path, current) && current == text)
		return;
	std::string temporary = path + "." + std::to_string(getpid());
	writeFile(temporary, text);
	if (rename(temporary.c_str(), path.c_str()) != 0)
		fail("harness: cannot write the settings file", path);
}

void setUp(void)
{
	const char *tmp = getenv("TMPDIR");
	std::string pattern = std::string(tmp != NULL && *tmp != '\0' ? tmp : "/tmp") + "/fennor-fuzz-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (mkdtemp(name.data()) == NULL)
		fail("harness: cannot make a temporary directory", pattern);
	scratchDir = std::string(name.data()) + "/";
	dataDir = scratchDir + "data/";
	owner = getpid();
	// FENNOR_FUZZ_KEEP keeps the directory after the run, to look at it or
	// to run the program itself against it when a finding is reproduced.
	if (getenv("FENNOR_FUZZ_KEEP") != NULL)
		fprintf(stderr, "fennor-fuzz: data directory %s (kept)\n", dataDir.c_str());
	else
		atexit(removeScratch);
	if (mkdir(dataDir.c_str(), 0700) != 0)
		fail("harness: cannot make the data directory", dataDir);
	int fd = open(dataDir.c_str(), O_RDONLY | O_DIRECTORY);
	if (fd < 0 || dup2(fd, DATA_FD) != DATA_FD)
		fail("harness: cannot open the data directory", dataDir);
	close(fd);
	writeSettings(settingsFilePath());
}

// The captured response: the sink of the response module, whose bytes land
// in a string instead of standard output.
static std::string captured;
static bool overflowed;

static void captureResponse(const char *bytes, size_t size)
{
	size_t room = CAPTURE_LIMIT - captured.size();
	if (size > room)
		overflowed = true;
	captured.append(bytes, size < room ? size : room);
}

// The number of open descriptors of the process.
static int openDescriptors(void)
{
	DIR *dir = opendir("/proc/self/fd");
	if (dir == NULL)
		fail("harness: cannot list /proc/self/fd");
	int count = 0;
	while (readdir(dir) != NULL)
		count++;
	closedir(dir);
	return count;
}

// The lock must be free after every run: another open of the lock file
// gets it at once.
static void checkLockReleased(void)
{
	int fd = openat(DATA_FD, LOCK_NAME, O_RDONLY);
	if (fd < 0) {
		if (errno == ENOENT)
			return;
		fail("harness: cannot open the lock file");
	}
	if (flock(fd, LOCK_EX | LOCK_NB) != 0)
		fail("the data-directory lock is still held after the request ended");
	flock(fd, LOCK_UN);
	close(fd);
}

// Runs job as one request (see runRequest); with served, job is an entry's
// whole request, which ends it and lets go of everything itself.
static Outcome run(const std::vector<std::string> &arguments, const std::function<void()> &job, bool served)
{
	std::vector<std::vector<char>> texts;
	for (const std::string &argument : arguments)
		texts.emplace_back(argument.c_str(), argument.c_str() + argument.size() + 1);
	std::vector<char *> vector;
	for (std::vector<char> &text : texts)
		vector.push_back(text.data());
	vector.push_back(NULL);
	argc = (int)arguments.size();
	argv = vector.data();

	int descriptorsBefore = openDescriptors();

	captured.clear();
	overflowed = false;
	setResponseSink(captureResponse);
	resetResponse();

	Outcome outcome;
	recording = 1;
	try {
		job();
	} catch (const ProcessEnd &) {
		outcome.ended = true;
	}
	// A job that returns leaves its response to the entry, which sends it.
	if (!outcome.ended && !served)
		sendResponse();
	recording = 0;

	outcome.output = captured;
	outcome.truncated = overflowed;
	if (served && streamCount > 0)
		fail("a stream the request opened is still open after it ended",
		     std::to_string(streamCount) + " stream(s)");
	// What an entry keeps for the next request (the settings and the site
	// configuration read) stays allocated; endServedRequests checks that
	// it is all that stays.
	if (served) {
		recording = 0;
		checkLockReleased();
		int descriptorsAfter = openDescriptors();
		if (descriptorsAfter > descriptorsBefore)
			fail("a file descriptor was left open by the request",
			     std::to_string(descriptorsBefore) + " open before, " + std::to_string(descriptorsAfter) +
				     " after");
		argc = 0;
		argv = NULL;
		return outcome;
	}

	// What the end of the process would release. No data file is among
	// them: the release of the lock closes every one, so that the next
	// process, on another machine too, opens what this one wrote.
	int dataFilesLeft = 0;
	// The site configuration goes with the process, kept for a next
	// request (as one from a file that had settled is) or not, and so does
	// its stream when a failure left it open.
	recording = 1;
	freeSiteConfig();
	recording = 0;
	for (int i = 0; i < streamCount; i++) {
		dataFilesLeft += dataFiles[i];
		__real_fclose(streams[i]);
	}
	streamCount = 0;
	for (int i = 0; i < blockCount; i++)
		__real_free(blocks[i]);
	blockCount = 0;

	checkLockReleased();
	if (dataFilesLeft > 0)
		fail("a data file was left open after the request released the lock",
		     std::to_string(dataFilesLeft) + " data file streams open");
	int descriptorsAfter = openDescriptors();
	if (descriptorsAfter > descriptorsBefore)
		fail("a file descriptor was left open by the request",
		     std::to_string(descriptorsBefore) + " open before, " + std::to_string(descriptorsAfter) +
			     " after");
	argc = 0;
	argv = NULL;
	return outcome;
}

Outcome runRequest(const std::vector<std::string> &arguments, const std::function<void()> &job)
{
	return run(arguments, job, false);
}

Outcome runServedRequest(const std::vector<std::string> &arguments, const std::function<void()> &job)
{
	return run(arguments, job, true);
}

void endServedRequests(const std::function<void()> &drop)
{
	recording = 1;
	drop();
	recording = 0;
	if (blockCount > 0)
		fail("a heap block a served request allocated is still allocated once the entry dropped what it keeps",
		     std::to_string(blockCount) + " block(s)");
}

} // namespace fuzz
