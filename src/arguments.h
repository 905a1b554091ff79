// The process's arguments, program name included, which every module reads.
#pragma once

// Stored by the entry before anything else happens and never changed
// afterwards. argv[1] is the data directory, argv[2] a function name or the
// index of a page template.
extern int argc;
extern char **argv;
