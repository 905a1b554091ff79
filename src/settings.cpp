// The installation's settings, read by the rules of settingsFormat: the
// permitted data directories and the client token digests. Any verdict but
// a valid one makes the settings unusable, and every request that needs
// them is refused with the one settings message.
#include "settings.h"

#include <cstdio>
#include <string>

#include "http.h"
#include "messages.h"
#include "platform/platform.h"
#include "settingsFormat.h"
#include "sha256.h"

// Looked at once a request, when first needed, and never read into the
// working buffer. What was read is kept for the next request of the same
// process, with the path and the state of the file it came from; it is
// read again unless the file at that path is still in that state.
static int settingsChecked;
static SettingsReading settings;
static std::string keptPath;
static FileState keptState;

// Forgets the settings read and the file they came from.
static void clearSettings(void)
{
	settings = SettingsReading();
	keptPath.clear();
	keptPath.shrink_to_fit();
	keptState = FileState();
}

// The message of a verdict on the settings: every reason is the same one.
static const char *settingsMessage(SettingsVerdict verdict)
{
	return verdict == SETTINGS_VALID ? NULL : SETTINGS_ERROR;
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
	if (file == NULL) {
		// No file reads as an empty one: it permits nothing.
		endSettings(&settings);
		return;
	}
	FileState opened = fileStateOfStream(file);
	int c;
	while ((c = fgetc(file)) != EOF) {
		char byte = (char)c;
		if (!takeSettingsBytes(&settings, &byte, 1))
			break;
	}
	int readToEnd = !ferror(file);
	fclose(file);
	endSettings(&settings);
	if (!readToEnd) {
		// A read that failed leaves nothing usable.
		settings = SettingsReading();
		endSettings(&settings);
	}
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
	if (const char *message = settingsMessage(settings.verdict))
		showError(message);
	int permitted = 0;
	for (const std::string &allowed : settings.dataDirs)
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
	if (const char *message = settingsMessage(tokenVerdict(&settings)))
		showError(message);
	unsigned char digest[DIGEST_SIZE];
	sha256(token, TOKEN_SIZE, digest);
	int matched = 0;
	for (const TokenDigest &allowed : settings.digests) {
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
