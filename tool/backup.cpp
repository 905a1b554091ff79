// backup and restore: a consistent copy of a data directory in one file,
// taken under the data-directory lock, and its return under the lock.
//
// The backup file, bytes as they stand:
//   "fennor-backup 1\n"
//   per file, in this order: the three score tables, the counter, then with
//   --all the site configuration and its templates:
//     "file NAME SIZE\n", the SIZE bytes of the file, "\n"
//   or, for a score table or the counter that is not there:
//     "absent NAME\n"
//   "end DIGEST\n": the SHA-256, in 64 lower-case hexadecimal digits, of
//   every byte before "end".
// NAME is a file name relative to the data directory, SIZE plain decimal
// digits. Nothing follows the end line.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "configFormat.h"
#include "edition/edition.h"
#include "textLine.h"
#include "owner.h"
#include "output.h"
#include "snapshot.h"
#include "check.h"
#include "backup.h"
#include "platform/platform.h"
#include "rewrite.h"
#include "sha256.h"

static const char MAGIC[] = "fennor-backup 1\n";
static const char END[] = "end ";
// Names and sizes of a backup are short; anything longer is no backup.
enum { LONGEST_HEADER = 4200, SIZE_DIGITS = 12 };

struct Entry {
	std::string name;
	bool present;
	std::string bytes;
};

// Reads the file at path whole into bytes; false when it does not exist.
// One that cannot be read, or is no regular file, ends the tool.
static bool readWhole(const std::string &path, std::string &bytes)
{
	long long size;
	FILE *file = openData("", path.c_str(), &size);
	if (file == NULL)
		return false;
	bytes.clear();
	char chunk[65536];
	size_t n;
	while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
		bytes.append(chunk, n);
	checkRead(file, "", path.c_str());
	fclose(file);
	return true;
}

// A name that stays inside the data directory: not empty, not absolute, no
// ".." component, no line feed or zero byte.
static bool safeName(const std::string &name)
{
	if (name.empty() || name[0] == '/' || name.find('\n') != std::string::npos ||
	    name.find('\0') != std::string::npos)
		return false;
	std::string path = "/" + name + "/";
	return path.find("/../") == std::string::npos;
}

// name quoted for a message as quoted() does it, zero bytes included.
static std::string quotedName(const std::string &name)
{
	std::string out;
	for (size_t at = 0;;) {
		size_t zero = name.find('\0', at);
		std::string piece = quoted(name.substr(at, zero == std::string::npos ? zero : zero - at).c_str());
		out += piece.substr(1, piece.size() - 2);
		if (zero == std::string::npos)
			return "\"" + out + "\"";
		out += "\\x00";
		at = zero + 1;
	}
}

// text and name equal but for the case of ASCII letters, as a file system
// that ignores case sees them.
static bool sameLetters(const std::string &text, const char *name)
{
	size_t length = strlen(name);
	if (text.size() != length)
		return false;
	for (size_t i = 0; i < length; i++)
		if (tolower((unsigned char)text[i]) != tolower((unsigned char)name[i]))
			return false;
	return true;
}

// Why restore never writes a file of this name, or NULL when the name is one
// it may write: a plain file name of the data directory, neither the lock
// file, its turnstile, nor a file being written under its new name. Names
// that differ in case only count as the same, as where a file system
// ignores case.
static const char *unwritableName(const std::string &name)
{
	static const std::string separators("/\\\0", 3);
	if (name.empty() || name == "." || name == ".." || name.find_first_of(separators) != std::string::npos)
		return "it is no plain file name in the data directory";
	if (sameLetters(name, LOCK_NAME))
		return "it is the data directory's lock file";
	if (sameLetters(name, TURNSTILE_NAME))
		return "it is the turnstile in front of the data directory's lock file";
	size_t suffix = strlen(NEW_NAME_SUFFIX);
	if (name.size() > suffix && sameLetters(name.substr(name.size() - suffix), NEW_NAME_SUFFIX))
		return "a name ending in .new is a file being written";
	return NULL;
}

// The template names of the configuration text, read as the program reads
// it (configFormat): as many as it reads, none when it refuses the count. A
// carriage return that ends a name is dropped as well, as the Windows
// build's text mode does.
static std::vector<std::string> templateNames(const std::string &config)
{
	std::vector<std::string> names = configTemplateNames(readConfigText(config.data(), config.size()));
	for (std::string &name : names)
		if (!name.empty() && name.back() == '\r')
			name.pop_back();
	return names;
}

// The entries of a backup of dir with the configuration and templates when
// all; notes what was left out. The caller holds the lock.
static std::vector<Entry> collect(const std::string &dir, bool all, std::string &notes)
{
	std::vector<Entry> entries;
	for (const std::string &name : dataFileNames()) {
		Entry entry{ name, false, "" };
		entry.present = readWhole(dir + name, entry.bytes);
		entries.push_back(entry);
	}
	if (!all)
		return entries;
	Entry config{ configFileName, false, "" };
	if (!readWhole(dir + configFileName, config.bytes)) {
		appendf(notes, "%s: absent, not in the backup\n", configFileName);
		return entries;
	}
	config.present = true;
	entries.push_back(config);
	for (const std::string &name : templateNames(config.bytes)) {
		bool seen = false;
		for (const Entry &entry : entries)
			seen = seen || entry.name == name;
		if (seen)
			continue;
		Entry entry{ name, true, "" };
		if (!safeName(name))
			appendf(notes, "template %s: outside the data directory, not in the backup\n",
				quoted(name.c_str()).c_str());
		else if (unwritableName(name) != NULL)
			appendf(notes, "template %s: not in the backup (%s)\n",
				quoted(name.c_str()).c_str(), unwritableName(name));
		else if (!readWhole(dir + name, entry.bytes))
			appendf(notes, "template %s: absent, not in the backup\n", quoted(name.c_str()).c_str());
		else
			entries.push_back(entry);
	}
	return entries;
}

static std::string hex(const unsigned char *bytes, int size)
{
	std::string out;
	for (int i = 0; i < size; i++)
		appendf(out, "%02x", bytes[i]);
	return out;
}

// The backup file of entries.
static std::string backupText(const std::vector<Entry> &entries)
{
	std::string out = MAGIC;
	for (const Entry &entry : entries) {
		if (entry.present)
			out += "file " + entry.name + " " + std::to_string(entry.bytes.size()) + "\n" + entry.bytes + "\n";
		else
			out += "absent " + entry.name + "\n";
	}
	unsigned char digest[DIGEST_SIZE];
	sha256(out.data(), out.size(), digest);
	return out + END + hex(digest, DIGEST_SIZE) + "\n";
}

// The entries of the backup text, or the tool ends with why it is none.
// what names the file in messages.
static std::vector<Entry> parseBackup(const std::string &text, const char *what)
{
	if (text.compare(0, sizeof MAGIC - 1, MAGIC) != 0)
		fail("%s is not a fennor-tool backup (it does not begin with \"fennor-backup 1\"); nothing changed", what);
	std::vector<Entry> entries;
	size_t at = sizeof MAGIC - 1;
	for (;;) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos || end - at > LONGEST_HEADER)
			fail("%s is cut short or damaged at byte %zu; nothing changed", what, at);
		std::string line = text.substr(at, end - at);
		if (line.compare(0, sizeof END - 1, END) == 0) {
			unsigned char digest[DIGEST_SIZE];
			sha256(text.data(), at, digest);
			if (line != END + hex(digest, DIGEST_SIZE) || end + 1 != text.size())
				fail("%s is damaged: its contents do not match its digest; nothing changed", what);
			break;
		}
		Entry entry;
		size_t space = line.rfind(' ');
		if (line.compare(0, 7, "absent ") == 0) {
			entry = { line.substr(7), false, "" };
			at = end + 1;
		} else if (line.compare(0, 5, "file ") == 0 && space > 5) {
			std::string size = line.substr(space + 1);
			if (size.empty() || size.size() > SIZE_DIGITS || strspn(size.c_str(), "0123456789") != size.size())
				fail("%s is damaged at byte %zu (a file size of %s); nothing changed", what, at,
				     quoted(size.c_str()).c_str());
			size_t bytes = (size_t)std::stoull(size);
			if (end + 1 + bytes + 1 > text.size() || text[end + 1 + bytes] != '\n')
				fail("%s is cut short or damaged in the file %s; nothing changed", what,
				     quoted(line.substr(5, space - 5).c_str()).c_str());
			entry = { line.substr(5, space - 5), true, text.substr(end + 1, bytes) };
			at = end + 1 + bytes + 1;
		} else {
			fail("%s is damaged at byte %zu; nothing changed", what, at);
		}
		for (const Entry &other : entries)
			if (other.name == entry.name)
				fail("%s holds %s twice; nothing changed", what, quotedName(entry.name).c_str());
		entries.push_back(entry);
	}
	for (const std::string &name : dataFileNames()) {
		bool found = false;
		for (const Entry &entry : entries)
			found = found || entry.name == name;
		if (!found)
			fail("%s is damaged: it does not say whether %s was there; nothing changed", what, name.c_str());
	}
	return entries;
}

static bool isDataFile(const std::string &name)
{
	for (const std::string &data : dataFileNames())
		if (name == data)
			return true;
	return false;
}

// How many lines of text the program's line reader takes, at most want.
static int programLines(const std::string &text, int want)
{
	int lines = 0;
	for (size_t at = 0; at < text.size() && lines < want; lines++)
		at += linePieceLength(text.data() + at, text.size() - at);
	return lines;
}

// Why restore refuses entry of the backup that holds entries, or "" when it
// may write it. It writes the score tables and the counter, and, when the
// backup holds the configuration file, that file and the templates it
// names; only a table or the counter may be absent (restore removes it). A
// table must have its table's size, and the counter the lines that the
// program reads from it.
static std::string refusal(const Entry &entry, const std::vector<Entry> &entries)
{
	if (const char *why = unwritableName(entry.name))
		return why;
	bool allowed = isDataFile(entry.name) || entry.name == configFileName;
	for (const Entry &config : entries)
		if (config.name == configFileName && config.present)
			for (const std::string &name : templateNames(config.bytes))
				allowed = allowed || entry.name == name;
	if (!allowed)
		return std::string("it is neither a score table nor the counter, nor ") + configFileName +
		       " or a template that the backup's " + configFileName + " names";
	if (!entry.present)
		return isDataFile(entry.name) ? "" : "only a score table or the counter may be absent, to be removed";
	std::string size = std::to_string(entry.bytes.size()) + " bytes";
	if ((entry.name == BEST_TABLE_NAME || entry.name == TODAY_TABLE_NAME) && entry.bytes.size() != BEST_TABLE_SIZE)
		return "it holds " + size + ", a best table holds " + std::to_string(BEST_TABLE_SIZE);
	if (entry.name == LIST_NAME && entry.bytes.size() != LIST_SIZE)
		return "it holds " + size + ", the last-winners list holds " + std::to_string(LIST_SIZE);
	if (entry.name == COUNTER_NAME && programLines(entry.bytes, COUNTER_LINES) < COUNTER_LINES)
		return "it holds " + std::to_string(programLines(entry.bytes, COUNTER_LINES)) + " of the " +
		       std::to_string(COUNTER_LINES) + " lines the program reads from it";
	return "";
}

// Ends the tool unless each file that entries name in the data directory
// dir is a regular file or missing: restore writes nothing through a link.
// The caller holds the lock.
static void requirePlainFiles(const std::string &dir, const std::vector<Entry> &entries)
{
	for (const Entry &entry : entries) {
		std::string path = dir + entry.name;
		struct stat status;
		if (lstat(path.c_str(), &status) != 0) {
			if (errno == ENOENT)
				continue;
			fail("cannot look at %s: %s; nothing changed", quoted(path.c_str()).c_str(), strerror(errno));
		}
		if (S_ISLNK(status.st_mode))
			failLinked(path, "nothing changed");
		if (!S_ISREG(status.st_mode))
			fail("%s is no regular file; nothing changed", quoted(path.c_str()).c_str());
	}
}

// Puts the entries into the data directory dir, all or, when that fails
// before the first of them is in place, none: every file is staged first,
// then all take their names in one sweep, the absent ones removed. A failure
// during the sweep names the files already changed. The caller holds the
// lock.
static void putBack(const std::string &dir, const std::vector<Entry> &entries)
{
	std::vector<StagedChange> changes;
	for (const Entry &entry : entries) {
		std::string path = dir + entry.name;
		if (entry.present) {
			const char *failure = stageFile(path, entry.bytes);
			if (failure != NULL) {
				int error = errno;
				unstageFiles(changes);
				fail("%s %s: %s; nothing changed", failure, quoted((path + NEW_NAME_SUFFIX).c_str()).c_str(),
				     error != 0 ? strerror(error) : "short write");
			}
		}
		changes.push_back({ path, !entry.present });
	}
	size_t done = commitStaged(changes);
	if (done == changes.size())
		return;
	int error = errno;
	std::string changed;
	for (size_t i = 0; i < done; i++)
		changed += (i == 0 ? "" : ", ") + quoted(changes[i].path.c_str()) + (changes[i].removes ? " removed" : " replaced");
	const StagedChange &failed = changes[done];
	std::string what = failed.removes ? "remove " + quoted(failed.path.c_str())
					  : "rename " + quoted((failed.path + NEW_NAME_SUFFIX).c_str()) + " to " +
						    quoted(failed.path.c_str());
	fail("cannot %s: %s; %s", what.c_str(), strerror(error),
	     done == 0 ? "nothing changed"
		       : ("restored only in part, from the backup: " + changed + "; the other files are as they were")
			       .c_str());
}

// The list of entries, one line each, for the report. A name is the data
// directory owner's to choose: one with any byte but printable ASCII is
// quoted, so that none reaches the terminal.
static std::string entryLines(const std::vector<Entry> &entries)
{
	std::string out;
	for (const Entry &entry : entries) {
		std::string name = entry.name;
		for (char c : entry.name)
			if (c < ' ' || c > '~')
				name = quotedName(entry.name);
		if (entry.present)
			appendf(out, "  %-20s %zu bytes\n", name.c_str(), entry.bytes.size());
		else
			appendf(out, "  %-20s absent\n", name.c_str());
	}
	return out;
}

const char BACKUP_USAGE[] =
	"fennor-tool backup DATADIR FILE [--all]\n"
	"    Copies the score tables and the counter, read together under the\n"
	"    lock, into the one file FILE (docs/deployment.md describes its form);\n"
	"    with --all also the site's configuration file of this edition and the\n"
	"    templates it names, each a plain file name in DATADIR. FILE is\n"
	"    written whole under FILE.new and renamed.\n"
	"\n";

int backup(int count, char **words)
{
	const char *place[2] = { NULL, NULL };
	int places = 0;
	bool all = false;
	for (int i = 0; i < count; i++) {
		if (strcmp(words[i], "--all") == 0)
			all = true;
		else if (strncmp(words[i], "--", 2) == 0)
			fail("backup has no option %s (see fennor-tool --help)", quoted(words[i]).c_str());
		else if (places == 2)
			fail("backup takes a data directory and a file");
		else
			place[places++] = words[i];
	}
	if (places != 2)
		fail("backup takes a data directory and a file, such as data/ fennor.backup");
	std::string dir = place[0], out = place[1];
	Owner owner = dataDirectoryOwner(dir);
	// Made as root: no other user may lead the way to it elsewhere.
	requireRootsPath(directoryOf(out));
	requireOutside(dir, out);
	createOutside(out);
	becomeOwner(dir, owner, true);
	requireDataDirectory(dir, 0);
	lockData(dir);
	std::string notes;
	std::vector<Entry> entries = collect(dir, all, notes);
	unlockDataDirectory();
	finishOutside(backupText(entries));
	writeOut("backup of " + quoted(dir.c_str()) + " in " + quoted(out.c_str()) + ":\n" + entryLines(entries) + notes);
	return 0;
}

const char RESTORE_USAGE[] =
	"fennor-tool restore FILE DATADIR\n"
	"    Puts the files of the backup FILE back into DATADIR under the lock;\n"
	"    a score table or counter that was absent at the backup is removed.\n"
	"    It writes only the score tables and the counter and, from a backup\n"
	"    with the configuration file, that file and the templates it names.\n"
	"    Refused before anything changes: a file that is not a backup, or is\n"
	"    cut short or damaged; any other name (the lock file, NAME.new, a name\n"
	"    with a separator); a name that is a link or no regular file in\n"
	"    DATADIR; a table of the wrong size; a counter of fewer than the eight\n"
	"    lines the program reads. Every file is written first, then all are\n"
	"    renamed into place: a failure before the renames changes nothing,\n"
	"    one during them names the files already restored. Prints what it\n"
	"    wrote and what check finds.\n"
	"\n";

int restore(int count, char **words)
{
	if (count != 2 || strncmp(words[0], "--", 2) == 0 || strncmp(words[1], "--", 2) == 0)
		fail("restore takes a backup file and a data directory, such as fennor.backup data/");
	std::string from = words[0], dir = words[1], text;
	Owner owner = dataDirectoryOwner(dir);
	// Read as root: no other user may lead the way to it elsewhere.
	requireRootsPath(directoryOf(from));
	if (!readWhole(from, text))
		fail("there is no backup file %s", quoted(from.c_str()).c_str());
	std::string what = quoted(from.c_str());
	becomeOwner(dir, owner, false);
	std::vector<Entry> entries = parseBackup(text, what.c_str());
	for (const Entry &entry : entries) {
		std::string why = refusal(entry, entries);
		if (!why.empty())
			fail("%s holds %s%s, which restore does not write: %s; nothing changed", what.c_str(),
			     entry.present ? "" : "absent ", quotedName(entry.name).c_str(), why.c_str());
	}
	requireDataDirectory(dir, 1);

	lockData(dir);
	requirePlainFiles(dir, entries);
	putBack(dir, entries);
	loadFiles(dir);
	std::string damage = findDamage();
	unlockDataDirectory();
	writeOut("restored " + quoted(dir.c_str()) + " from " + quoted(from.c_str()) + ":\n" + entryLines(entries) +
		 (damage.empty() ? "check: ok\n" : "check finds:\n" + damage));
	return 0;
}
