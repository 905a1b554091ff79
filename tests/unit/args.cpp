// The entry module is not linked into the unit tests; the argument copies
// it defines are.
int argc;
char **argv;
