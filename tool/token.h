// token: the client token digests of a settings file.
#pragma once

// token list SETTINGS, token add|remove SETTINGS (--token-file FILE |
// --digest HEX): lists, adds or removes a client token digest; returns 0.
int token(int count, char **words);
extern const char TOKEN_USAGE[];
