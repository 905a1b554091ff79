// Every fixed text the program answers with: the header lines, the error
// reports' messages and the heads of the two report forms, the frame of the
// page's error page and its errors, the fixed parts of the aliases' values,
// and the answers of the client functions. Each is written here once and
// nowhere else in the program; the tests spell the bytes out themselves, so
// that a change here shows. (The record block of a list is the edition's.)
#pragma once

// The header blocks (http): the content type of a function request's
// answer or of a page, then the expiry line; each is written as a line, so
// the expiry line's own line feed ends the block with an empty line.
inline constexpr char TEXT_CONTENT_TYPE[] = "Content-Type: text/plain";
inline constexpr char HTML_CONTENT_TYPE[] = "Content-Type: text/html";
inline constexpr char EXPIRES_LINE[] = "Expires: Tue, 20 Aug 1996 14:25:27 GMT\n";

// The answers of the client functions.
inline constexpr char OK_ANSWER[] = "ok";
inline constexpr char BEST_TIME_ANSWER[] = "999";

// The first line of an error report, by response mode (http).
inline constexpr char TEXT_ERROR_HEAD[] = "+err";
inline constexpr char HTML_ERROR_HEAD[] = "<br>Error!<br>";

// The frame of the page's own error page (http, writeHtml), each part
// written as a line: the head before the title, the head's end and the
// body's start between the title and the message, and the end behind it.
inline constexpr char ERROR_PAGE_HEAD[] = "<html><head><title>";
inline constexpr char ERROR_PAGE_BODY[] = "</title></head><body>";
inline constexpr char ERROR_PAGE_END[] = "</body></html>";

// The page's own error pages (page, through writeHtml).
inline constexpr char ERROR_PAGE_TITLE[] = "Error!";
inline constexpr char MISSING_PARAMETER[] = "Missing parameter";
inline constexpr char INDEX_OUT_OF_RANGE[] = "File index out of range.";
inline constexpr char CANNOT_OPEN_TEMPLATE[] = "Cannot open the specified file index.";

// The entry.
inline constexpr char WRONG_ARGS_ISBEST[] = "Wrong args in get best time function.";
inline constexpr char UNKNOWN_REQUEST[] = "I dont know what do you want to do.";

// The installation settings and the paths in the data directory (settings,
// misc).
inline constexpr char SETTINGS_ERROR[] = "Server settings are missing or invalid.";
inline constexpr char DIR_NOT_PERMITTED[] = "Data directory not permitted.";
inline constexpr char PATH_TOO_LONG[] = "Path too long.";

// The line reader and the heap copies (misc).
inline constexpr char LINE_READ_ERROR[] = "Can not read the file.";
inline constexpr char COPY_MEMORY_ERROR[] = "Not enough memory.";

// The lock (filelock).
inline constexpr char LOCK_ERROR[] = "Cannot lock the data directory.";

// The table files and the registration (register). Two spaces after the
// colon of the first, as the program has always written it.
inline constexpr char REGIST_CREATE_ERROR[] = "I/O error in regist function:  fopen create.";
inline constexpr char REGIST_WRITE_RECORD_ERROR[] = "I/O error in regist function: writeRecord.";
inline constexpr char REGIST_READ_RECORD_ERROR[] = "I/O error in regist function: readRecord.";
inline constexpr char REGIST_FREAD_ERROR[] = "I/O error in regist function: fread.";
inline constexpr char REGIST_FWRITE_ERROR[] = "I/O error in regist function: fwrite.";
inline constexpr char REGIST_FSEEK_ERROR[] = "I/O error in regist function: fseek.";
inline constexpr char REGIST_FCLOSE_ERROR[] = "I/O error in regist function: fclose.";
inline constexpr char REGIST_WRONG_ARGS[] = "Wrong args in regist function.";
inline constexpr char WRONG_CLIENT[] = "Wrong client -- please do not try to hack the cgi, it is only a game, :)";

// The play counter (counter; writeNum of misc shares the fputs message).
inline constexpr char COUNTER_WRONG_ARGS[] = "Wrong args in count player function.";
inline constexpr char COUNTER_OPEN_ERROR[] = "Can't open the count file for write.";
inline constexpr char COUNTER_FPUTS_ERROR[] = "I/O error in counter function: fputs.";
inline constexpr char COUNTER_FSEEK_ERROR[] = "I/O error in counter function: fseek.";
inline constexpr char COUNTER_FCLOSE_ERROR[] = "I/O error in counter function: fclose.";

// The site's configuration and its lookups (siteConfig). The count message
// names the Chinese edition's file in both editions.
inline constexpr char CONFIG_OPEN_ERROR[] = "can not open file for read.";
inline constexpr char CONFIG_COUNT_ERROR[] = "wrong Fennor.ini";
inline constexpr char TABLE_MEMORY_ERROR[] = "Not enough memory";
inline constexpr char WEEKDAY_ERROR[] = "Not a week day.";

// The fixed parts of the aliases' values (alias): the field of an empty
// best slot, the frame of a tag image around its file and its name, and the
// line break behind each record block of a list.
inline constexpr char EMPTY_SLOT_FIELD[] = "/";
inline constexpr char TAG_IMAGE_HEAD[] = "<img src=\"";
inline constexpr char TAG_IMAGE_ALT[] = "\" alt=\"";
inline constexpr char TAG_IMAGE_END[] = "\">";
inline constexpr char LIST_ENTRY_END[] = "<br>";

// The template and its aliases (page, alias, siteConfig).
inline constexpr char PARSE_ERROR[] = "Parse error, can't recognize replace alias.";
inline constexpr char READ_ERROR[] = "Read error, cannot read file";
inline constexpr char SEEK_ERROR[] = "Read error, cannot seek file";
inline constexpr char POSITION_ERROR[] = "File error, the current point corrupted";

// The response that could not be held whole (http): more than its memory
// holds was written before it could stream. Only a page streams, from the
// release of its lock on; what is held until the end (the function requests'
// answers, the error page of a page that never read its template) is small.
inline constexpr char RESPONSE_ERROR[] = "Cannot hold the response: it outgrew the memory kept for it.";

// The local time that the clock cannot be broken down into (counter,
// register).
inline constexpr char CLOCK_ERROR[] = "Cannot read the clock.";
