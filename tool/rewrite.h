// Writing the files of a data directory back whole, and the pieces of the
// tables that remove and repair share.
#pragma once

#include <string>

#include "tool.h"

// Ends the tool unless the directory part of the data directory prefix dir
// exists and, unless mayBeEmpty, dir holds the lock file or a data file.
// Looks before the lock is taken, so that a mistyped name gets no lock file.
void requireDataDirectory(const std::string &dir, int mayBeEmpty);

// Replaces the file at path by bytes: written whole under a new name (made
// afresh, following no link) with the permissions of the file it replaces
// (0600 for a new one), forced to the disk and renamed into place. Still
// root (a data directory that root owns), the tool gives it the owner and
// group of the file it replaces, or of the directory that holds a new one.
// A failure ends the tool and leaves the file as it was; so does a link at
// path, which is never followed. The caller holds the lock.
void replaceFile(const std::string &path, const std::string &bytes);

// An empty record (levelTag 255) stamped with the local time now.
Record emptyRecord(void);

// The record form of record, and the contents of a whole best table and of
// the whole list as loaded.
std::string recordBytes(const Record *record);
std::string bestTableBytes(const BestTable *table);
std::string listBytes(void);

// Takes the positions of level's ring marked in drop out of the loaded list.
// Those on the ring's walk go and the ring closes up: the others keep their
// newest-first order and move towards the oldest, the freed positions at the
// newest end become empty, and the position byte names the newest left. A
// marked game behind the walk becomes empty in place. Returns how many games
// went. The position byte must be in range and the file whole.
int closeUpRing(int level, const int drop[RING_SIZE], const Record *empty);
