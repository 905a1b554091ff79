// The one working buffer shared by all modules.
#pragma once

enum { BUFFER_SIZE = 4096 };

// Zero-filled at start. Its contents belong to whoever wrote it last; every
// user finishes with them before calling anything else that writes into it.
// Its writers: makeFilename (paths), readBuffer (lines), writeNum (digits),
// regist (the body), convertString (escaped texts).
extern char buffer[BUFFER_SIZE];
