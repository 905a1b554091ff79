// The English edition, carried by the POSIX build.
#include "edition/edition.h"

const char configFileName[] = "eFennor.ini";
