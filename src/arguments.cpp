// The argument copies and the client's address. They are defined here, in the leaf library, rather
// than beside main, so that every program built on the library (the
// deliverables, the tool, the tests, the fuzz targets) shares one pair.
#include "arguments.h"

int argc;
char **argv;
const char *remoteAddress;
