// fennor-tool doctor: checks an installation the way the web server's user
// meets it and prints one line per finding: the file, the rule it breaks and
// a fix. Run by root it becomes that user first, so every "can read" and
// "can write" is the system's own answer for that user, and the lock file it
// may create is that user's, as when a request creates it.
//
// The program answers most mistakes of an installation with one fixed
// message that names no file. Doctor explains them: it reads the settings
// file, the site configuration and the template aliases by the program's
// own rules (settingsFormat, configFormat, aliasGrammar), and puts each
// verdict in words of its own (explain.h), naming the file and the line. The program's own verdict comes last:
// doctor asks the program for a page that can only answer "out of range" and
// reports any other answer it has not explained. The FastCGI responder
// (fennor-fcgi) is checked the same way, its settings beside it, and asked
// the same on a socket of its own that doctor starts it on and stops after.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "edition/edition.h"
#include "aliasGrammar.h"
#include "buffer.h"
#include "configFormat.h"
#include "dataDirectory.h"
#include "messages.h"
#include "settings.h"
#include "sha256.h"
#include "text.h"
#include "textLine.h"
#include "platform/platform.h"
#include "explain.h"
#include "settingsFormat.h"
#include "output.h"
#include "snapshot.h"
#include "check.h"
#include "client.h"
#include "doctor.h"

#ifndef FENNOR_DEFAULT_EXE
#define FENNOR_DEFAULT_EXE "/srv/fennor/cgi-bin/fennor"
#endif

// The refused aliases of one template that are shown; the others are
// counted.
enum { ALIASES_SHOWN = 5 };

// The user doctor checks for, its primary group, whether doctor became that
// user (run by root), and the findings so far.
static std::string user, group;
static uid_t userId;
static bool becameUser;
static std::string report;

// With --token-file: the file, the SHA-256 of its token, and of the token
// with a line feed after it, each in lower-case hexadecimal.
static std::string tokenFile, tokenDigest, tokenLineDigest;

// The characters Apache puts a backslash before in the arguments of a CGI
// program (its command-line form); the line feed among them.
static const char APACHE_ESCAPED[] = "&;`'\"|*?~<>^()[]{}$\\\n";

// Where the fix of a damaged data file keeps the backup it takes first: the
// guide's backup folder.
static const char REPAIR_BACKUP[] = "/var/backups/fennor/before-repair.backup";

__attribute__((format(printf, 2, 3))) static void finding(const std::string &file, const char *format, ...)
{
	char text[2 * BUFFER_SIZE];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(text, sizeof text, format, arguments);
	va_end(arguments);
	// Names in the data directory are its owner's to choose: a byte that is
	// no printable ASCII is shown as \xNN, so that none reaches the
	// terminal, and a file name that holds one is quoted.
	std::string line = file;
	for (char c : file)
		if (c < ' ' || c > '~')
			line = quoted(file.c_str());
	line += ": ";
	for (const char *at = text; *at != '\0'; at++)
		if (*at < ' ' || *at > '~')
			appendf(line, "\\x%02x", (unsigned char)*at);
		else
			line += *at;
	report += line + "\n";
}

static const char *q(const std::string &text)
{
	static std::string kept[8];
	static int next;
	std::string &slot = kept[next++ % 8];
	slot = quoted(text.c_str());
	return slot.c_str();
}

// text as one word of a POSIX shell: as it stands when it holds only
// characters that no shell treats specially, else in single quotes, each '
// written '\''.
static std::string shellWord(const std::string &text)
{
	static const char PLAIN[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,@%";
	if (!text.empty() && text.find_first_not_of(PLAIN) == std::string::npos)
		return text;
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

// The shell word of path, kept until eight more are made, for a format.
static const char *sh(const std::string &path)
{
	static std::string kept[8];
	static int next;
	std::string &slot = kept[next++ % 8];
	slot = shellWord(path);
	return slot.c_str();
}

// A fix that runs a command of the tool on a data directory: as the user
// when doctor became it, so that what the tool writes stays the user's.
static std::string asUser(const std::string &command)
{
	return (becameUser ? "runuser -u " + shellWord(user) + " -- " : std::string()) + command;
}

// Where the link path leads, as it is written.
static std::string linkTarget(const std::string &path)
{
	char target[PATH_MAX];
	ssize_t size = readlink(path.c_str(), target, sizeof target);
	return size < 0 ? "?" : std::string(target, (size_t)size);
}

// "owner NAME:GROUP, mode 0MMM" of a file.
static std::string ownerAndMode(const struct stat &status)
{
	struct passwd *owner = getpwuid(status.st_uid);
	struct group *ownerGroup = getgrgid(status.st_gid);
	char text[128];
	snprintf(text, sizeof text, "owner %s:%s, mode %04o",
		 owner ? owner->pw_name : std::to_string(status.st_uid).c_str(),
		 ownerGroup ? ownerGroup->gr_name : std::to_string(status.st_gid).c_str(),
		 (unsigned)(status.st_mode & 07777));
	return text;
}

// The mode of the files in a data directory: the one the program gives the
// files it creates under a web server's umask (022), the folder itself being
// the user's alone.
static const char DATA_FILE_MODE[] = "0644";

// "chown USER:GROUP path && chmod MODE path": the fix that gives a file of
// the data directory back to the user.
static std::string giveToUser(const std::string &path, const char *mode)
{
	std::string word = shellWord(path);
	return "chown " + shellWord(user + ":" + group) + " " + word + " && chmod " + mode + " " + word;
}

// "chown root:GROUP path && chmod MODE path": the fix that gives a file or
// folder to root, for the user to read or run only.
static std::string giveToRoot(const std::string &path, const std::string &groupName, const char *mode)
{
	std::string word = shellWord(path);
	return "chown " + shellWord("root:" + groupName) + " " + word + " && chmod " + mode + " " + word;
}

// The lines of text, without their line feeds; a last line without one
// counts too.
static std::vector<std::string> splitLines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return lines;
}

// Reads the whole file path into text: 0, or an errno value.
static int readFile(const std::string &path, std::string &text)
{
	FILE *file = fopen(path.c_str(), "rb");
	if (file == NULL)
		return errno;
	char chunk[65536];
	size_t n;
	while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
		text.append(chunk, n);
	int error = ferror(file) ? EIO : 0;
	fclose(file);
	return error;
}

static bool isHexDigits(const std::string &text)
{
	return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

static std::string trim(const std::string &text)
{
	size_t start = text.find_first_not_of(" \t");
	if (start == std::string::npos)
		return "";
	return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// The number of single-character edits between a and b, capped at 3.
static int distance(const std::string &a, const std::string &b)
{
	std::vector<int> row(b.size() + 1);
	for (size_t j = 0; j <= b.size(); j++)
		row[j] = (int)j;
	for (size_t i = 1; i <= a.size(); i++) {
		int diagonal = row[0];
		row[0] = (int)i;
		for (size_t j = 1; j <= b.size(); j++) {
			int above = row[j];
			int same = tolower((unsigned char)a[i - 1]) == tolower((unsigned char)b[j - 1]);
			row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), diagonal + (same ? 0 : 1));
			diagonal = above;
		}
	}
	return std::min(row[b.size()], 3);
}

// --- The settings file --------------------------------------------------

// A data_dir line as written and the line it stands on.
struct DataDir {
	std::string value;
	int line;
};

// How many lines of the settings file name a digest, well-formed or not, and
// the well-formed digests with the line each stands on.
struct Named {
	int tokenLines = 0;
	std::vector<std::pair<std::string, std::string>> wellFormed;
};

static const char DIGEST_FIX[] = "make the line with: printf %s TOKEN | fennor-tool hash-token";

// Explains the token digest value of line where, which the program refuses
// with verdict: what looks wrong with it, the rule, and how to mend it.
static void explainDigest(const std::string &where, const std::string &value, SettingsVerdict verdict)
{
	std::string head = value.substr(0, DIGEST_DIGITS), rest = value.size() > DIGEST_DIGITS ? value.substr(DIGEST_DIGITS) : "";
	std::string what, fix = DIGEST_FIX;
	if (!value.empty() && (value[0] == ' ' || value[0] == '\t')) {
		what = "a space after \"=\": the value is taken with its spaces";
		fix = std::string(TOKEN_KEY) + "=" + trim(value);
	} else if (isHexDigits(head) && head.size() == DIGEST_DIGITS && !rest.empty() && trim(rest).empty()) {
		what = "a space after the digest: the value is taken with its spaces";
		fix = std::string("remove the ") + q(rest) + " after the digest";
	} else if (isHexDigits(head) && head.size() == DIGEST_DIGITS && !rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) {
		what = std::string("a pasted sha256sum line: the digest is followed by ") + q(rest) +
		       ", which is sha256sum's file name column";
		fix = "keep the " + std::to_string(DIGEST_DIGITS) + " digits only, or " + DIGEST_FIX;
	} else if (verdict == SETTINGS_DIGEST_LENGTH) {
		what = "the digest has " + std::to_string(value.size()) + " characters";
	} else {
		char bad = value[value.find_first_not_of("0123456789abcdefABCDEF")];
		what = std::string(q(std::string(1, bad))) + " is no hexadecimal digit";
	}
	finding(where, "%s; %s; fix: %s", what.c_str(), settingsVerdictWords(verdict).c_str(), fix.c_str());
}

// value in lower case, as the digests are compared.
static std::string lowerDigest(std::string value)
{
	for (char &c : value)
		c = (char)tolower((unsigned char)c);
	return value;
}

// Explains a well-formed digest value of line where that is not the digest
// of the token of --token-file.
static void checkTokenDigest(const std::string &where, const std::string &value)
{
	std::string digest = lowerDigest(value);
	if (tokenFile.empty() || digest == tokenDigest)
		return;
	std::string fix = "fix: make the line with fennor-tool hash-token < " + shellWord(tokenFile) + ": " +
			  TOKEN_KEY + "=" + tokenDigest;
	if (digest == tokenLineDigest)
		finding(where, "the digest is that of the token of %s with a line feed after it (echo or a file with its "
			       "line feed hashed whole), and every registration answers \"%s\"; %s",
			q(tokenFile), WRONG_CLIENT, fix.c_str());
	else
		finding(where, "the digest is not that of the token of %s: its clients' registrations answer \"%s\"; %s",
			q(tokenFile), WRONG_CLIENT, fix.c_str());
}

// The digests together: several lines are a change of token under way, and
// say so with their count, so that two installations can be compared. The
// token of --token-file needs one of them only; when it has none, each line
// is explained.
static void checkDigests(const std::string &file, const Named &named)
{
	if (named.tokenLines > 1)
		finding(file, "%d %s lines: a registration with the token of any of them is taken, as while clients move "
			      "to a new token; fix: once every client carries the new token, fennor-tool token remove %s "
			      "--digest OLD-DIGEST",
			named.tokenLines, TOKEN_KEY, shellWord(file).c_str());
	if (tokenFile.empty())
		return;
	for (const auto &line : named.wellFormed)
		if (lowerDigest(line.second) == tokenDigest)
			return;
	for (const auto &line : named.wellFormed)
		checkTokenDigest(line.first, line.second);
}

// Explains one line of the settings file (number where) if the program
// refuses it (parseSetting's verdict) or a request could never match it.
// The data directories it permits go to dirs.
static void checkSettingLine(const std::string &file, int number, const std::string &whole, std::vector<DataDir> &dirs,
			     Named &named)
{
	std::string where = file + " line " + std::to_string(number);
	Setting setting = parseSetting(whole.data(), whole.size());
	std::string line = whole;
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	size_t eq = line.find('=');
	std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
	std::string bare = trim(name), words = settingsVerdictWords(setting.verdict);
	switch (setting.verdict) {
	case SETTINGS_VALID:
		break;
	case SETTINGS_LINE_TOO_LONG:
		finding(where, "%zu bytes%s; %s; fix: shorten it to at most %d bytes, or remove it", whole.size(),
			whole[0] == '#' ? ", a comment" : "", words.c_str(), SETTINGS_LINE_LIMIT);
		return;
	case SETTINGS_NOT_NAME_VALUE:
		if (isHexDigits(line.substr(0, DIGEST_DIGITS)) && line.size() >= DIGEST_DIGITS)
			finding(where, "a digest without its name (a pasted sha256sum line?); %s; fix: %s", words.c_str(),
				DIGEST_FIX);
		else
			finding(where, "%s is no name=value line; %s; fix: correct or remove it", q(line), words.c_str());
		return;
	case SETTINGS_UNKNOWN_NAME:
		if (bare == DATA_DIR_KEY || bare == TOKEN_KEY)
			finding(where, "spaces around \"=\": the name is taken as it stands, %s; %s; fix: %s=%s", q(name),
				words.c_str(), bare.c_str(), trim(value).c_str());
		else if (distance(bare, DATA_DIR_KEY) <= 2 || distance(bare, TOKEN_KEY) <= 2)
			finding(where, "unknown setting %s; %s; fix: %s=%s", q(name), words.c_str(),
				distance(bare, DATA_DIR_KEY) <= 2 ? DATA_DIR_KEY : TOKEN_KEY, value.c_str());
		else
			finding(where, "unknown setting %s; %s; fix: correct or remove the line", q(name), words.c_str());
		return;
	case SETTINGS_EMPTY_DATA_DIR:
		finding(where, "%s= without a directory; %s; fix: %s=/srv/fennor/data/", DATA_DIR_KEY, words.c_str(),
			DATA_DIR_KEY);
		return;
	case SETTINGS_DIGEST_LENGTH:
	case SETTINGS_DIGEST_NOT_HEX:
		named.tokenLines++;
		explainDigest(where, value, setting.verdict);
		return;
	case SETTINGS_NO_DATA_DIR:
	case SETTINGS_NO_DIGEST:
	case SETTINGS_VERDICTS:
		return;
	}
	if (setting.kind == SETTING_TOKEN) {
		named.tokenLines++;
		named.wellFormed.push_back({ where, setting.value });
		return;
	}
	if (setting.kind != SETTING_DATA_DIR)
		return;
	if (value != trim(value)) {
		finding(where, "spaces around the directory %s: the value is taken with its spaces, and no request "
			       "names such a directory; fix: %s=%s", q(value), DATA_DIR_KEY, trim(value).c_str());
	} else {
		size_t escaped = value.find_first_of(APACHE_ESCAPED);
		if (escaped != std::string::npos)
			finding(where, "the directory %s holds %s, which Apache httpd passes to the program with a backslash "
				       "before it, so behind Apache every request answers \"%s\"; fix: rename the "
				       "directory without any of %s and name it here and in line 1 of its site configuration",
				q(value), q(std::string(1, value[escaped])), DIR_NOT_PERMITTED, q(APACHE_ESCAPED));
		dirs.push_back({ value, number });
	}
}

// The settings file beside the program: its owner and mode, then every
// line. Returns the data directories it permits.
static std::vector<DataDir> checkSettings(const std::string &file)
{
	std::vector<DataDir> dirs;
	struct stat status;
	if (stat(file.c_str(), &status) != 0) {
		if (errno == ENOENT)
			finding(file, "missing: requests find no settings beside the program; fix: write it with a %s=DIR line "
				      "and the %s line that fennor-tool hash-token prints, then %s", DATA_DIR_KEY, TOKEN_KEY,
				giveToRoot(file, group, "0440").c_str());
		else
			finding(file, "%s cannot reach it (%s); fix: let %s search the folders on the way", user.c_str(),
				strerror(errno), user.c_str());
		return dirs;
	}
	std::string fix = "fix: " + giveToRoot(file, group, "0440");
	if (!S_ISREG(status.st_mode)) {
		finding(file, "not a regular file; fix: make it one");
		return dirs;
	}
	if (access(file.c_str(), R_OK) != 0) {
		finding(file, "%s cannot read it (%s): every request that needs the settings fails; %s", user.c_str(),
			ownerAndMode(status).c_str(), fix.c_str());
		return dirs;
	}
	if (status.st_uid == userId || access(file.c_str(), W_OK) == 0)
		finding(file, "%s can change it (%s): the web server's user could rewrite its own settings; %s",
			user.c_str(), ownerAndMode(status).c_str(), fix.c_str());
	if (status.st_mode & 007)
		finding(file, "every user may read it (%s), and it holds the digest of the client token; %s",
			ownerAndMode(status).c_str(), fix.c_str());

	std::string text;
	if (readFile(file, text) != 0) {
		finding(file, "cannot be read (%s); %s", strerror(errno), fix.c_str());
		return dirs;
	}
	std::vector<std::string> lines = settingsLines(text.data(), text.size());
	Named named;
	for (size_t i = 0; i < lines.size(); i++) {
		std::string &line = lines[i];
		if (line.back() == '\n')
			line.pop_back();
		checkSettingLine(file, (int)i + 1, line, dirs, named);
	}
	// The whole file's verdict, once no line is wrong.
	SettingsReading reading = readSettingsText(text.data(), text.size());
	if (reading.verdict == SETTINGS_NO_DATA_DIR)
		finding(file, "no %s line; %s; fix: add %s=/srv/fennor/data/ (the data directory, ending in \"/\")",
			DATA_DIR_KEY, settingsVerdictWords(SETTINGS_NO_DATA_DIR).c_str(), DATA_DIR_KEY);
	else if (tokenVerdict(&reading) == SETTINGS_NO_DIGEST)
		finding(file, "no %s line; %s; fix: %s", TOKEN_KEY, settingsVerdictWords(SETTINGS_NO_DIGEST).c_str(),
			DIGEST_FIX);
	checkDigests(file, named);
	return dirs;
}

// --- A data directory ---------------------------------------------------

// Finds the aliases the program refuses in the piece of a template that
// starts on line number, read by the program's grammar; shows at most
// ALIASES_SHOWN of them about template path, and counts the others.
static void checkPiece(const std::string &path, int number, const char *piece, size_t length, int &shown, int &more)
{
	const char *end = piece + length, *at = piece;
	for (const char *marker; (marker = findAliasMarker(at, (size_t)(end - at))) != NULL;) {
		const char *letter = marker + ALIAS_MARKER_SIZE;
		Alias alias = parseAlias(letter, (size_t)(end - letter));
		at = letter + alias.consumed;
		if (alias.verdict == ALIAS_VALID)
			continue;
		if (shown == ALIASES_SHOWN) {
			more++;
			continue;
		}
		std::string written(marker, (size_t)(at - marker));
		while (!written.empty() && (written.back() == '\n' || written.back() == '\r'))
			written.pop_back();
		finding(path + " line " + std::to_string(number),
			"the program refuses the alias %s: %s, and the page stops there; fix: correct it (site/README.md "
			"lists the aliases)", q(written), aliasVerdictWords(alias.verdict).c_str());
		shown++;
	}
}

// Every alias of template path, cut into pieces as the program cuts it.
static void checkAliases(const std::string &path, const std::string &text)
{
	int shown = 0, more = 0, number = 1;
	for (size_t start = 0, length; start < text.size(); start += length) {
		length = linePieceLength(text.data() + start, text.size() - start);
		checkPiece(path, number, text.data() + start, length, shown, more);
		if (text[start + length - 1] == '\n')
			number++;
	}
	if (more > 0)
		finding(path, "and %d more aliases the program refuses", more);
}

// A template of the configuration file config (named on line number).
static void checkTemplate(const std::string &dir, const std::string &config, int number, int index,
			  const std::string &name)
{
	std::string path = dir + name, where = config + " line " + std::to_string(number);
	if (name.empty()) {
		finding(where, "template %d has an empty name; fix: write its file name there", index);
		return;
	}
	if (name != trim(name)) {
		finding(where, "the name of template %d, %s, has spaces around it, and names are taken as they stand; "
			       "fix: remove them", index, q(name));
		return;
	}
	std::string text;
	int error = readFile(path, text);
	struct stat status;
	if (error == ENOENT) {
		finding(path, "missing, and line %d of %s names it as template %d: that page fails; fix: copy the "
			      "template there, or correct the name (upper and lower case count)", number, config.c_str(), index);
	} else if (error == EACCES && stat(path.c_str(), &status) == 0) {
		finding(path, "%s cannot read it (%s): page %d fails; fix: %s", user.c_str(), ownerAndMode(status).c_str(),
			index, giveToUser(path, DATA_FILE_MODE).c_str());
	} else if (error != 0) {
		finding(path, "cannot be read (%s): page %d fails; fix: make it a readable file", strerror(error), index);
	} else {
		checkAliases(path, text);
	}
}

// The site configuration of dir, whose data_dir line reads value: line 1
// names the data directory, line 17 the template count, and the templates.
static void checkConfiguration(const std::string &dir, const std::string &value)
{
	std::string config = dir + configFileName, text;
	int error = readFile(config, text);
	struct stat status;
	if (error == ENOENT) {
		finding(config, "missing: every page fails; fix: copy the sample site's configuration there "
				"(site/README.md)");
		return;
	}
	if (error != 0) {
		if (stat(config.c_str(), &status) == 0 && error == EACCES)
			finding(config, "%s cannot read it (%s): every page fails; fix: %s", user.c_str(),
				ownerAndMode(status).c_str(), giveToUser(config, DATA_FILE_MODE).c_str());
		else
			finding(config, "cannot be read (%s): every page fails", strerror(error));
		return;
	}
	if (text.find("\r\n") != std::string::npos) {
		finding(config, "CR LF line ends: every value keeps its CR, and the template names name no file; fix: "
				"sed -i 's/\\r$//' %s", sh(config));
		return;
	}
	// Read as the program reads it: the verdict first, then what the
	// program takes without a complaint but serves no page with.
	ConfigText read = readConfigText(text.data(), text.size());
	std::string where = config + " line ";
	if (read.longLine != 0) {
		finding(where + std::to_string(read.longLine), "%zu bytes; %s; fix: shorten it to at most %d bytes",
			read.longLineLength, configVerdictWords(CONFIG_LONG_LINE).c_str(), LINE_PIECE_SIZE - 1);
		return;
	}
	if (read.verdict == CONFIG_CUT_SHORT && read.reading.taken < CONFIG_COUNT_LINE) {
		finding(config, "%zu lines, a configuration has at least %d; %s; fix: start from the sample site's",
			read.lines.size(), CONFIG_COUNT_LINE + 1, configVerdictWords(CONFIG_CUT_SHORT).c_str());
		return;
	}
	const std::string &location = read.lines[0].text;
	size_t ask = location.find('?');
	std::string named = ask == std::string::npos ? "" : location.substr(ask + 1, location.find('+', ask) - ask - 1);
	if (ask == std::string::npos || named != value)
		finding(where + "1", "the cgi location %s does not end in ?%s, the data directory as fennor.conf names "
				      "it: the links of the pages lead elsewhere; fix: URL-OF-THE-PROGRAM?%s",
			q(location), value.c_str(), value.c_str());

	const std::string &countText = read.lines[CONFIG_COUNT_LINE - 1].text;
	int count = toInt(countText.c_str());
	if (countText.empty() || countText.find_first_not_of("0123456789") != std::string::npos) {
		finding(where + std::to_string(CONFIG_COUNT_LINE), "%s is not the number of templates, read as %d; fix: "
								  "write the number of template names that follow",
			q(countText), count);
	}
	if (read.verdict == CONFIG_BAD_COUNT) {
		finding(where + std::to_string(CONFIG_COUNT_LINE), "%d templates; %s; fix: name at most %d templates and "
								  "write their number there",
			count, configVerdictWords(CONFIG_BAD_COUNT).c_str(), MAX_TEMPLATES);
		return;
	}
	if (read.verdict == CONFIG_CUT_SHORT) {
		finding(config, "%zu lines, but line %d counts %d templates, so it needs %d; %s; fix: add the missing "
				"lines, or correct the count",
			read.lines.size(), CONFIG_COUNT_LINE, count, CONFIG_COUNT_LINE + count + 1,
			configVerdictWords(CONFIG_CUT_SHORT).c_str());
		return;
	}
	for (const ConfigLine &line : read.lines)
		if (line.part.kind == CONFIG_TEMPLATE)
			checkTemplate(dir, config, line.fileLine, line.part.index, line.text);
}

// One permitted data directory, written value on line number of the
// settings file; a relative one is taken from the program's folder, where
// the web server runs it.
static void examineDataDirectory(const std::string &settings, const std::string &programDir, const DataDir &entry)
{
	const std::string &value = entry.value;
	std::string where = settings + " line " + std::to_string(entry.line);
	if (value.back() != '/') {
		finding(where, "data_dir %s does not end in \"/\": file names are appended to it as they stand, so the "
			       "program would write %s and %s beside the directory; fix: %s=%s/ (and the same in line 1 "
			       "of the site configuration)", q(value), q(lockFilePath(value)),
			q(value + dataFileNames().back()), DATA_DIR_KEY, value.c_str());
		return;
	}
	std::string dir = value[0] == '/' ? value : programDir + value;
	std::string fixDir = "fix: " + giveToUser(dir, "0700");
	struct stat status;
	if (stat(dir.c_str(), &status) != 0) {
		if (errno == ENOENT)
			finding(dir, "missing (%s names it); fix: install -d -o %s -g %s -m 0700 %s", where.c_str(),
				sh(user), sh(group), sh(dir));
		else
			finding(dir, "%s cannot reach it (%s); fix: let %s search the folders on the way", user.c_str(),
				strerror(errno), user.c_str());
		return;
	}
	if (!S_ISDIR(status.st_mode)) {
		finding(dir, "not a directory (%s names it); fix: make it one, or correct that line", where.c_str());
		return;
	}
	if (access(dir.c_str(), W_OK | X_OK) != 0) {
		finding(dir, "%s cannot create files in it (%s); %s", user.c_str(), ownerAndMode(status).c_str(),
			fixDir.c_str());
		return;
	}
	if (status.st_uid != userId || (status.st_mode & 022) != 0)
		finding(dir, "others than %s may write in it (%s), and the score files are %s's alone; %s", user.c_str(),
			ownerAndMode(status).c_str(), user.c_str(), fixDir.c_str());

	// The lock file, the turnstile in front of it, and the data files, which
	// the program opens for reading (the lock and the turnstile) and for
	// reading and writing (the others).
	bool usable = true;
	const std::pair<std::string, const char *> lockFiles[] = { { lockFilePath(dir), "lock file" },
								   { turnstilePath(dir), "turnstile" } };
	for (const auto &[lock, what] : lockFiles) {
		if (lstat(lock.c_str(), &status) != 0)
			continue;
		if (S_ISLNK(status.st_mode)) {
			finding(lock, "a symbolic link to %s: fennor-tool opens no %s through a link, and one that %s "
				      "planted may lead anywhere; the next request makes the %s anew; fix: rm %s",
				q(linkTarget(lock)), what, user.c_str(), what, sh(lock));
			usable = false;
		} else if (!S_ISREG(status.st_mode)) {
			finding(lock, "not a regular file: requests cannot take the lock; fix: remove it");
			usable = false;
		} else if (access(lock.c_str(), R_OK) != 0) {
			finding(lock, "%s cannot open it (%s): every request that takes the lock fails; fix: %s", user.c_str(),
				ownerAndMode(status).c_str(), giveToUser(lock, "0400").c_str());
			usable = false;
		}
	}
	for (const std::string &name : dataFileNames()) {
		std::string path = dir + name;
		if (lstat(path.c_str(), &status) != 0)
			continue;
		if (S_ISLNK(status.st_mode)) {
			std::string target = linkTarget(path);
			finding(path, "a symbolic link to %s: fennor-tool neither backs up nor writes a data file through a "
				      "link, and one that %s planted may lead anywhere; removing the link leaves what it leads "
				      "to as it is (copy that in, as %s, if it holds this site's data); fix: rm %s",
				q(target), user.c_str(), user.c_str(), sh(path));
			usable = false;
		} else if (!S_ISREG(status.st_mode)) {
			finding(path, "not a regular file; fix: move it away, the program makes a new one");
			usable = false;
		} else if (access(path.c_str(), R_OK | W_OK) != 0) {
			finding(path, "%s cannot read and write it (%s); fix: %s", user.c_str(),
				ownerAndMode(status).c_str(), giveToUser(path, DATA_FILE_MODE).c_str());
			usable = false;
		}
	}
	std::string repairFix = asUser("fennor-tool backup " + shellWord(dir) + " " + REPAIR_BACKUP) + " && " +
				asUser("fennor-tool repair " + shellWord(dir));
	if (usable)
		for (const std::string &line : splitLines(checkFindings(dir)))
			finding(dir + line.substr(0, line.find(':')),
				"%s (as fennor-tool check finds it); repair mends it and keeps every game it can read, "
				"after a backup of the files as they are; fix: %s", line.substr(line.find(':') + 2).c_str(),
				repairFix.c_str());
	checkConfiguration(dir, value);
}

// --- The program's own answer -------------------------------------------

// The page number that no configuration names (it takes at most 100
// templates): the program can answer it only with its small error page once
// the settings, the lock and the configuration are in order.
static const std::string PROBE_PAGE = std::to_string(MAX_TEMPLATES + 1);

// The message of an answer to the probe page, or "" for the small error page
// that says the page is out of range.
static std::string verdictOf(const std::string &answer)
{
	// Each part of the frame and the report is written as a line.
	if (answer.find(std::string(ERROR_PAGE_BODY) + "\n") != std::string::npos)
		return "";
	std::string reported = std::string(HTML_ERROR_HEAD) + "\n";
	size_t at = answer.find(reported);
	if (at == std::string::npos)
		return answer.empty() ? "no answer at all" : "an unexpected answer";
	at += reported.size();
	return answer.substr(at, answer.find('\n', at) - at);
}

// Runs the program in its folder for the probe page of the data directory
// value. Returns the message of any answer but the expected one.
static std::string askProgram(const std::string &program, const std::string &programDir, const std::string &value)
{
	int pipeFds[2];
	if (pipe(pipeFds) != 0)
		fail("cannot make a pipe: %s", strerror(errno));
	pid_t pid = fork();
	if (pid < 0)
		fail("cannot start the program: %s", strerror(errno));
	if (pid == 0) {
		int none = open("/dev/null", O_RDWR);
		if (none < 0 || chdir(programDir.c_str()) != 0)
			_exit(127);
		dup2(none, 0);
		dup2(pipeFds[1], 1);
		dup2(none, 2);
		close(pipeFds[0]);
		execl(program.c_str(), program.c_str(), value.c_str(), PROBE_PAGE.c_str(), (char *)NULL);
		_exit(127);
	}
	close(pipeFds[1]);
	std::string answer;
	char chunk[4096];
	ssize_t n;
	while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			answer.append(chunk, (size_t)n);
	close(pipeFds[0]);
	int status;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	return verdictOf(answer);
}

// --- The responder's own answer -----------------------------------------

// The responder is the program of that name; it serves FastCGI on a socket
// instead of answering one request.
static const char RESPONDER_NAME[] = "fennor-fcgi";

// How long the responder may take to listen on its socket, to answer one
// request, and to end after the stop; then it is killed.
enum { LISTEN_WAIT_MS = 10000, ANSWER_WAIT_MS = 10000, STOP_WAIT_MS = 5000, POLL_STEP_MS = 20 };

// FastCGI: version 1, the record types doctor sends and reads, the
// responder role.
enum { FCGI_VERSION = 1, BEGIN_REQUEST = 1, END_REQUEST = 3, PARAMS = 4, STDIN_RECORD = 5, STDOUT_RECORD = 6 };
enum { RESPONDER_ROLE = 1, REQUEST_ID = 1, RECORD_HEADER = 8 };

static bool isResponder(const std::string &program)
{
	return program.substr(program.rfind('/') + 1) == RESPONDER_NAME;
}

// One FastCGI record of type with content (at most 65535 bytes).
static std::string fcgiRecord(int type, const std::string &content)
{
	std::string record;
	record += (char)FCGI_VERSION;
	record += (char)type;
	record += (char)(REQUEST_ID >> 8);
	record += (char)(REQUEST_ID & 0xff);
	record += (char)(content.size() >> 8);
	record += (char)(content.size() & 0xff);
	record += '\0';
	record += '\0';
	return record + content;
}

// A name-value pair of the PARAMS stream; lengths over 127 take four bytes.
static std::string fcgiPair(const std::string &name, const std::string &value)
{
	std::string pair;
	for (size_t length : { name.size(), value.size() }) {
		if (length < 128) {
			pair += (char)length;
		} else {
			pair += (char)(0x80 | (length >> 24));
			pair += (char)((length >> 16) & 0xff);
			pair += (char)((length >> 8) & 0xff);
			pair += (char)(length & 0xff);
		}
	}
	return pair + name + value;
}

// text as one word of a query: every byte but letters, digits and "/._-"
// written %XX, so that the responder's split gives the word back.
static std::string queryWord(const std::string &text)
{
	static const char PLAIN[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-";
	std::string out;
	for (unsigned char c : text)
		if (c != '\0' && strchr(PLAIN, c))
			out += (char)c;
		else
			appendf(out, "%%%02X", c);
	return out;
}

// A unix socket connected to path, or -1.
static int connectTo(const std::string &path)
{
	struct sockaddr_un address;
	memset(&address, 0, sizeof address);
	address.sun_family = AF_UNIX;
	if (path.size() >= sizeof address.sun_path)
		return -1;
	memcpy(address.sun_path, path.c_str(), path.size());
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd >= 0 && connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
		close(fd);
		fd = -1;
	}
	return fd;
}

static long long nowMs()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Asks the responder on socket for the probe page of the data directory
// value, as a web server asks it for a page: returns the verdict on its
// answer, or why there is none within the bounded wait.
static std::string askOnSocket(const std::string &socketPath, const std::string &value)
{
	int fd = connectTo(socketPath);
	if (fd < 0)
		return std::string("no connection to its socket (") + strerror(errno) + ")";
	std::string begin = { 0, (char)RESPONDER_ROLE, 0, 0, 0, 0, 0, 0 };
	std::string params = fcgiPair("QUERY_STRING", queryWord(value) + "+" + PROBE_PAGE) +
			     fcgiPair("REQUEST_METHOD", "GET") + fcgiPair("GATEWAY_INTERFACE", "CGI/1.1");
	std::string request = fcgiRecord(BEGIN_REQUEST, begin) + fcgiRecord(PARAMS, params) + fcgiRecord(PARAMS, "") +
			      fcgiRecord(STDIN_RECORD, "");
	std::string received, answer;
	bool ended = false;
	long long deadline = nowMs() + ANSWER_WAIT_MS;
	size_t sent = 0;
	while (!ended) {
		long long left = deadline - nowMs();
		if (left <= 0)
			break;
		struct pollfd watch = { fd, (short)(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0 };
		int ready = poll(&watch, 1, (int)left);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		if ((watch.revents & POLLOUT) && sent < request.size()) {
			ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
			if (n < 0 && errno != EINTR)
				break;
			if (n > 0)
				sent += (size_t)n;
		}
		if (!(watch.revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		char chunk[4096];
		ssize_t n = read(fd, chunk, sizeof chunk);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		received.append(chunk, (size_t)n);
		// Whole records: their content after an 8-byte header, padding
		// behind it.
		while (received.size() >= RECORD_HEADER) {
			const unsigned char *header = (const unsigned char *)received.data();
			size_t length = (size_t)header[4] << 8 | header[5], whole = RECORD_HEADER + length + header[6];
			if (received.size() < whole)
				break;
			if (header[1] == STDOUT_RECORD)
				answer.append(received, RECORD_HEADER, length);
			else if (header[1] == END_REQUEST)
				ended = true;
			received.erase(0, whole);
		}
	}
	close(fd);
	if (!ended)
		return answer.empty() ? "no answer at all within " + std::to_string(ANSWER_WAIT_MS / 1000) + " s"
				      : "an answer that does not end";
	return verdictOf(answer);
}

// Whether the process pid ended within ms milliseconds; its status then in
// status.
static bool endsWithin(pid_t pid, int ms, int &status)
{
	for (long long deadline = nowMs() + ms;;) {
		pid_t done = waitpid(pid, &status, WNOHANG);
		if (done == pid || (done < 0 && errno != EINTR))
			return true;
		if (nowMs() >= deadline)
			return false;
		usleep(POLL_STEP_MS * 1000);
	}
}

// The last line that the file path holds, without its line feed.
static std::string lastLine(const std::string &path)
{
	std::string text;
	readFile(path, text);
	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	return text.substr(text.rfind('\n') + 1);
}

// Starts the responder as the user doctor checks as, in its folder, with one
// worker on a socket in a private temporary folder, asks it for the probe
// page of each data directory, and stops it. Each answer but the expected
// one, and a responder that does not start or listen, is a finding about
// exe.
static void askResponder(const std::string &exe, const std::string &program, const std::string &programDir,
			 const std::vector<DataDir> &dirs)
{
	const char *tmp = getenv("TMPDIR");
	std::string base = tmp != NULL && *tmp == '/' && strlen(tmp) < 64 ? tmp : "/tmp";
	std::string pattern = base + "/fennor-doctor-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (mkdtemp(name.data()) == NULL)
		fail("cannot make a temporary folder in %s: %s", quoted(base.c_str()).c_str(), strerror(errno));
	std::string folder = name.data(), socketPath = folder + "/fennor.sock", log = folder + "/stderr";
	pid_t pid = fork();
	if (pid < 0)
		fail("cannot start the responder: %s", strerror(errno));
	if (pid == 0) {
		int none = open("/dev/null", O_RDWR);
		int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
		if (none < 0 || errors < 0 || chdir(programDir.c_str()) != 0)
			_exit(127);
		dup2(none, 0);
		dup2(none, 1);
		dup2(errors, 2);
		execl(program.c_str(), program.c_str(), "--listen", socketPath.c_str(), "--workers", "1",
		      "--stop-deadline", "0", (char *)NULL);
		_exit(127);
	}
	int status = 0;
	bool ended = false, listening = false;
	for (long long deadline = nowMs() + LISTEN_WAIT_MS; !ended && nowMs() < deadline;) {
		int fd = connectTo(socketPath);
		if (fd >= 0) {
			close(fd);
			listening = true;
			break;
		}
		ended = endsWithin(pid, POLL_STEP_MS, status);
	}
	if (listening) {
		for (const DataDir &entry : dirs) {
			std::string answer = askOnSocket(socketPath, entry.value);
			if (!answer.empty())
				finding(exe, "answers %s to a page of data directory %s, for a reason doctor does not know; "
					     "fix: see docs/deployment.md", q(answer), entry.value.c_str());
		}
	} else if (ended) {
		std::string why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
						    : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
		std::string said = lastLine(log);
		finding(exe, "does not start on a socket (%s%s%s); fix: run it as %s in %s with --listen PATH to see "
			     "why", why.c_str(), said.empty() ? "" : ", ", said.empty() ? "" : q(said), user.c_str(),
			q(programDir));
	} else {
		finding(exe, "does not listen on its socket within %d s; fix: run it as %s with --listen PATH to see why",
			LISTEN_WAIT_MS / 1000, user.c_str());
	}
	if (!ended) {
		kill(pid, SIGTERM);
		if (!endsWithin(pid, STOP_WAIT_MS, status)) {
			kill(pid, SIGKILL);
			while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
				;
		}
	}
	unlink(socketPath.c_str());
	unlink(log.c_str());
	rmdir(folder.c_str());
}

// --- The command --------------------------------------------------------

// Becomes user, when run as root, so that every check is the system's answer
// for that user; otherwise doctor must run as that user already.
static void becomeUser(const char *name, bool named)
{
	struct passwd *account = getpwnam(name);
	if (account == NULL)
		fail("there is no user %s", quoted(name).c_str());
	user = account->pw_name;
	userId = account->pw_uid;
	struct group *primary = getgrgid(account->pw_gid);
	group = primary ? primary->gr_name : std::to_string(account->pw_gid);
	if (geteuid() != 0) {
		if (named && account->pw_uid != geteuid())
			fail("doctor checks as %s: run it as root or as %s (runuser -u %s -- fennor-tool doctor)", name, name,
			     name);
		return;
	}
	if (account->pw_uid == 0)
		return;
	if (initgroups(user.c_str(), account->pw_gid) != 0 || setgid(account->pw_gid) != 0 ||
	    setuid(account->pw_uid) != 0 || getuid() != account->pw_uid)
		fail("cannot become %s: %s", user.c_str(), strerror(errno));
	becameUser = true;
}

// The digest of bytes in lower-case hexadecimal.
static std::string hexDigest(const unsigned char *bytes, size_t size)
{
	unsigned char digest[DIGEST_SIZE];
	sha256(bytes, size, digest);
	std::string out;
	for (int i = 0; i < DIGEST_SIZE; i++)
		appendf(out, "%02x", digest[i]);
	return out;
}

// Reads the client token of file, with the rights doctor was started with
// and no link followed, and keeps its digests.
static void readTokenFile(const char *file)
{
	int fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	FILE *stream = fd < 0 ? NULL : fdopen(fd, "rb");
	if (stream == NULL)
		fail("cannot open the token file %s: %s", quoted(file).c_str(), strerror(errno));
	unsigned char token[TOKEN_SIZE + 1];
	readToken(stream, "the token file", token);
	fclose(stream);
	tokenFile = file;
	tokenDigest = hexDigest(token, TOKEN_SIZE);
	token[TOKEN_SIZE] = '\n';
	tokenLineDigest = hexDigest(token, TOKEN_SIZE + 1);
}

const char DOCTOR_USAGE[] =
	"fennor-tool doctor [--user USER] [--exe PATH] [--token-file FILE]\n"
	"    Checks an installation as the web server's user USER (default\n"
	"    www-data when run as root, else the caller) meets it: the program PATH\n"
	"    (default " FENNOR_DEFAULT_EXE "), the settings file fennor.conf\n"
	"    beside it, line by line, each data directory it permits, the lock\n"
	"    file, tables and counter in it (owners, modes and the sizes that check\n"
	"    accepts), the site configuration, its templates and every alias in them\n"
	"    the program would refuse; then it asks the program itself for a page\n"
	"    that answers nothing but \"File index out of range.\". A PATH named\n"
	"    fennor-fcgi is the FastCGI responder: it is checked the same way and\n"
	"    asked on a socket in a private temporary folder, started as USER in\n"
	"    its folder and stopped after (at most 10 s for each step). Prints one\n"
	"    line per finding, the file first, then the rule and a fix, and exits\n"
	"    1 when there is any; prints nothing and exits 0 otherwise. Run as root, it\n"
	"    does all of this as USER. It changes nothing, except that it creates\n"
	"    a missing lock file, as USER, as every request does. With\n"
	"    --token-file, it also checks that the digest in fennor.conf is that\n"
	"    of the client token in FILE (read as body reads it, before doctor\n"
	"    becomes USER). The paths in its fixes are quoted for the shell.\n"
	"\n";

int doctor(int count, char **words)
{
	static const char *const OPTIONS[] = { "--user", "--exe", "--token-file" };
	enum { USER, EXE, TOKEN_FILE, COUNT };
	const char *values[COUNT] = { NULL, NULL, NULL };
	for (int i = 0; i < count; i += 2) {
		int option = 0;
		while (option < COUNT && strcmp(words[i], OPTIONS[option]) != 0)
			option++;
		if (option == COUNT)
			fail("doctor has no option %s (see fennor-tool --help)", quoted(words[i]).c_str());
		if (values[option] != NULL)
			fail("%s is given twice", words[i]);
		if (i + 1 == count)
			fail("%s needs a value", words[i]);
		values[option] = words[i + 1];
	}
	const char *name = values[USER], *program = values[EXE] ? values[EXE] : FENNOR_DEFAULT_EXE;
	bool named = name != NULL;
	if (values[TOKEN_FILE] != NULL)
		readTokenFile(values[TOKEN_FILE]);
	struct passwd *self = getpwuid(geteuid());
	if (name == NULL)
		name = geteuid() == 0 ? "www-data" : self ? self->pw_name : "";
	std::string nameKept = name;
	becomeUser(nameKept.c_str(), named);

	// The settings lie beside the program the web server runs, links
	// followed, as the program finds them itself.
	std::string exe = program, real = exe;
	char resolved[PATH_MAX];
	if (realpath(program, resolved) != NULL)
		real = resolved;
	std::string programDir = real.substr(0, real.rfind('/') + 1);
	if (programDir.empty())
		programDir = "./";
	std::string settingsName = settingsFilePath();
	std::string settings = programDir + settingsName.substr(settingsName.rfind('/') + 1);

	struct stat status;
	bool runnable = false;
	if (stat(exe.c_str(), &status) != 0)
		finding(exe, "%s (%s); fix: install the program there (cmake --install), or name it with --exe PATH",
			errno == ENOENT ? "missing" : "cannot be reached", strerror(errno));
	else if (!S_ISREG(status.st_mode) || access(exe.c_str(), X_OK) != 0)
		finding(exe, "%s cannot run it (%s); fix: %s", user.c_str(), ownerAndMode(status).c_str(),
			giveToRoot(exe, "root", "0755").c_str());
	else
		runnable = true;
	if (stat(programDir.c_str(), &status) == 0 && access(programDir.c_str(), W_OK) == 0)
		finding(programDir, "%s can change the program's folder (%s), and with it the program and its settings; "
				    "fix: %s", user.c_str(), ownerAndMode(status).c_str(),
			giveToRoot(programDir, "root", "0755").c_str());

	std::vector<DataDir> dirs = checkSettings(settings);
	for (const DataDir &entry : dirs)
		examineDataDirectory(settings, programDir, entry);

	// The program's verdict on what doctor found in order.
	if (report.empty() && runnable && (isResponder(exe) || isResponder(real))) {
		askResponder(exe, real, programDir, dirs);
	} else if (report.empty() && runnable) {
		for (const DataDir &entry : dirs) {
			std::string answer = askProgram(real, programDir, entry.value);
			if (!answer.empty())
				finding(exe, "answers %s to a page of data directory %s, for a reason doctor does not know; fix: "
					     "see docs/deployment.md", q(answer), entry.value.c_str());
		}
	}
	fputs(report.c_str(), stdout);
	fflush(stdout);
	return report.empty() ? 0 : 1;
}
