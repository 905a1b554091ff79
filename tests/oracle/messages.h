// The fixed texts of the responses, byte for byte as a client receives them
// from the POSIX build (the Windows build sends each line feed as CR LF).
// They are written out here and nowhere else in the tests and fuzz models,
// and not taken from the program, so that a changed text fails the tests.
#pragma once

namespace oracle {

// The header blocks of a function request and of a page.
inline constexpr char TEXT_HEADER[] = "Content-Type: text/plain\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\n";
inline constexpr char HTML_HEADER[] = "Content-Type: text/html\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\n";

// Dispatch and arguments.
inline constexpr char MISSING_PARAMETER[] = "Missing parameter";
inline constexpr char UNKNOWN_FUNCTION[] = "I dont know what do you want to do.";
inline constexpr char WRONG_ARGS_BEST[] = "Wrong args in get best time function.";
inline constexpr char WRONG_ARGS_REGISTER[] = "Wrong args in regist function.";
inline constexpr char WRONG_ARGS_COUNT[] = "Wrong args in count player function.";

// Settings, paths and the lock.
inline constexpr char SETTINGS_INVALID[] = "Server settings are missing or invalid.";
inline constexpr char DIR_NOT_PERMITTED[] = "Data directory not permitted.";
inline constexpr char PATH_TOO_LONG[] = "Path too long.";
inline constexpr char CANNOT_LOCK[] = "Cannot lock the data directory.";
inline constexpr char NO_MEMORY[] = "Not enough memory";
inline constexpr char NO_MEMORY_COPY[] = "Not enough memory.";

// Registration and the tables.
inline constexpr char WRONG_CLIENT[] = "Wrong client -- please do not try to hack the cgi, it is only a game, :)";
inline constexpr char TABLE_CREATE[] = "I/O error in regist function:  fopen create.";
inline constexpr char TABLE_WRITE_RECORD[] = "I/O error in regist function: writeRecord.";
inline constexpr char TABLE_READ_RECORD[] = "I/O error in regist function: readRecord.";
inline constexpr char TABLE_FREAD[] = "I/O error in regist function: fread.";
inline constexpr char TABLE_FWRITE[] = "I/O error in regist function: fwrite.";
inline constexpr char TABLE_FSEEK[] = "I/O error in regist function: fseek.";
inline constexpr char TABLE_FCLOSE[] = "I/O error in regist function: fclose.";

// The counter.
inline constexpr char COUNTER_OPEN[] = "Can't open the count file for write.";
inline constexpr char COUNTER_FPUTS[] = "I/O error in counter function: fputs.";
inline constexpr char COUNTER_FSEEK[] = "I/O error in counter function: fseek.";
inline constexpr char COUNTER_FCLOSE[] = "I/O error in counter function: fclose.";
inline constexpr char CANNOT_READ[] = "Can not read the file.";

// Pages: configuration, template, records.
inline constexpr char WRONG_CONFIG[] = "wrong Fennor.ini";
inline constexpr char CANNOT_OPEN_FOR_READ[] = "can not open file for read.";
inline constexpr char FILE_INDEX_RANGE[] = "File index out of range.";
inline constexpr char CANNOT_OPEN_INDEX[] = "Cannot open the specified file index.";
inline constexpr char PARSE_ERROR[] = "Parse error, can't recognize replace alias.";
inline constexpr char NOT_A_WEEK_DAY[] = "Not a week day.";
inline constexpr char READ_ERROR[] = "Read error, cannot read file";
inline constexpr char SEEK_ERROR[] = "Read error, cannot seek file";
inline constexpr char POSITION_CORRUPT[] = "File error, the current point corrupted";

// A response that outgrew its memory before it could stream, and a clock
// that cannot be read as local time.
inline constexpr char RESPONSE_NO_ROOM[] = "Cannot hold the response: it outgrew the memory kept for it.";
inline constexpr char CLOCK_UNREADABLE[] = "Cannot read the clock.";

} // namespace oracle
