// Fuzz target: the FastCGI responder's request path, many requests in one
// process. The input is a run of requests, each a query up to a line feed
// ("@" stands for the data directory) and one byte that says what body
// follows: 'r' the client token and a 710-byte record (what the input has
// of it, padded with zero bytes), 'b' a two-byte length (low byte first) and
// that many bytes, anything else none. A line that starts with "!" is no
// request but a change of the files that the responder keeps what it read
// of: "!c" and a digit rewrites the site configuration in place with one of
// four texts of the same size, "!m" does so keeping its modification time,
// "!C" puts it in place by rename, "!d" removes it, "!s" and a digit puts
// one of three equivalent settings texts in place by rename (the settings
// file is shared with every fuzzing process). Each request goes the
// responder's way: its words from the query in the command-line form, its
// body from a source hook, serveRequest, then endRequestState; it must leave
// no stream open and the lock free, and what it keeps for the next request
// must be all it leaves allocated. Then the same request
// runs in a fresh process of the CGI program, with the words as arguments
// and the query in QUERY_STRING as Apache gives them, on the data directory
// as it was before: the response and every data file afterwards must be
// the same bytes (unless the clock's minute changed in between, which
// shows in stamps and counts).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "body.h"
#include "dataDirectory.h"
#include "dispatch.h"
#include "edition/edition.h"
#include "harness.h"
#include "platform/platform.h"
#include "query.h"
#include "recordFile.h"
#include "settings.h"
#include "siteConfig.h"

extern char **environ;

// The requests of one input at most: each starts a process of the CGI
// program.
enum { MAX_REQUESTS = 12 };

// The sample site's configuration, as copied.
static std::string sampleConfig;

// The sample site's files, copied into the data directory at start.
static void copySite(void)
{
	DIR *dir = opendir(FENNOR_SITE_DIR);
	if (dir == NULL)
		fuzz::fail("harness: cannot open the sample site", FENNOR_SITE_DIR);
	while (struct dirent *entry = readdir(dir)) {
		std::string name = entry->d_name, bytes;
		if (entry->d_type == DT_REG && fuzz::readFile(std::string(FENNOR_SITE_DIR) + "/" + name, bytes))
			fuzz::writeFile(fuzz::dataPath(name), bytes);
		if (name == configFileName)
			sampleConfig = bytes;
	}
	closedir(dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::setUp();
	std::string program = FENNOR_CGI_PROGRAM;
	fuzz::writeSettings(program.substr(0, program.rfind('/') + 1) + "fennor.conf");
	copySite();
	return 0;
}

// The data files by name, the lock file and its turnstile aside (they are
// empty and made once).
typedef std::map<std::string, std::string> Files;

static Files readData(void)
{
	Files files;
	DIR *dir = opendir(fuzz::dataPath("").c_str());
	if (dir == NULL)
		fuzz::fail("harness: cannot list the data directory");
	while (struct dirent *entry = readdir(dir)) {
		std::string name = entry->d_name;
		if (entry->d_type == DT_REG && name != LOCK_NAME && name != TURNSTILE_NAME)
			fuzz::readFile(fuzz::dataPath(name), files[name]);
	}
	closedir(dir);
	return files;
}

// Puts the data files back as they were; a file whose bytes are the same is
// left as it is, so that the state of the configuration file, which the
// responder compares, changes only with the file.
static void restoreData(const Files &files)
{
	Files now = readData();
	for (const auto &file : now)
		if (files.count(file.first) == 0)
			fuzz::removeFile(fuzz::dataPath(file.first));
	for (const auto &file : files)
		if (now.count(file.first) == 0 || now[file.first] != file.second)
			fuzz::writeFile(fuzz::dataPath(file.first), file.second);
}

// The four configuration texts of the changes, all of the sample's size:
// the sample, another location, the two templates swapped, one template
// fewer counted.
static std::string configVariant(int which)
{
	std::string text = sampleConfig;
	size_t at;
	switch (which % 4) {
	case 1:
		at = text.find('\n');
		if (at != std::string::npos && at > 0)
			text[at - 1] = text[at - 1] == 'X' ? 'Y' : 'X';
		break;
	case 2:
		at = text.find("score.html\ntoday.html");
		if (at != std::string::npos)
			text.replace(at, 21, "today.html\nscore.html");
		break;
	case 3:
		at = text.find("\n2\n");
		if (at != std::string::npos)
			text[at + 1] = '1';
		break;
	}
	return text;
}

// Writes bytes to path: in place (the same inode), keeping the modification
// time too when asked, or under another name first and then by rename.
static void putFile(const std::string &path, const std::string &bytes, char how)
{
	struct stat before;
	bool existed = stat(path.c_str(), &before) == 0;
	if (how == 'C') {
		std::string temporary = path + ".new";
		fuzz::writeFile(temporary, bytes);
		if (rename(temporary.c_str(), path.c_str()) != 0)
			fuzz::fail("harness: cannot rename", path);
		return;
	}
	fuzz::writeFile(path, bytes);
	if (how == 'm' && existed) {
		struct timespec times[2] = { before.st_atim, before.st_mtim };
		if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
			fuzz::fail("harness: cannot set the times of", path);
	}
}

// The settings as the harness writes them, with CR LF line ends, or with
// one more data directory that no request names.
static void putSettings(int which)
{
	std::string program = FENNOR_CGI_PROGRAM;
	for (const std::string &path : { settingsFilePath(), program.substr(0, program.rfind('/') + 1) + "fennor.conf" }) {
		fuzz::writeSettings(path);
		std::string text, variant;
		fuzz::readFile(path, text);
		for (char c : text) {
			if (c == '\n' && which % 3 == 1)
				variant += '\r';
			variant += c;
		}
		if (which % 3 == 2)
			variant += "data_dir=/nowhere/\n";
		if (variant != text)
			putFile(path, variant, 'C');
	}
}

// Makes the change a "!" line asks for.
static void makeChange(const std::string &line)
{
	char how = line.size() > 1 ? line[1] : '\0';
	int which = line.size() > 2 ? (unsigned char)line[2] : 0;
	std::string config = fuzz::dataPath(configFileName);
	if (how == 'c' || how == 'm' || how == 'C')
		putFile(config, configVariant(which), how);
	else if (how == 'd')
		fuzz::removeFile(config);
	else if (how == 's')
		putSettings(which);
}

// The body of the request being served, as the responder's source gives it.
static std::string body;
static size_t bodyRead;

static size_t readFuzzBody(char *bytes, size_t length)
{
	size_t left = body.size() - bodyRead;
	if (length > left)
		length = left;
	memcpy(bytes, body.data() + bodyRead, length);
	bodyRead += length;
	return length;
}

// Runs the CGI program once on the request: words as its arguments, query
// in QUERY_STRING, body on its standard input. Returns its standard output.
static std::string runProgram(const std::vector<std::string> &words, const std::string &query)
{
	std::string input = fuzz::scratchPath("body"), output = fuzz::scratchPath("output");
	fuzz::writeFile(input, body);
	std::vector<std::string> args = { FENNOR_CGI_PROGRAM };
	for (const std::string &word : words)
		args.push_back(word.c_str()); // a word ends at a zero byte, as an argument does
	std::vector<char *> argv;
	for (std::string &arg : args)
		argv.push_back(&arg[0]);
	argv.push_back(NULL);
	std::vector<std::string> env;
	for (char **variable = environ; *variable != NULL; variable++)
		if (strncmp(*variable, "QUERY_STRING=", 13) != 0)
			env.push_back(*variable);
	env.push_back("QUERY_STRING=" + std::string(query.c_str()));
	std::vector<char *> envp;
	for (std::string &variable : env)
		envp.push_back(&variable[0]);
	envp.push_back(NULL);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	pid_t pid;
	int error = posix_spawn(&pid, argv[0], &actions, NULL, argv.data(), envp.data());
	posix_spawn_file_actions_destroy(&actions);
	if (error != 0)
		fuzz::fail("harness: cannot start the CGI program", strerror(error));
	int status;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			fuzz::fail("harness: cannot wait for the CGI program");
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		fuzz::fail("the CGI program did not end with status 0", query);
	std::string bytes;
	fuzz::readFile(output, bytes);
	return bytes;
}

static std::string describe(const std::string &what, const std::string &query, const std::string &served,
			    const std::string &fresh)
{
	return what + " of the request " + query.substr(0, 200) + "\n--- served in one process:\n" +
	       served.substr(0, 2000) + "\n--- a fresh process of the CGI program:\n" + fresh.substr(0, 2000);
}

// What the responder keeps is dropped, and checked to be all it left
// allocated, after this many inputs: until then it is kept from one input
// to the next, so that kept files have settled when later inputs change
// them.
enum { INPUTS_KEPT = 16 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static int inputs;
	static bool settingsChanged;
	std::string input((const char *)data, size);
	setBodySource(readFuzzBody);
	// Each input starts on the sample configuration and the harness's
	// settings, put back in place where an earlier input changed them.
	std::string config;
	if (!fuzz::readFile(fuzz::dataPath(configFileName), config) || config != sampleConfig)
		putFile(fuzz::dataPath(configFileName), sampleConfig, 'c');
	if (settingsChanged)
		putSettings(0);
	settingsChanged = false;
	size_t at = 0;
	for (int served = 0; served < MAX_REQUESTS && at < input.size(); served++) {
		size_t end = input.find('\n', at);
		if (end == std::string::npos)
			end = input.size();
		if (input[at] == '!') {
			settingsChanged = settingsChanged || input.compare(at, 2, "!s") == 0;
			makeChange(input.substr(at, end - at));
			at = end + 1;
			continue;
		}
		std::string query;
		for (char c : input.substr(at, end - at))
			query += c == '@' ? std::string(fuzz::DATA_DIR) : std::string(1, c);
		at = end + 1;
		body.clear();
		char kind = at < input.size() ? input[at++] : 'n';
		if (kind == 'r') {
			body.assign(fuzz::CLIENT_TOKEN, fuzz::CLIENT_TOKEN_SIZE);
			std::string record = input.substr(at < input.size() ? at : input.size(), RECORD_SIZE);
			at += RECORD_SIZE;
			body += record + std::string(RECORD_SIZE - record.size(), '\0');
		} else if (kind == 'b' && at + 2 <= input.size()) {
			size_t length = (unsigned char)input[at] | (size_t)(unsigned char)input[at + 1] << 8;
			at += 2;
			body = input.substr(at, length);
			at += length;
		}

		Files before = readData();
		struct tm started = fuzz::localNow();
		std::vector<std::string> words = commandLineWords(query.c_str());
		std::vector<std::string> arguments = { "fennor-fcgi" };
		for (const std::string &word : words)
			arguments.push_back(word.c_str());
		bodyRead = 0;
		fuzz::Outcome outcome = fuzz::runServedRequest(arguments, [] {
			try {
				serveRequest();
			} catch (const fuzz::ProcessEnd &) {
			}
			endRequestState();
		});
		Files after = readData();

		restoreData(before);
		std::string fresh = runProgram(words, query);
		Files freshAfter = readData();
		if (!fuzz::sameMinute(started, fuzz::localNow()))
			continue;
		if (outcome.truncated)
			fresh = fresh.substr(0, outcome.output.size());
		FUZZ_EXPECT(outcome.output == fresh, "a response served in one process differs from a fresh process's",
			    describe("the response", query, outcome.output, fresh));
		for (const auto &file : freshAfter)
			FUZZ_EXPECT(after.count(file.first) && after[file.first] == file.second,
				    "a data file after a request served in one process differs from a fresh process's",
				    describe(file.first, query, after[file.first], file.second));
		FUZZ_EXPECT(after.size() == freshAfter.size(),
			    "a request served in one process left other data files than a fresh process", query);
	}
	if (++inputs % INPUTS_KEPT == 0)
		fuzz::endServedRequests([] {
			forgetSettings();
			freeSiteConfig();
		});
	return 0;
}
