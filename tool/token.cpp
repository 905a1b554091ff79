// fennor-tool token: the client token digests of a settings file, listed,
// added or removed, so that the token can change while clients move from
// the old one to the new one. The file is rewritten the only way a request
// can never read it half written: whole, under a new name beside it, forced
// to the disk and renamed over it, with the owner, group and mode it had.
// Neither the file nor its new name is followed when it is a link.
//
//   fennor-tool token list SETTINGS
//   fennor-tool token add SETTINGS (--token-file FILE | --digest HEX)
//   fennor-tool token remove SETTINGS (--token-file FILE | --digest HEX)
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "settings.h"
#include "settingsFormat.h"
#include "sha256.h"
#include "text.h"
#include "output.h"
#include "snapshot.h"
#include "client.h"
#include "token.h"

// The settings file as read: its bytes cut into lines as the program ends
// them (settingsLines), each with its line end, and what it was on the
// disk.
struct SettingsText {
	std::vector<std::string> lines;
	struct stat status;
};

// The digest of a token line in lower case, as the program reads the line
// (its line feed aside); empty when the line names no token.
static std::string digestOf(std::string line)
{
	if (!line.empty() && line.back() == '\n')
		line.pop_back();
	Setting setting = parseSetting(line.data(), line.size());
	if (setting.kind != SETTING_TOKEN)
		return "";
	for (char &c : setting.value)
		c = (char)tolower((unsigned char)c);
	return setting.value;
}

// Reads the settings file at path, which must be a regular file and no
// link; anything else ends the tool.
static SettingsText readSettings(const char *path)
{
	SettingsText text;
	int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		fail("cannot open %s: %s", quoted(path).c_str(),
		     errno == ELOOP ? "it is a symbolic link; name the file itself" : strerror(errno));
	if (fstat(fd, &text.status) != 0 || !S_ISREG(text.status.st_mode)) {
		close(fd);
		fail("%s is no regular file", quoted(path).c_str());
	}
	std::string bytes;
	char chunk[4096];
	ssize_t got;
	while ((got = read(fd, chunk, sizeof chunk)) > 0)
		bytes.append(chunk, (size_t)got);
	int error = errno;
	close(fd);
	if (got < 0)
		fail("cannot read %s: %s", quoted(path).c_str(), strerror(error));
	text.lines = settingsLines(bytes.data(), bytes.size());
	return text;
}

// Writes lines as the new settings file at path: under path's new name,
// created afresh (a stale one removed first, no link followed), with the
// owner, group and mode of the file it replaces, forced to the disk, then
// renamed over path. A failure removes the new file and ends the tool with
// path as it was.
static void writeSettings(const char *path, const SettingsText &text)
{
	std::string bytes;
	for (const std::string &line : text.lines)
		bytes += line;
	std::string newPath = std::string(path) + ".new";
	if (unlink(newPath.c_str()) != 0 && errno != ENOENT)
		fail("cannot remove the stale %s: %s; %s is unchanged", quoted(newPath.c_str()).c_str(), strerror(errno),
		     quoted(path).c_str());
	int fd = open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		fail("cannot create %s: %s; %s is unchanged", quoted(newPath.c_str()).c_str(), strerror(errno),
		     quoted(path).c_str());
	const char *failure = NULL;
	struct stat made;
	if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
		failure = "cannot write";
	else if (fstat(fd, &made) != 0 ||
		 ((made.st_uid != text.status.st_uid || made.st_gid != text.status.st_gid) &&
		  fchown(fd, text.status.st_uid, text.status.st_gid) != 0))
		failure = "cannot give the owner and group of the settings file to";
	else if (fchmod(fd, text.status.st_mode & 07777) != 0)
		failure = "cannot give the mode of the settings file to";
	else if (fsync(fd) != 0)
		failure = "cannot write";
	int error = errno;
	if (close(fd) != 0 && failure == NULL)
		failure = "cannot write", error = errno;
	if (failure == NULL && rename(newPath.c_str(), path) != 0)
		failure = "cannot rename", error = errno;
	if (failure != NULL) {
		unlink(newPath.c_str());
		fail("%s %s: %s; %s is unchanged", failure, quoted(newPath.c_str()).c_str(),
		     error != 0 ? strerror(error) : "short write", quoted(path).c_str());
	}
	syncDirectory(directoryOf(path).c_str());
}

// The digest that --token-file FILE or --digest HEX names, in lower case;
// anything else ends the tool.
static std::string namedDigest(int count, char **words)
{
	if (count != 2 || (strcmp(words[0], "--token-file") != 0 && strcmp(words[0], "--digest") != 0))
		fail("token add and remove take the settings file and --token-file FILE or --digest HEX");
	if (strcmp(words[0], "--digest") == 0) {
		std::string digest = words[1];
		for (char &c : digest)
			c = (char)tolower((unsigned char)c);
		if (digest.size() != DIGEST_DIGITS || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
			fail("%s is no digest: a SHA-256 digest is %d hexadecimal digits", quoted(words[1]).c_str(),
			     DIGEST_DIGITS);
		return digest;
	}
	FILE *stream = fopen(words[1], "rb");
	if (stream == NULL)
		fail("cannot open the token file %s: %s", quoted(words[1]).c_str(), strerror(errno));
	unsigned char token[TOKEN_SIZE], digest[DIGEST_SIZE];
	readToken(stream, "the token file", token);
	fclose(stream);
	sha256(token, TOKEN_SIZE, digest);
	static const char HEX[] = "0123456789abcdef";
	std::string hex;
	for (unsigned char byte : digest) {
		hex += HEX[byte >> 4];
		hex += HEX[byte & 15];
	}
	return hex;
}

// The token lines of text, by index.
static std::vector<size_t> tokenLines(const SettingsText &text)
{
	std::vector<size_t> found;
	for (size_t i = 0; i < text.lines.size(); i++)
		if (!digestOf(text.lines[i]).empty())
			found.push_back(i);
	return found;
}

// token list SETTINGS: the digests, one a line, as the file holds them.
static int listDigests(const char *path)
{
	SettingsText text = readSettings(path);
	std::string out;
	for (size_t i : tokenLines(text))
		out += digestOf(text.lines[i]) + "\n";
	writeOut(out);
	return 0;
}

// token add: the digest goes in a line of its own behind the last token
// line (behind the last line when there is none), with the file's line end.
// A digest the file holds already changes nothing.
static int addDigest(const char *path, const std::string &digest)
{
	SettingsText text = readSettings(path);
	std::vector<size_t> lines = tokenLines(text);
	for (size_t i : lines)
		if (digestOf(text.lines[i]) == digest) {
			fprintf(stderr, "fennor-tool: %s holds the digest already; it is unchanged\n", quoted(path).c_str());
			return 0;
		}
	size_t at = lines.empty() ? text.lines.size() : lines.back() + 1;
	std::string end = "\n";
	if (!text.lines.empty() && text.lines[0].size() >= 2 && text.lines[0].compare(text.lines[0].size() - 2, 2, "\r\n") == 0)
		end = "\r\n";
	if (at > 0 && text.lines[at - 1].back() != '\n')
		text.lines[at - 1] += end;
	text.lines.insert(text.lines.begin() + (long)at, std::string(TOKEN_KEY) + "=" + digest + end);
	writeSettings(path, text);
	return 0;
}

// token remove: every line of the digest goes; the last digest of the file
// stays, as without one every registration is refused.
static int removeDigest(const char *path, const std::string &digest)
{
	SettingsText text = readSettings(path);
	std::vector<size_t> lines = tokenLines(text);
	size_t matching = 0;
	for (size_t i : lines)
		matching += digestOf(text.lines[i]) == digest;
	if (matching == 0)
		fail("%s holds no such digest; it is unchanged", quoted(path).c_str());
	if (matching == lines.size())
		fail("that is the last digest of %s: without one every registration is refused; add the new one first "
		     "(fennor-tool token add); it is unchanged", quoted(path).c_str());
	for (size_t k = lines.size(); k-- > 0;)
		if (digestOf(text.lines[lines[k]]) == digest)
			text.lines.erase(text.lines.begin() + (long)lines[k]);
	writeSettings(path, text);
	return 0;
}

const char TOKEN_USAGE[] =
	"fennor-tool token list SETTINGS\n"
	"fennor-tool token add|remove SETTINGS (--token-file FILE | --digest HEX)\n"
	"    The client token digests of the settings file SETTINGS (fennor.conf):\n"
	"    list prints them, one a line; add puts the digest of the token of FILE\n"
	"    (read as body reads it) or the digest HEX in a line of its own behind\n"
	"    the last one; remove takes every line of it out, but never the last\n"
	"    digest. A registration is taken when its token's digest is any of\n"
	"    them, so a token changes without a refused client: add the new one,\n"
	"    give the clients the new token, remove the old one. The file is\n"
	"    written whole under SETTINGS.new, with the owner, group and mode of\n"
	"    SETTINGS, and renamed over it, so no request reads it half written;\n"
	"    SETTINGS must be the file itself, not a symbolic link.\n"
	"\n";

int token(int count, char **words)
{
	if (count < 2)
		fail("token takes list, add or remove and the settings file (see fennor-tool --help)");
	const char *action = words[0], *path = words[1];
	if (strcmp(action, "list") == 0) {
		if (count != 2)
			fail("token list takes the settings file only");
		return listDigests(path);
	}
	if (strcmp(action, "add") == 0)
		return addDigest(path, namedDigest(count - 2, words + 2));
	if (strcmp(action, "remove") == 0)
		return removeDigest(path, namedDigest(count - 2, words + 2));
	fail("unknown token action %s: list, add or remove", quoted(action).c_str());
}
