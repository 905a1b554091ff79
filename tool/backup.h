// backup and restore: a data directory's files in one file and back.
#pragma once

// backup DATADIR FILE [--all]: copies the tables and the counter (with
// --all the site configuration and its templates too), read together under
// the lock, into FILE; returns 0.
int backup(int count, char **words);
extern const char BACKUP_USAGE[];
// restore FILE DATADIR: puts the files of the backup FILE back under the
// lock and prints what check finds then; returns 0.
int restore(int count, char **words);
extern const char RESTORE_USAGE[];
