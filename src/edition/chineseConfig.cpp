// The Chinese edition's configuration file.
#include "edition/edition.h"

const char *const configFileName = CHINESE_CONFIG_FILE;
