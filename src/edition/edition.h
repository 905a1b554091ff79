// What differs between the English and the Chinese edition in the data
// directory: the name of the site's configuration file. Each build compiles
// one edition (englishConfig.cpp or chineseConfig.cpp), whose name is
// configFileName; the record block, the editions' other difference, is
// recordBlock.h.
#pragma once

// Each edition's configuration file.
inline constexpr char ENGLISH_CONFIG_FILE[] = "eFennor.ini";
inline constexpr char CHINESE_CONFIG_FILE[] = "Fennor.ini";

extern const char *const configFileName;
