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
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "buffer.h"
#include "edition/edition.h"
#include "text.h"
#include "owner.h"
#include "tool.h"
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

// The template names of the configuration text, read as the program reads
// it: lines of at most 4095 bytes without their line feed; line 17 holds
// their count, lines 18 on the names. A carriage return that ends a name is
// dropped as well, as the Windows build's text mode does.
static std::vector<std::string> templateNames(const std::string &config)
{
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < config.size()) {
		size_t end = config.find('\n', at);
		size_t length = (end == std::string::npos ? config.size() : end) - at;
		if (length > BUFFER_SIZE - 1) {
			lines.push_back(config.substr(at, BUFFER_SIZE - 1));
			at += BUFFER_SIZE - 1;
			continue;
		}
		lines.push_back(config.substr(at, length));
		at += length + 1;
	}
	std::vector<std::string> names;
	if (lines.size() < 17)
		return names;
	int count = toInt(lines[16].c_str());
	for (int i = 0; i < count && i <= 100 && 17 + (size_t)i < lines.size(); i++) {
		std::string name = lines[17 + i];
		if (!name.empty() && name.back() == '\r')
			name.pop_back();
		names.push_back(name);
	}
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
		if (!safeName(entry.name))
			fail("%s names the file %s, which lies outside the data directory; nothing changed", what,
			     quoted(entry.name.c_str()).c_str());
		for (const Entry &other : entries)
			if (other.name == entry.name)
				fail("%s holds %s twice; nothing changed", what, quoted(entry.name.c_str()).c_str());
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

// Ends the tool, with nothing changed, when a file that restore would write
// is a link in dir: none is followed or replaced.
static void refuseLinks(const std::string &dir, const std::vector<Entry> &entries)
{
	struct stat status;
	for (const Entry &entry : entries)
		if (lstat((dir + entry.name).c_str(), &status) == 0 && S_ISLNK(status.st_mode))
			fail("%s is a symbolic link, which fennor-tool does not follow; nothing changed (put the file "
			     "itself in its place)",
			     quoted((dir + entry.name).c_str()).c_str());
}

// The list of entries, one line each, for the report.
static std::string entryLines(const std::vector<Entry> &entries)
{
	std::string out;
	for (const Entry &entry : entries)
		if (entry.present)
			appendf(out, "  %-20s %zu bytes\n", entry.name.c_str(), entry.bytes.size());
		else
			appendf(out, "  %-20s absent\n", entry.name.c_str());
	return out;
}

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

int restore(int count, char **words)
{
	if (count != 2 || strncmp(words[0], "--", 2) == 0 || strncmp(words[1], "--", 2) == 0)
		fail("restore takes a backup file and a data directory, such as fennor.backup data/");
	std::string from = words[0], dir = words[1], text;
	Owner owner = dataDirectoryOwner(dir);
	if (!readWhole(from, text))
		fail("there is no backup file %s", quoted(from.c_str()).c_str());
	becomeOwner(dir, owner, false);
	std::vector<Entry> entries = parseBackup(text, quoted(from.c_str()).c_str());
	requireDataDirectory(dir, 1);
	for (const Entry &entry : entries) {
		size_t slash = entry.name.rfind('/');
		struct stat status;
		if (slash != std::string::npos &&
		    (stat((dir + entry.name.substr(0, slash)).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)))
			fail("the backup holds %s, but %s has no folder %s; nothing changed", quoted(entry.name.c_str()).c_str(),
			     quoted(dir.c_str()).c_str(), quoted(entry.name.substr(0, slash).c_str()).c_str());
	}

	lockData(dir);
	refuseLinks(dir, entries);
	for (const Entry &entry : entries) {
		std::string path = dir + entry.name;
		if (entry.present)
			replaceFile(path, entry.bytes);
		else if (remove(path.c_str()) != 0 && errno != ENOENT)
			fail("cannot remove %s: %s", quoted(path.c_str()).c_str(), strerror(errno));
	}
	syncDirectory(directoryOf(dir).c_str());
	loadFiles(dir);
	std::string damage = findDamage();
	unlockDataDirectory();
	writeOut("restored " + quoted(dir.c_str()) + " from " + quoted(from.c_str()) + ":\n" + entryLines(entries) +
		 (damage.empty() ? "check: ok\n" : "check finds:\n" + damage));
	return 0;
}
