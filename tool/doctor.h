// fennor-tool doctor: checks an installation the way the web server's user
// meets it.
#pragma once

// doctor [--user USER] [--exe PATH]: prints one line per finding and
// returns 1 when there is any, prints nothing and returns 0 otherwise.
int doctor(int count, char **words);
