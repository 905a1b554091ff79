// A page request: a template of the data directory copied to the response
// with its aliases replaced.
#pragma once

[[noreturn]] void showBestTime(void);

// Closes the template file when a page ended while it was open.
void closeTemplate(void);
