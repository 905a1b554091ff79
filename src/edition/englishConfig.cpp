// The English edition's configuration file.
#include "edition/edition.h"

const char *const configFileName = ENGLISH_CONFIG_FILE;
