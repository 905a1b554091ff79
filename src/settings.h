// The installation's settings, read from "fennor.conf" beside the
// executable: the data directories that requests may name and the digest of
// the client token. This is the program's security policy.
#pragma once

enum { TOKEN_SIZE = 16 };

void checkDataDirectory(const char *dir);
int isClientToken(const unsigned char token[TOKEN_SIZE]);

// Forgets the settings read, so that the next request that needs them reads
// the file again, as it stands then.
void forgetSettings(void);
