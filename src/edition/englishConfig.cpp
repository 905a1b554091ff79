// The English edition's configuration file.
#include "edition/edition.h"

const char configFileName[] = "eFennor.ini";
