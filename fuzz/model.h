// Small reference models of what the fuzz targets check the program
// against, beside the expectations the black-box tests share (the record
// form, the line reader, number conversion, escaping, the record block and
// the messages, in tests/oracle): the site configuration and records made
// from their fields. They are written from the file formats and page rules,
// independently of the program's code.
#pragma once

#include <string>
#include <vector>

#include "../tests/oracle/oracle.h"

namespace model {

// The site configuration, or the message that ends its reading.
struct Config : oracle::Names {
	bool ok = false;
	std::string error;
	std::string location;
	std::vector<std::string> templates;
	std::string empty; // the text for an empty last-winners list
};
Config readConfig(const std::string &file);

// A record with these fields, each cut to the bytes of its place in the
// form.
oracle::Form makeRecord(int levelTag, int score, int year, int month, int day, int weekDay, int hour, int minute,
			const std::string &name, const std::string &message);

// The empty record stamped with this local date and time, as the table
// check writes it.
oracle::Form emptyRecord(int year, int month, int day, int weekDay, int hour, int minute);

} // namespace model
