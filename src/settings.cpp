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

// Read once a request, when first needed, and never into the working buffer.
static int settingsRead;
static int settingsValid;
static std::vector<std::string> dataDirs;
static std::vector<std::array<unsigned char, DIGEST_SIZE>> tokenDigests;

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

// Reads the settings file once; later calls return at once. A missing or
// unreadable file, any line it may not hold, or a line as long as the
// working buffer or longer leaves the settings invalid; no more than that
// is held of a line.
static void loadSettings(void)
{
	if (settingsRead)
		return;
	settingsRead = 1;
	FILE *file = fopen(settingsFilePath().c_str(), "rb");
	if (file == NULL)
		return;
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
	if (ferror(file))
		ok = 0;
	fclose(file);
	settingsValid = ok && !dataDirs.empty();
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

void forgetSettings(void)
{
	settingsRead = 0;
	settingsValid = 0;
	dataDirs.clear();
	dataDirs.shrink_to_fit();
	tokenDigests.clear();
	tokenDigests.shrink_to_fit();
}
