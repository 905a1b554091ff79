// The installation's settings, read from "fennor.conf" beside the
// executable: the data directories that requests may name and the digests
// of the client tokens. This is the program's security policy; the rules of
// the file are settingsFormat's.
#pragma once

enum { TOKEN_SIZE = 16 };

void checkDataDirectory(const char *dir);
int isClientToken(const unsigned char token[TOKEN_SIZE]);

// Ends a request's use of the settings: the next request that needs them
// looks at the file again, and reads it again when it is not the one they
// were kept from or has changed since; settings that were not kept are
// forgotten.
void endSettingsRequest(void);

// Forgets the settings, kept ones too, so that the next request that needs
// them reads the file, as it stands then.
void forgetSettings(void);
