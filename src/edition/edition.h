// What differs between the English and the Chinese edition in the data
// directory: the name of the site's configuration file. Each build compiles
// one edition (englishConfig.cpp or chineseConfig.cpp); the record block,
// the editions' other difference, is recordBlock.h.
#pragma once

extern const char configFileName[];
