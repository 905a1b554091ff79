// Writing the files of a data directory back, for the operator's commands:
// each changed file is written whole under a new name, forced to the disk
// and renamed into place, the way the program creates its files; the
// directory is forced to the disk after the renames. Also the pieces that
// remove and repair share: the empty record and closing up a ring.
#include "rewrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dataFile.h"
#include "owner.h"
#include "tool.h"

// The contents, permission bits and owner of a file that writeWholeFile
// writes; the owner is given only when the tool runs as root.
struct Replacement {
	const std::string *bytes;
	mode_t mode;
	int chown;
	uid_t uid;
	gid_t gid;
};

// Writes the bytes of the Replacement that context points to, gives the
// file the permissions (and, run by root, the owner) of the one it replaces;
// writeWholeFile forces it to the disk before it takes the name.
static const char *fillReplacement(FILE *file, const void *context)
{
	const Replacement *replacement = (const Replacement *)context;
	const std::string &bytes = *replacement->bytes;
	if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fflush(file) != 0)
		return "cannot write";
	if (replacement->chown && fchown(fileno(file), replacement->uid, replacement->gid) != 0)
		return "cannot write";
	if (fchmod(fileno(file), replacement->mode) != 0)
		return "cannot write";
	return NULL;
}

void requireDataDirectory(const std::string &dir, int mayBeEmpty)
{
	struct stat status;
	std::string parent = directoryOf(dir);
	if (stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
		fail("%s is not a data directory: %s is no directory", quoted(dir.c_str()).c_str(),
		     quoted(parent.c_str()).c_str());
	if (mayBeEmpty)
		return;
	std::vector<std::string> names = dataFileNames();
	names.push_back(LOCK_NAME);
	for (const std::string &name : names) {
		std::string path = dir + name;
		if (lstat(path.c_str(), &status) == 0)
			return;
		if (errno != ENOENT)
			fail("%s may not look at %s: %s", currentUser().c_str(), quoted(path.c_str()).c_str(), strerror(errno));
	}
	fail("%s is not a data directory: it holds no %s, score tables or %s", quoted(dir.c_str()).c_str(), LOCK_NAME,
	     COUNTER_NAME);
}

void replaceFile(const std::string &path, const std::string &bytes)
{
	struct stat status;
	int replaces = lstat(path.c_str(), &status) == 0;
	if (replaces && S_ISLNK(status.st_mode))
		fail("%s is a symbolic link, which fennor-tool does not follow; it is unchanged (put the file itself in "
		     "its place)",
		     quoted(path.c_str()).c_str());
	Replacement replacement = { &bytes, replaces ? status.st_mode & 07777 : (mode_t)0600, geteuid() == 0, 0, 0 };
	if (replacement.chown && (replaces || stat(directoryOf(path).c_str(), &status) == 0))
		replacement.uid = status.st_uid, replacement.gid = status.st_gid;
	else
		replacement.chown = 0;
	errno = 0;
	const char *failure = writeWholeFile(path.c_str(), fillReplacement, &replacement, "cannot create", "cannot write");
	if (failure != NULL)
		fail("%s %s: %s; it is unchanged", failure, quoted((path + ".new").c_str()).c_str(),
		     errno != 0 ? strerror(errno) : "short write");
}

Record emptyRecord(void)
{
	Record empty;
	memset(&empty, 0, sizeof empty);
	empty.levelTag = EMPTY_LEVEL_TAG;
	touchRecord(&empty);
	return empty;
}

std::string recordBytes(const Record *record)
{
	unsigned char bytes[RECORD_SIZE];
	recordToBytes(record, bytes);
	return std::string((const char *)bytes, RECORD_SIZE);
}

std::string bestTableBytes(const BestTable *table)
{
	std::string out;
	for (int slot = 0; slot < BEST_SLOTS; slot++)
		out += recordBytes(&table->slots[slot]);
	return out;
}

std::string listBytes(void)
{
	std::string out((const char *)list.positions, LEVELS);
	for (int slot = 0; slot < LIST_SLOTS; slot++)
		out += recordBytes(&list.slots[slot]);
	return out;
}

int closeUpRing(int level, const int drop[RING_SIZE], const Record *empty)
{
	int positions[RING_SIZE], count = ringWalk(level, positions);
	Record *ring = &list.slots[listSlot(level, 0)];
	int walked[RING_SIZE] = { 0 };
	Record kept[RING_SIZE];
	int keptCount = 0;
	// Oldest first, so that the kept ones can be laid down from the oldest
	// position on.
	for (int i = count - 1; i >= 0; i--) {
		walked[positions[i]] = 1;
		if (!drop[positions[i]])
			kept[keptCount++] = ring[positions[i]];
	}
	int removed = count - keptCount;
	// Slots behind the first empty record are never shown; a dropped game
	// there just becomes empty.
	for (int position = 0; position < RING_SIZE; position++)
		if (drop[position] && !walked[position] && ring[position].levelTag != EMPTY_LEVEL_TAG) {
			ring[position] = *empty;
			removed++;
		}
	if (count == keptCount)
		return removed;
	int oldest = count > 0 ? positions[count - 1] : 0;
	for (int i = 0; i < count; i++)
		ring[(oldest + i) % RING_SIZE] = i < keptCount ? kept[i] : *empty;
	list.positions[level] = (unsigned char)((oldest + keptCount - 1 + RING_SIZE) % RING_SIZE);
	return removed;
}
