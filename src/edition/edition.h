// What differs between the English and the Chinese edition; each build
// compiles one edition.
#pragma once

// The name of the site's configuration file in the data directory.
extern const char configFileName[];
