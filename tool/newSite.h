// new-site: a data directory laid out from a sample site, with its token.
#pragma once

// new-site DATADIR --edition E --url URL [--user USER] [--sample DIR]
// [--settings FILE] [--token-file FILE]: lays out a data directory from a
// sample site, makes a client token and adds both to the settings.
int newSite(int count, char **words);
extern const char NEW_SITE_USAGE[];
