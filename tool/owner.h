// What the commands that touch a data directory do first: the data
// directory path checked, and root turned into the directory's owner before
// anything in it is opened; the backup file outside, made before that and
// finished after.
#pragma once

#include <string>
#include <sys/types.h>

// The owner and group of a data directory.
struct Owner {
	uid_t uid;
	gid_t gid;
};

// Ends the tool, creating nothing, unless dir is a data directory path as
// the commands take it: it ends in "/" and names a directory. Returns the
// directory's owner and group. Run as root, it also requires that only root
// may change which directory dir names (requireRootsPath).
Owner dataDirectoryOwner(const std::string &dir);

// Run as root, ends the tool, creating nothing, unless only root may change
// which directory path names: each folder that its resolution looks a name
// up in, through the links on the way as the kernel follows them, must be
// root's and writable by root alone (or sticky, the name in it root's).
// Another user who may change one of them could point root at a directory
// of their choice, and root would take its owner's ids, root's own among
// them. A name that is not there ends the walk; the caller reports it.
void requireRootsPath(const std::string &path);

// Run as root, takes the ids of owner, supplementary groups dropped: for
// good, or, keepRoot, as the effective ids only, so that regainRoot can
// finish a file outside. Then ends the tool unless the user the tool now is
// may enter dir. Nothing in dir may have been opened before.
void becomeOwner(const std::string &dir, const Owner &owner, bool keepRoot);
// Both steps for good, for a command whose files all lie in dir.
void enterDataDirectory(const std::string &dir);

// The name of the user the tool runs as, for messages.
std::string currentUser(void);

// Ends the tool unless the file path lies outside the data directory dir,
// through whatever links lead there.
void requireOutside(const std::string &dir, const std::string &path);

// Creates path.new for the file path outside the data directory, before
// the tool becomes the owner: a stale one is removed, and the new one made
// exclusively, following no link, with the mode of the file it will
// replace (0600 for a new one) and, run by root, its owner and group (or
// those of the folder that holds it). Ends the tool when it cannot.
void createOutside(const std::string &path);
// Writes bytes into path.new, forces it to the disk and renames it over
// path, with root's ids taken back for the rename when becomeOwner kept
// them. A failure ends the tool, removes path.new and leaves path as it was.
void finishOutside(const std::string &bytes);
