// Writing the files of a data directory back whole, and the pieces of the
// tables that remove and repair share.
#pragma once

#include <string>
#include <vector>

#include "snapshot.h"

// Ends the tool unless the directory part of the data directory prefix dir
// exists and, unless mayBeEmpty, dir holds the lock file or a data file.
// Looks before the lock is taken, so that a mistyped name gets no lock file.
void requireDataDirectory(const std::string &dir, int mayBeEmpty);

// Replaces the file at path by bytes: written whole under a new name (made
// afresh, following no link) with the permissions of the file it replaces
// (the program's mode for a new one), forced to the disk and renamed into place. Still
// root (a data directory that root owns), the tool gives it the owner and
// group of the file it replaces, or of the directory that holds a new one.
// A failure ends the tool and leaves the file as it was; so does a link at
// path, which is never followed. The caller holds the lock.
void replaceFile(const std::string &path, const std::string &bytes);
// What the usage text says of the commands that write with replaceFile and
// the staged write (remove, repair, restore).
extern const char WHOLE_FILE_USAGE[];

// The suffix of the name under which a file is written before it takes its
// own.
inline constexpr char NEW_NAME_SUFFIX[] = ".new";

// A staged write puts several files of one directory in place together:
// each is written whole and forced to the disk under its new name first
// (stageFile), and only when all are there do they take their names, one
// rename after the other (commitStaged). The caller holds the lock.
//
// Writes bytes whole under path's new name, with the permissions and owner
// that replaceFile gives, and forces it to the disk; the file at path stays
// as it was. Returns NULL when the file is staged, else what failed ("cannot
// create" or "cannot write") with errno set (0 for a short write); no new
// file is left then.
const char *stageFile(const std::string &path, const std::string &bytes);

// One change of a sweep: the file staged for path takes its name, or, when
// removes, the file at path goes (one that is missing is gone already).
struct StagedChange {
	std::string path;
	bool removes;
};
// Removes the staged files of changes, when the sweep is given up before it
// begins.
void unstageFiles(const std::vector<StagedChange> &changes);
// Makes the changes in their order, then forces their directory to the
// disk. Returns how many were made: all of them, or, when one failed, the
// ones before it, with errno telling why; the staged files of that one and
// of the rest are removed then, so their files stay as they were.
size_t commitStaged(const std::vector<StagedChange> &changes);

// An empty record (levelTag 255) stamped with the local time now.
Record emptyRecord(void);

// The record form of record, and the contents of a whole best table and of
// the whole list as loaded.
std::string recordBytes(const Record *record);
std::string bestTableBytes(const BestTable *table);
std::string listBytes(void);

// Takes the positions of level's ring marked in drop out of the loaded list.
// The walk goes back from the position byte, as the pages walk, but steps
// over the positions marked in holes (records that a cut file lost, now
// empty; NULL for none) up to any other empty record. The games on it that
// are not dropped keep their newest-first order and move together towards
// the oldest, the positions freed at the newest end become empty, and the
// position byte names the newest left. A marked game behind the walk
// becomes empty in place. Returns how many games went. The position byte
// must be in range and every slot read.
int closeUpRing(int level, const int drop[RING_SIZE], const int holes[RING_SIZE], const Record *empty);
