// What differs between the English and the Chinese edition: the name of the
// site's configuration file and the record block of a last-winners list.
// Each build compiles one edition.
#pragma once

#include "recordFile.h"

// The name of the site's configuration file in the data directory.
extern const char configFileName[];

// Writes the HTML block of one last-winners record, item by item. The
// weekday is looked up when the time row is due, so a bad one leaves the
// rows before it on the page.
void writeRecordBlock(const Record *record);
