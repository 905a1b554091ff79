// The Chinese edition's configuration file.
#include "edition/edition.h"

const char configFileName[] = "Fennor.ini";
