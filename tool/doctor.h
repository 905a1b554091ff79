// doctor: an installation checked the way the web server's user meets it.
#pragma once

// doctor [--user USER] [--exe PATH] [--token-file FILE]: checks an
// installation the way the web server's user meets it; prints one line per
// finding and returns 1 when there is any, prints nothing and returns 0
// otherwise.
int doctor(int count, char **words);
extern const char DOCTOR_USAGE[];
