// The page as it was made before it read its template twice: formatted
// under the lock, the whole response held to the end. Kept as the model
// that fuzz-page holds the page against, unchanged but for its namespace
// and for its response, which streams from the header block on: the
// response module holds no whole page any more, and the harness's capture
// takes the same bytes either way.
#pragma once

namespace previous {

// The page request, its response sent whole once the page is written.
[[noreturn]] void showBestTime(void);

// Closes the template file when a page ended while it was open.
void closeTemplate(void);

} // namespace previous
