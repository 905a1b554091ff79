// The entry of every request: the argument count and vector that every
// module reads.
#pragma once

// The process's arguments, program name included, stored by main before
// anything else happens and never changed afterwards.
extern int argc;
extern char **argv;
