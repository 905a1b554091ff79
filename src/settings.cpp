// The installation's settings: one "name=value" a line, "#" comments and
// empty lines allowed, a carriage return before the line feed dropped.
// data_dir lines list the permitted data directories (at least one);
// each client_token_sha256 line holds the hexadecimal SHA-256 digest of a
// client token the registrations may carry (several while clients move from
// an old token to a new one). Any other line makes the settings unusable.
#include "settings.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "buffer.h"
#include "http.h"
#include "messages.h"
#include "platform/platform.h"
#include "sha256.h"
#include "text.h"

// Looked at once a request, when first needed, and never read into the
// working buffer. What was read is kept for the next request of the same
// process, with the path and the state of the file it came from; it is
// read again unless the file at that path is still in that state.
static int settingsChecked;
static int settingsValid;
static std::vector<std::string> dataDirs;
static std::vector<std::array<unsigned char, DIGEST_SIZE>> tokenDigests;
static std::string keptPath;
static FileState keptState;

// Takes one line of the settings file, without its line feed. Returns 0 when
// the line is not one the settings may hold.
static int parseSetting(std::string line)
{
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	if (line.empty() || line[0] == '#')
		return 1;
	size_t eq = line.find('=');
	if (eq == std::string::npos)
		return 0;
	std::string name = line.substr(0, eq), value = line.substr(eq + 1);
	if (name == DATA_DIR_KEY) {
		// An empty one would put the data files into the working directory.
		if (value.empty())
			return 0;
		dataDirs.push_back(value);
		return 1;
	}
	if (name == TOKEN_KEY) {
		if (value.size() != 2 * DIGEST_SIZE)
			return 0;
		std::array<unsigned char, DIGEST_SIZE> digest;
		for (int i = 0; i < DIGEST_SIZE; i++) {
			int high = hexValue(value[2 * i]), low = hexValue(value[2 * i + 1]);
			if (high < 0 || low < 0)
				return 0;
			digest[i] = (unsigned char)(high * 16 + low);
		}
		tokenDigests.push_back(digest);
		return 1;
	}
	return 0;
}

// Forgets the settings read and the file they came from.
static void clearSettings(void)
{
	settingsValid = 0;
	dataDirs.clear();
	dataDirs.shrink_to_fit();
	tokenDigests.clear();
	tokenDigests.shrink_to_fit();
	keptPath.clear();
	keptPath.shrink_to_fit();
	keptState = FileState();
}

// Reads the settings file once a request; later calls return at once. The
// settings of an earlier request serve again when the file is the one they
// were read from, unchanged since. A missing or unreadable file, any line
// it may not hold, or a line as long as the working buffer or longer leaves
// the settings invalid; no more than that is held of a line. They are kept
// only when the file was read to its end and had settled when it was
// opened (its state then, taken before the first byte was read, is what
// the next request compares).
static void loadSettings(void)
{
	if (settingsChecked)
		return;
	settingsChecked = 1;
	std::string path = settingsFilePath();
	if (keptState.known && path == keptPath && sameFileState(fileStateOfPath(path.c_str()), keptState))
		return;
	clearSettings();
	FILE *file = fopen(path.c_str(), "rb");
	if (file == NULL)
		return;
	FileState opened = fileStateOfStream(file);
	int ok = 1, c;
	std::string line;
	while ((c = fgetc(file)) != EOF) {
		if (c != '\n') {
			if (line.size() == BUFFER_SIZE - 1) {
				ok = 0;
				break;
			}
			line += (char)c;
			continue;
		}
		ok = ok && parseSetting(line);
		line.clear();
	}
	if (!line.empty())
		ok = ok && parseSetting(line);
	int readToEnd = !ferror(file);
	if (!readToEnd)
		ok = 0;
	fclose(file);
	settingsValid = ok && !dataDirs.empty();
	if (readToEnd && opened.settled) {
		keptPath = path;
		keptState = opened;
	}
}

// Refuses the request, before any file of it is opened, when the settings
// are unusable or dir (argv[1], NULL when missing) is not one of the
// permitted data directories.
void checkDataDirectory(const char *dir)
{
	loadSettings();
	if (!settingsValid)
		showError(SETTINGS_ERROR);
	int permitted = 0;
	for (const std::string &allowed : dataDirs)
		if (dir != NULL && allowed == dir)
			permitted = 1;
	if (!permitted)
		showError(DIR_NOT_PERMITTED);
}

// 1 when the 16 bytes hash to one of the configured client token digests.
// Each digest is compared in constant time, and every one is compared
// whatever the others gave, so that the time taken tells nothing of which
// matched. Settings without a token digest end the request.
int isClientToken(const unsigned char token[TOKEN_SIZE])
{
	loadSettings();
	if (!settingsValid || tokenDigests.empty())
		showError(SETTINGS_ERROR);
	unsigned char digest[DIGEST_SIZE];
	sha256(token, TOKEN_SIZE, digest);
	int matched = 0;
	for (const std::array<unsigned char, DIGEST_SIZE> &allowed : tokenDigests) {
		unsigned char difference = 0;
		for (int i = 0; i < DIGEST_SIZE; i++)
			difference |= (unsigned char)(digest[i] ^ allowed[i]);
		matched |= difference == 0;
	}
	return matched;
}

void endSettingsRequest(void)
{
	settingsChecked = 0;
	if (!keptState.known)
		clearSettings();
}

void forgetSettings(void)
{
	settingsChecked = 0;
	clearSettings();
}
