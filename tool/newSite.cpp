// new-site: a data directory laid out from a sample site, as the guide lays
// one out by hand: the directory the web server's user's with mode 0700, the
// configuration and its templates that user's with mode 0600, line 1 of the
// configuration naming the program's URL with the directory as its first
// query word; a fresh client token in a file only its owner (root) may read,
// and the directory and the token's digest added to the settings file,
// which is written whole under NAME.new and renamed. Everything is checked
// before anything is made; files are made with O_EXCL and no link is
// followed.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "edition/edition.h"
#include "owner.h"
#include "settings.h"
#include "settingsFormat.h"
#include "sha256.h"
#include "options.h"
#include "output.h"
#include "snapshot.h"
#include "newSite.h"

namespace {

// Each edition's sample folder and its configuration file's name.
struct Edition {
	const char *name;
	const char *configName;
};
const Edition EDITIONS[] = { { "english", ENGLISH_CONFIG_FILE }, { "chinese", CHINESE_CONFIG_FILE } };

// The bytes a data directory's path may hold: none that a web server
// escapes or a query would have to encode.
const char PATH_BYTES[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-";

// The bytes of a URL path that line 1 may start with.
const char URL_BYTES[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-~:%";

// Reads the whole of the file path, which must be a regular file and no
// link; -1 with errno set when it cannot.
int readWhole(const std::string &path, std::string &out)
{
	int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return -1;
	struct stat status;
	if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
		close(fd);
		errno = EINVAL;
		return -1;
	}
	out.clear();
	char block[65536];
	ssize_t got;
	while ((got = read(fd, block, sizeof block)) > 0)
		out.append(block, (size_t)got);
	int saved = errno;
	close(fd);
	errno = saved;
	return got < 0 ? -1 : 0;
}

// Makes the file name in the folder dirFd with bytes, owned by uid:gid with
// mode; a file already there (or a link) is refused. Ends the tool on any
// failure; what names the file in the message.
void makeFile(int dirFd, const std::string &name, const std::string &what, const std::string &bytes, uid_t uid,
	      gid_t gid, mode_t mode)
{
	int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		fail("cannot make %s: %s", quoted(what.c_str()).c_str(), strerror(errno));
	size_t done = 0;
	while (done < bytes.size()) {
		ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
		if (put < 0 && errno == EINTR)
			continue;
		if (put <= 0)
			fail("cannot write %s: %s", quoted(what.c_str()).c_str(), strerror(errno));
		done += (size_t)put;
	}
	if ((geteuid() == 0 && fchown(fd, uid, gid) != 0) || fchmod(fd, mode) != 0 || fsync(fd) != 0 || close(fd) != 0)
		fail("cannot finish %s: %s", quoted(what.c_str()).c_str(), strerror(errno));
}

// The name of the file path: what follows its last '/'.
std::string baseName(const std::string &path)
{
	return path.substr(path.rfind('/') + 1);
}

// Opens the folder that holds the file path, so that the file is made and
// renamed in that one folder whatever happens to its path meanwhile.
int openFolder(const std::string &path)
{
	std::string folder = directoryOf(path);
	int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		fail("cannot open the folder %s: %s", quoted(folder.c_str()).c_str(), strerror(errno));
	return fd;
}

// A client token of 16 printable bytes: 12 random bytes in the URL-safe
// base64 alphabet, so it holds no zero byte, no '+' and no line feed.
std::string freshToken(void)
{
	static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
	unsigned char random[12];
	size_t got = 0;
	while (got < sizeof random) {
		ssize_t n = getrandom(random + got, sizeof random - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			fail("cannot get random bytes for the client token: %s", strerror(errno));
		got += (size_t)n;
	}
	std::string token;
	for (size_t i = 0; i < sizeof random; i += 3) {
		unsigned value = (unsigned)random[i] << 16 | (unsigned)random[i + 1] << 8 | random[i + 2];
		for (int shift = 18; shift >= 0; shift -= 6)
			token += ALPHABET[(value >> shift) & 63];
	}
	return token;
}

// The regular files of the sample folder, sorted; its subfolders (the
// images, which the web server serves from elsewhere) are left out.
std::vector<std::string> sampleFiles(const std::string &folder)
{
	DIR *dir = opendir(folder.c_str());
	if (dir == NULL)
		fail("cannot read the sample site %s: %s", quoted(folder.c_str()).c_str(), strerror(errno));
	std::vector<std::string> names;
	while (struct dirent *entry = readdir(dir)) {
		struct stat status;
		std::string name = entry->d_name;
		if (name[0] != '.' && lstat((folder + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
			names.push_back(name);
	}
	closedir(dir);
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace

const char NEW_SITE_USAGE[] =
	"fennor-tool new-site DATADIR --edition E --url URL [--user USER] [--sample DIR]\n"
	"                     [--settings FILE] [--token-file FILE]\n"
	"    Lays out a new data directory DATADIR (an absolute path, missing or\n"
	"    empty) from the sample site of edition E (english or chinese) in DIR\n"
	"    (default " FENNOR_SAMPLE_DIR "): its configuration\n"
	"    and templates, line 1 set to URL?DATADIR/, owned by USER (default\n"
	"    www-data when run as root, else the caller), the directory 0700 and\n"
	"    the files 0600; missing folders on the way are made 0755. Makes a\n"
	"    fresh client token in FILE (default DATADIR without its last '/' and\n"
	"    with -client-token after it), mode 0600, and adds data_dir=DATADIR/\n"
	"    and the token's digest to the settings file (default\n"
	"    " FENNOR_DEFAULT_SETTINGS "), rewritten whole under NAME.new and\n"
	"    renamed, root's and readable by USER's group (0440). Refused before\n"
	"    anything is made: a DATADIR that is there and is no empty directory,\n"
	"    a token file that is there, a settings file that is a link. doctor is\n"
	"    then silent on the installation.\n"
	"\n";

// new-site DATADIR --edition E --url URL [--user USER] [--sample DIR]
// [--settings FILE] [--token-file FILE]
int newSite(int count, char **words)
{
	static const char *const OPTIONS[] = { "--edition", "--url", "--user", "--sample", "--settings", "--token-file" };
	enum { EDITION, URL, USER, SAMPLE, SETTINGS, TOKEN_FILE, COUNT };
	const char *values[COUNT] = { NULL, NULL, NULL, NULL, NULL, NULL };
	const char *dirWord = NULL;
	for (int i = 0; i < count; i++) {
		if (strncmp(words[i], "--", 2) != 0) {
			if (dirWord != NULL)
				fail("new-site takes one data directory");
			dirWord = words[i];
			continue;
		}
		i = takeOption("new-site", OPTIONS, COUNT, words, i, count, values);
	}
	if (dirWord == NULL)
		fail("new-site needs a data directory, such as /srv/fennor/data/");
	if (values[EDITION] == NULL || values[URL] == NULL)
		fail("new-site needs --edition and --url");

	std::string dir = dirWord;
	if (dir[0] != '/' || dir.find_first_not_of(PATH_BYTES) != std::string::npos ||
	    dir.find("//") != std::string::npos || dir.find("/./") != std::string::npos ||
	    dir.find("/../") != std::string::npos || dir.size() < 2)
		fail("the data directory %s is no absolute path of letters, digits and any of \"/._-\"",
		     quoted(dirWord).c_str());
	if (dir.back() != '/')
		dir += '/';
	std::string folder = dir.substr(0, dir.size() - 1);
	if (baseName(folder) == "." || baseName(folder) == "..")
		fail("the data directory %s ends in a dot folder", quoted(dirWord).c_str());

	const Edition *edition = NULL;
	for (const Edition &e : EDITIONS)
		if (strcmp(values[EDITION], e.name) == 0)
			edition = &e;
	if (edition == NULL)
		fail("there is no edition %s: english or chinese", quoted(values[EDITION]).c_str());

	std::string url = values[URL];
	if (url.empty() || url[0] != '/' || url.find_first_not_of(URL_BYTES) != std::string::npos)
		fail("the URL %s is no URL path of the program (such as /fennor/cgi-bin/fennor, without a query)",
		     quoted(values[URL]).c_str());
	std::string location = url + "?" + dir;

	// The web server's user, who owns the data directory.
	std::string userName;
	if (values[USER] != NULL) {
		userName = values[USER];
	} else {
		struct passwd *self = getpwuid(geteuid());
		userName = geteuid() == 0 ? "www-data" : self ? self->pw_name : "";
	}
	struct passwd *account = getpwnam(userName.c_str());
	if (account == NULL)
		fail("there is no user %s", quoted(userName.c_str()).c_str());
	uid_t uid = account->pw_uid;
	gid_t gid = account->pw_gid;
	if (geteuid() != 0 && uid != geteuid())
		fail("only root can lay out a data directory for another user (%s)", quoted(userName.c_str()).c_str());

	std::string sample = std::string(values[SAMPLE] ? values[SAMPLE] : FENNOR_SAMPLE_DIR) + "/" + edition->name + "/";
	std::string settings = values[SETTINGS] ? values[SETTINGS] : FENNOR_DEFAULT_SETTINGS;
	std::string tokenFile = values[TOKEN_FILE] ? values[TOKEN_FILE] : folder + "-client-token";

	// Everything is read and checked before anything is made.
	std::vector<std::string> names = sampleFiles(sample);
	std::vector<std::string> contents;
	for (const std::string &name : names) {
		std::string bytes;
		if (readWhole(sample + name, bytes) != 0)
			fail("cannot read %s: %s", quoted((sample + name).c_str()).c_str(), strerror(errno));
		contents.push_back(bytes);
	}
	auto config = std::find(names.begin(), names.end(), edition->configName);
	if (config == names.end())
		fail("the sample site %s has no %s", quoted(sample.c_str()).c_str(), edition->configName);
	std::string &configBytes = contents[(size_t)(config - names.begin())];
	size_t lineEnd = configBytes.find_first_of("\r\n");
	configBytes.replace(0, lineEnd == std::string::npos ? configBytes.size() : lineEnd, location);

	// Run as root, no one else may change where the folders are made.
	requireRootsPath(folder);
	struct stat status;
	bool exists = lstat(folder.c_str(), &status) == 0;
	if (!exists && errno != ENOENT)
		fail("cannot reach %s: %s", quoted(folder.c_str()).c_str(), strerror(errno));
	if (exists) {
		if (!S_ISDIR(status.st_mode))
			fail("%s is there and is no directory (a link is not followed)", quoted(folder.c_str()).c_str());
		DIR *existing = opendir(folder.c_str());
		if (existing == NULL)
			fail("cannot read %s: %s", quoted(folder.c_str()).c_str(), strerror(errno));
		bool empty = true;
		while (struct dirent *entry = readdir(existing))
			if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
				empty = false;
		closedir(existing);
		if (!empty)
			fail("%s is there and is not empty: a new site takes a new or empty directory",
			     quoted(folder.c_str()).c_str());
	}
	if (lstat(tokenFile.c_str(), &status) == 0 || errno != ENOENT)
		fail("the token file %s is there already: name another one with --token-file",
		     quoted(tokenFile.c_str()).c_str());

	std::string settingsText;
	struct stat settingsStatus;
	bool settingsThere = lstat(settings.c_str(), &settingsStatus) == 0;
	if (settingsThere && readWhole(settings, settingsText) != 0)
		fail("cannot read the settings file %s (a link is not followed): %s", quoted(settings.c_str()).c_str(),
		     strerror(errno));
	if (!settingsThere && errno != ENOENT)
		fail("cannot reach the settings file %s: %s", quoted(settings.c_str()).c_str(), strerror(errno));
	if (!settingsText.empty() && settingsText.back() != '\n')
		settingsText += '\n';
	std::string dirLine = std::string(DATA_DIR_KEY) + "=" + dir;
	if (("\n" + settingsText).find("\n" + dirLine + "\n") == std::string::npos)
		settingsText += dirLine + "\n";

	// The data directory and its files, the folders on the way made as
	// install -d makes them (the caller's, 0755). A directory made here is
	// the caller's until it is whole, then given to the user.
	for (size_t slash = folder.find('/', 1); !exists && slash != std::string::npos; slash = folder.find('/', slash + 1))
		if (mkdir(folder.substr(0, slash).c_str(), 0755) == 0 ? chmod(folder.substr(0, slash).c_str(), 0755) != 0
									: errno != EEXIST)
			fail("cannot make %s: %s", quoted(folder.substr(0, slash).c_str()).c_str(), strerror(errno));
	if (!exists && mkdir(folder.c_str(), 0700) != 0)
		fail("cannot make %s: %s", quoted(folder.c_str()).c_str(), strerror(errno));
	int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (dirFd < 0)
		fail("cannot open %s: %s", quoted(folder.c_str()).c_str(), strerror(errno));
	for (size_t i = 0; i < names.size(); i++)
		makeFile(dirFd, names[i], dir + names[i], contents[i], uid, gid, 0600);
	if ((geteuid() == 0 && fchown(dirFd, uid, gid) != 0) || fchmod(dirFd, 0700) != 0 || fsync(dirFd) != 0)
		fail("cannot give %s to %s: %s", quoted(folder.c_str()).c_str(), userName.c_str(), strerror(errno));
	close(dirFd);

	// The token, for the game client: its owner's alone.
	std::string token = freshToken();
	int tokenFolder = openFolder(tokenFile);
	makeFile(tokenFolder, baseName(tokenFile), tokenFile, token + "\n", 0, 0, 0600);
	close(tokenFolder);

	unsigned char digest[DIGEST_SIZE];
	sha256(token.data(), TOKEN_SIZE, digest);
	std::string digestLine = std::string(TOKEN_KEY) + "=";
	for (int i = 0; i < DIGEST_SIZE; i++)
		appendf(digestLine, "%02x", digest[i]);
	settingsText += digestLine + "\n";

	// The settings: root's, readable by the user's group only; whole under
	// NAME.new, then renamed over the old file.
	int settingsFolder = openFolder(settings);
	std::string fresh = baseName(settings) + ".new";
	if (unlinkat(settingsFolder, fresh.c_str(), 0) != 0 && errno != ENOENT)
		fail("cannot remove the stale %s.new: %s", quoted(settings.c_str()).c_str(), strerror(errno));
	makeFile(settingsFolder, fresh, settings + ".new", settingsText, 0, gid, 0440);
	if (renameat(settingsFolder, fresh.c_str(), settingsFolder, baseName(settings).c_str()) != 0 ||
	    fsync(settingsFolder) != 0)
		fail("cannot rename %s.new into place: %s", quoted(settings.c_str()).c_str(), strerror(errno));
	close(settingsFolder);

	std::string out = "laid out " + dir + " from " + sample + " (";
	for (size_t i = 0; i < names.size(); i++)
		out += (i ? ", " : "") + names[i];
	out += "), owned by " + userName + "\n";
	out += "line 1 of " + dir + edition->configName + ": " + location + "\n";
	out += "client token: " + tokenFile + " (for the game client; only its owner may read it)\n";
	out += "added to " + settings + ": " + dirLine + " and the token's " + TOKEN_KEY + " line\n";
	writeOut(out);
	return 0;
}
