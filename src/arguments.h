// The process's arguments, program name included, which every module reads.
#pragma once

// Stored by the entry before anything else happens and never changed
// afterwards. argv[1] is the data directory, argv[2] a function name or the
// index of a page template.
extern int argc;
extern char **argv;

// The client's address as the web server gave it (REMOTE_ADDR), stored by
// the entry with the arguments; NULL when the server gave none. Only the
// refusal's line in the server's log names it.
extern const char *remoteAddress;
