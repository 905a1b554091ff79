// The rules of the installation's settings file, "fennor.conf": one
// "name=value" a line, "#" comments and empty lines allowed, a carriage
// return before the line feed dropped. data_dir lines list the permitted
// data directories (at least one); each client_token_sha256 line holds the
// hexadecimal SHA-256 digest of a client token the registrations may carry
// (several while clients move from an old token to a new one). Any other
// line makes the settings unusable. Pure: it reads the bytes it is given and
// returns a verdict with the line it is about; the settings module maps it
// to its message, and the tool explains it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "buffer.h"
#include "sha256.h"

// The names of the two settings: the permitted data directories and a
// client token's digest.
inline constexpr char DATA_DIR_KEY[] = "data_dir";
inline constexpr char TOKEN_KEY[] = "client_token_sha256";

// The longest line the settings may hold, its line feed aside: no more of a
// line is held, and a longer one makes the settings unusable.
enum { SETTINGS_LINE_LIMIT = BUFFER_SIZE - 1 };

// The digest of a token, in hexadecimal on its line.
enum { DIGEST_DIGITS = 2 * DIGEST_SIZE };
typedef std::array<unsigned char, DIGEST_SIZE> TokenDigest;

// Whether the settings are usable, and the first reason they are not: a
// line's (the first five) or the whole file's (the last two).
enum SettingsVerdict {
	SETTINGS_VALID,
	SETTINGS_LINE_TOO_LONG,  // a line of more than SETTINGS_LINE_LIMIT bytes
	SETTINGS_NOT_NAME_VALUE, // a line that is no comment, empty or name=value
	SETTINGS_UNKNOWN_NAME,   // a name that is neither setting's, exactly
	SETTINGS_EMPTY_DATA_DIR, // data_dir= without a directory
	SETTINGS_DIGEST_LENGTH,  // a digest of other than DIGEST_DIGITS characters
	SETTINGS_DIGEST_NOT_HEX, // a digest with a character that is no hexadecimal digit
	SETTINGS_NO_DATA_DIR,    // the file: no data_dir line, so no request is permitted
	SETTINGS_NO_DIGEST,      // the file: no digest line, so no registration is taken
	SETTINGS_VERDICTS
};

// What one line is: nothing (a comment or an empty line), a data directory
// or a digest, with its value (the digest's bytes in digest).
enum SettingKind { SETTING_NONE, SETTING_DATA_DIR, SETTING_TOKEN };
struct Setting {
	SettingsVerdict verdict;
	SettingKind kind;
	std::string value;
	TokenDigest digest;
};

Setting parseSetting(const char *line, size_t length);

// The lines of a whole file as the reading ends and numbers them: at each
// line feed, which stays with its line, and a last line without one. Joined
// they are the file again; parseSetting takes each without its line feed.
std::vector<std::string> settingsLines(const char *bytes, size_t length);

// The settings file read so far, fed its bytes in order. verdict is the
// first line's that is wrong, with its number in line; once the file has
// ended (endSettings), SETTINGS_NO_DATA_DIR when no line was. The data
// directories and digests are those of the lines before any wrong one.
struct SettingsReading {
	SettingsVerdict verdict;
	int line;
	int lines;
	bool stopped;
	std::vector<std::string> dataDirs;
	std::vector<TokenDigest> digests;
	std::string pending;
};

bool takeSettingsBytes(SettingsReading *reading, const char *bytes, size_t length);
void endSettings(SettingsReading *reading);
SettingsVerdict tokenVerdict(const SettingsReading *reading);
SettingsReading readSettingsText(const char *bytes, size_t length);
