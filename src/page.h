// A page request: a template of the data directory copied to the response
// with its aliases replaced.
#pragma once

[[noreturn]] void showBestTime(void);

// Forgets what a request read of its data directory: lets the lock go
// (which closes the data files), forgets the tables' and the counter's
// streams and the template file, and ends the request's use of the site
// configuration and the settings, which stay kept with the state of their
// files for the next request to compare.
void forgetDataDirectoryState(void);
