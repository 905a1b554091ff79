// Text and number helpers that never fail.
#pragma once

int startFrom(const char *text, const char *prefix);
int toInt(const char *text);
int hexValue(char c);
