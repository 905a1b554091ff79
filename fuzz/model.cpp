// The reference models of the fuzz targets. See model.h.
#include "model.h"

namespace model {

// Reads the file in two passes, because the 17th line says how many templates follow: the first
// pass fills the fixed fields, the second fetches the templates and the closing text. On failure
// ok stays false and error holds the message, though some fields may already be filled.
Config readConfig(const std::string &file)
{
	Config config;
	std::vector<std::string> lines;
	if (!oracle::readLines(file, 17, lines)) {
		config.error = oracle::CANNOT_READ;
		return config;
	}
	config.location = lines[0];
	for (int i = 0; i < 4; i++)
		config.levels[i] = lines[1 + i];
	for (int i = 0; i < 2; i++) {
		config.tagNames[i] = lines[5 + i];
		config.tagImages[i] = lines[7 + i];
	}
	for (int i = 0; i < 7; i++)
		config.weekDays[i] = lines[9 + i];
	long long count = oracle::toNumber(lines[16]);
	if (count < 0 || count > 100) {
		config.error = oracle::WRONG_CONFIG;
		return config;
	}
	// A count of 2 asks for 20 lines: templates at indexes 17 and 18, empty at 19.
	if (!oracle::readLines(file, 17 + (size_t)count + 1, lines)) {
		config.error = oracle::CANNOT_READ;
		return config;
	}
	config.templates.assign(lines.begin() + 17, lines.begin() + 17 + count);
	config.empty = lines[17 + count];
	config.ok = true;
	return config;
}

oracle::Form makeRecord(int levelTag, int score, int year, int month, int day, int weekDay, int hour, int minute,
			const std::string &name, const std::string &message)
{
	oracle::Form record;
	// The masks wrap as fields of one or two bytes do: levelTag -1 becomes 255, score 65537
	// becomes 1.
	record.levelTag = levelTag & 255;
	record.score = score & 65535;
	record.year = year & 65535;
	record.month = month & 255;
	record.day = day & 255;
	record.weekDay = weekDay & 255;
	record.hour = hour & 255;
	record.minute = minute & 255;
	// Cuts by bytes, so a multibyte character may be split; shorter text is not padded.
	record.name = name.substr(0, oracle::NAME_SIZE);
	record.message = message.substr(0, oracle::MESSAGE_SIZE);
	return record;
}

oracle::Form emptyRecord(int year, int month, int day, int weekDay, int hour, int minute)
{
	return makeRecord(oracle::EMPTY_TAG, 0, year, month, day, weekDay, hour, minute, "", "");
}

} // namespace model
