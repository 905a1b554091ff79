// What differs between the English and the Chinese edition on a page: the
// record block of a last-winners list. Each build compiles one edition
// (english.cpp or chinese.cpp).
#pragma once

#include "recordFile.h"

// Writes the HTML block of one last-winners record, item by item. The
// weekday is looked up when the time row is due, so a bad one leaves the
// rows before it on the page.
void writeRecordBlock(const Record *record);
