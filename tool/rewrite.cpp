// Writing the files of a data directory back, for the operator's commands:
// each changed file is written whole under a new name, forced to the disk
// and renamed into place, the way the program creates its files; the
// directory is forced to the disk after the renames. A staged write does
// the same for several files at once, all written before the first rename.
// Also the pieces that remove and repair share: the empty record and
// closing up a ring.
#include "rewrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dataFile.h"
#include "platform/platform.h"
#include "owner.h"
#include "output.h"
#include "snapshot.h"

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

const char WHOLE_FILE_USAGE[] =
	"    remove, repair and restore write each file they change whole under\n"
	"    NAME.new (made afresh), force it to the disk and rename it into\n"
	"    place, keeping the permissions of the file it replaces. Other\n"
	"    requests wait for the lock meanwhile.\n"
	"\n";

// The mode the program gives a file it creates: fopen's 0666 less the
// umask.
static mode_t createdMode()
{
	mode_t mask = umask(0);
	umask(mask);
	return 0666 & ~mask;
}

// The Replacement of the file at path by bytes: the permissions of the file
// it replaces (those the program gives a new one) and, run by root, its owner
// and group, or those of the directory that holds a new one.
static Replacement replacementOf(const std::string &path, const std::string &bytes)
{
	struct stat status;
	int replaces = lstat(path.c_str(), &status) == 0;
	if (replaces && S_ISLNK(status.st_mode))
		failLinked(path, "it is unchanged");
	Replacement replacement = { &bytes, replaces ? status.st_mode & 07777 : createdMode(), geteuid() == 0, 0, 0 };
	if (replacement.chown && (replaces || stat(directoryOf(path).c_str(), &status) == 0))
		replacement.uid = status.st_uid, replacement.gid = status.st_gid;
	else
		replacement.chown = 0;
	return replacement;
}

void replaceFile(const std::string &path, const std::string &bytes)
{
	Replacement replacement = replacementOf(path, bytes);
	errno = 0;
	const char *failure = writeWholeFile(path.c_str(), fillReplacement, &replacement, "cannot create", "cannot write");
	if (failure != NULL)
		fail("%s %s: %s; it is unchanged", failure, quoted((path + NEW_NAME_SUFFIX).c_str()).c_str(),
		     errno != 0 ? strerror(errno) : "short write");
}

// Opens newPath for writing and reading, created afresh by the platform's
// exclusive creation, so that no link planted under the name is followed.
// NULL with errno set when that fails.
static FILE *createStaged(const std::string &newPath)
{
	return createNewFile(newPath.c_str());
}

const char *stageFile(const std::string &path, const std::string &bytes)
{
	Replacement replacement = replacementOf(path, bytes);
	std::string newPath = path + NEW_NAME_SUFFIX;
	FILE *file = createStaged(newPath);
	if (file == NULL)
		return "cannot create";
	errno = 0;
	const char *failure = fillReplacement(file, &replacement);
	if (failure == NULL && syncFile(file) != 0)
		failure = "cannot write";
	// A write cut short by a full disk may be reported as complete; the
	// staged file must hold every byte before it may take the name.
	struct stat written;
	if (failure == NULL && (fstat(fileno(file), &written) != 0 || written.st_size != (off_t)bytes.size()))
		failure = "cannot write";
	int error = errno;
	if (fclose(file) != 0 && failure == NULL)
		failure = "cannot write", error = errno;
	if (failure != NULL) {
		unlink(newPath.c_str());
		errno = error;
	}
	return failure;
}

void unstageFiles(const std::vector<StagedChange> &changes)
{
	for (const StagedChange &change : changes)
		if (!change.removes)
			unlink((change.path + NEW_NAME_SUFFIX).c_str());
}

size_t commitStaged(const std::vector<StagedChange> &changes)
{
	size_t done = 0;
	for (; done < changes.size(); done++) {
		const StagedChange &change = changes[done];
		int failed = change.removes ? unlink(change.path.c_str()) != 0 && errno != ENOENT
					    : rename((change.path + NEW_NAME_SUFFIX).c_str(), change.path.c_str()) != 0;
		if (failed)
			break;
	}
	int error = errno;
	if (done < changes.size())
		unstageFiles(std::vector<StagedChange>(changes.begin() + done, changes.end()));
	if (!changes.empty())
		syncDirectory(directoryOf(changes[0].path).c_str());
	errno = error;
	return done;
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

// What the walk of closeUpRing collects: the games of a ring newest first,
// and how many positions the walk covered up to the oldest of them.
struct RingGames {
	const Record *ring;
	const int *holes;
	int positions[RING_SIZE];
	int count;
	int steps, span;
};

// Takes position into the RingGames that context points to; steps over a
// hole, and ends the walk at any other empty record.
static int collectGame(int position, void *context)
{
	RingGames *games = (RingGames *)context;
	games->steps++;
	if (games->holes != NULL && games->holes[position])
		return 1;
	if (games->ring[position].levelTag == EMPTY_LEVEL_TAG)
		return 0;
	games->positions[games->count++] = position;
	games->span = games->steps;
	return 1;
}

int closeUpRing(int level, const int drop[RING_SIZE], const int holes[RING_SIZE], const Record *empty)
{
	Record *ring = &list.slots[listSlot(level, 0)];
	RingGames games = { ring, holes, {}, 0, 0, 0 };
	walkRing(list.positions[level], collectGame, &games);
	int walked[RING_SIZE] = { 0 };
	Record kept[RING_SIZE];
	int keptCount = 0;
	// Oldest first, so that the kept ones can be laid down from the oldest
	// position on.
	for (int i = games.count - 1; i >= 0; i--) {
		walked[games.positions[i]] = 1;
		if (!drop[games.positions[i]])
			kept[keptCount++] = ring[games.positions[i]];
	}
	int removed = games.count - keptCount;
	// Slots behind the first empty record are never shown; a dropped game
	// there just becomes empty.
	for (int position = 0; position < RING_SIZE; position++)
		if (drop[position] && !walked[position] && ring[position].levelTag != EMPTY_LEVEL_TAG) {
			ring[position] = *empty;
			removed++;
		}
	if (games.span == keptCount)
		return removed;
	int oldest = games.positions[games.count - 1];
	for (int i = 0; i < games.span; i++)
		ring[(oldest + i) % RING_SIZE] = i < keptCount ? kept[i] : *empty;
	list.positions[level] = (unsigned char)((oldest + keptCount - 1 + RING_SIZE) % RING_SIZE);
	return removed;
}
