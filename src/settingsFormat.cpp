// The rules of the settings file. See settingsFormat.h.
#include "settingsFormat.h"

#include <cstring>

#include "text.h"

// One line of the settings file, without its line feed. A line of more than
// SETTINGS_LINE_LIMIT bytes is too long, whatever it holds.
Setting parseSetting(const char *line, size_t length)
{
	Setting setting = {};
	if (length > SETTINGS_LINE_LIMIT) {
		setting.verdict = SETTINGS_LINE_TOO_LONG;
		return setting;
	}
	std::string text(line, length);
	if (!text.empty() && text.back() == '\r')
		text.pop_back();
	if (text.empty() || text[0] == '#')
		return setting;
	size_t eq = text.find('=');
	if (eq == std::string::npos) {
		setting.verdict = SETTINGS_NOT_NAME_VALUE;
		return setting;
	}
	std::string name = text.substr(0, eq);
	setting.value = text.substr(eq + 1);
	if (name == DATA_DIR_KEY) {
		// An empty one would put the data files into the working directory.
		setting.kind = SETTING_DATA_DIR;
		if (setting.value.empty())
			setting.verdict = SETTINGS_EMPTY_DATA_DIR;
		return setting;
	}
	if (name != TOKEN_KEY) {
		setting.verdict = SETTINGS_UNKNOWN_NAME;
		return setting;
	}
	setting.kind = SETTING_TOKEN;
	if (setting.value.size() != DIGEST_DIGITS) {
		setting.verdict = SETTINGS_DIGEST_LENGTH;
		return setting;
	}
	for (int i = 0; i < DIGEST_SIZE; i++) {
		int high = hexValue(setting.value[2 * i]), low = hexValue(setting.value[2 * i + 1]);
		if (high < 0 || low < 0) {
			setting.verdict = SETTINGS_DIGEST_NOT_HEX;
			return setting;
		}
		setting.digest[i] = (unsigned char)(high * 16 + low);
	}
	return setting;
}

// The lines of bytes[0, length), each through its line feed.
std::vector<std::string> settingsLines(const char *bytes, size_t length)
{
	std::vector<std::string> lines;
	for (size_t start = 0, end; start < length; start = end) {
		const char *feed = (const char *)memchr(bytes + start, '\n', length - start);
		end = feed != NULL ? (size_t)(feed - bytes) + 1 : length;
		lines.emplace_back(bytes + start, end - start);
	}
	return lines;
}

// Ends the line pending: its setting is taken while no line before it was
// wrong.
static void endLine(SettingsReading *reading)
{
	reading->lines++;
	Setting setting = parseSetting(reading->pending.data(), reading->pending.size());
	reading->pending.clear();
	if (reading->verdict != SETTINGS_VALID)
		return;
	if (setting.verdict != SETTINGS_VALID) {
		reading->verdict = setting.verdict;
		reading->line = reading->lines;
	} else if (setting.kind == SETTING_DATA_DIR) {
		reading->dataDirs.push_back(setting.value);
	} else if (setting.kind == SETTING_TOKEN) {
		reading->digests.push_back(setting.digest);
	}
}

// Takes the next bytes of the file. Returns false once it takes no more: a
// line has gone beyond SETTINGS_LINE_LIMIT, and no more than one byte past
// the limit is held of it.
bool takeSettingsBytes(SettingsReading *reading, const char *bytes, size_t length)
{
	for (size_t i = 0; i < length && !reading->stopped; i++) {
		if (bytes[i] == '\n') {
			endLine(reading);
			continue;
		}
		reading->pending += bytes[i];
		if (reading->pending.size() > SETTINGS_LINE_LIMIT) {
			endLine(reading);
			reading->stopped = true;
		}
	}
	return !reading->stopped;
}

// The end of the file: a last line without its line feed counts too, and
// settings without a data directory permit nothing.
void endSettings(SettingsReading *reading)
{
	if (!reading->stopped && !reading->pending.empty())
		endLine(reading);
	reading->stopped = true;
	if (reading->verdict == SETTINGS_VALID && reading->dataDirs.empty())
		reading->verdict = SETTINGS_NO_DATA_DIR;
}

// The verdict for a registration, which needs a digest as well.
SettingsVerdict tokenVerdict(const SettingsReading *reading)
{
	if (reading->verdict == SETTINGS_VALID && reading->digests.empty())
		return SETTINGS_NO_DIGEST;
	return reading->verdict;
}

// The whole file at once.
SettingsReading readSettingsText(const char *bytes, size_t length)
{
	SettingsReading reading = {};
	takeSettingsBytes(&reading, bytes, length);
	endSettings(&reading);
	return reading;
}
