// Acting as the data directory's owner. A tool run as root in a directory
// that the web server's user may write would otherwise follow whatever that
// user plants there (a link to /etc/shadow under a table's name, a lock
// file linked to /etc/nologin) with root's rights. So every command that
// touches a data directory checks its path, opens what it needs outside
// first (the backup file) and then takes the owner's and group's ids before
// it opens anything in it: a planted link reaches no more than that user
// could reach anyway.
//
// backup finishes its file outside after the drop: FILE.new is made by the
// caller before, with O_EXCL and O_NOFOLLOW, and only its descriptor is
// written as the owner; the rename over FILE needs the caller's rights in
// FILE's folder, so that command drops the effective ids alone (the saved
// id stays root's) and takes root's back for the rename and nothing else.
// Every other command drops all three ids for good. The kernel checks each
// open against the effective ids, and a process whose ids changed cannot be
// traced or signalled by the user it acts as, so no content of the
// directory can make the tool use root's rights meanwhile.
#include "owner.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "output.h"
#include "snapshot.h"

// True while the effective ids are the owner's and root's can be taken back.
static bool keptRoot = false;

// The backup file outside being written: its name, the descriptor of its
// new file and whether that new file is there to be removed on a failure.
static std::string outsidePath;
static int outsideFd = -1;
static bool outsidePending = false;

static std::string userName(uid_t uid)
{
	struct passwd *account = getpwuid(uid);
	return account != NULL ? std::string(account->pw_name) : "uid " + std::to_string(uid);
}

std::string currentUser(void)
{
	return userName(geteuid());
}

// Who besides root may change the entries of the folder status describes,
// for a message; empty when no one may. A sticky folder lets no one else
// move an entry of root's, entryIsRoots.
static std::string othersWhoMayChange(const struct stat &status, bool entryIsRoots)
{
	if (status.st_uid != 0)
		return userName(status.st_uid);
	if ((status.st_mode & S_ISVTX) != 0 && entryIsRoots)
		return "";
	if ((status.st_mode & S_IWOTH) != 0)
		return "every user";
	// The group bits show the mask of an access list, and with it any other
	// user that the list lets write.
	if ((status.st_mode & S_IWGRP) != 0) {
		struct group *entry = getgrgid(status.st_gid);
		return "the group " + (entry != NULL ? std::string(entry->gr_name) : std::to_string(status.st_gid));
	}
	return "";
}

// Puts the names of path on names, the last first, for the walk to take
// from the back.
static void pushNames(const std::string &path, std::vector<std::string> &names)
{
	size_t end = path.size();
	while (end > 0) {
		size_t start = path.rfind('/', end - 1);
		start = start == std::string::npos ? 0 : start + 1;
		if (end > start)
			names.push_back(path.substr(start, end - start));
		end = start > 0 ? start - 1 : 0;
	}
}

// The walk keeps the folder reached so far with every link resolved ("" for
// "/"), so that ".." is its parent as the kernel takes it.
void requireRootsPath(const std::string &path)
{
	if (geteuid() != 0)
		return;
	std::vector<std::string> names;
	pushNames(path, names);
	std::string at;
	if (path.empty() || path[0] != '/') {
		char here[PATH_MAX];
		if (getcwd(here, sizeof here) == NULL)
			fail("cannot find the current folder: %s", strerror(errno));
		pushNames(here, names);
	}
	int links = 0;
	while (!names.empty()) {
		std::string name = names.back();
		names.pop_back();
		if (name == ".")
			continue;
		if (name == "..") {
			at = at.substr(0, at.rfind('/') == std::string::npos ? 0 : at.rfind('/'));
			continue;
		}
		std::string folder = at.empty() ? "/" : at, next = at + "/" + name;
		struct stat holder, entry;
		bool there = lstat(next.c_str(), &entry) == 0;
		if (lstat(folder.c_str(), &holder) != 0)
			return;
		std::string who = othersWhoMayChange(holder, there && entry.st_uid == 0);
		if (!who.empty())
			fail("%s may change what %s names: its folder %s is on the way (owner %s, mode %04o); run as "
			     "root, fennor-tool takes no ids that another user could choose; nothing changed (fix: give "
			     "that folder to root, writable by root alone, or run fennor-tool as %s)",
			     who.c_str(), quoted(path.c_str()).c_str(), quoted(folder.c_str()).c_str(),
			     userName(holder.st_uid).c_str(), (unsigned)(holder.st_mode & 07777),
			     holder.st_uid != 0 ? who.c_str() : "the data directory's owner");
		if (!there)
			return;
		if (!S_ISLNK(entry.st_mode)) {
			at = next;
			continue;
		}
		char target[PATH_MAX];
		ssize_t size = readlink(next.c_str(), target, sizeof target);
		if (size <= 0 || size == (ssize_t)sizeof target || ++links > 40)
			return;
		std::string link(target, (size_t)size);
		if (link[0] == '/')
			at.clear();
		pushNames(link, names);
	}
}

Owner dataDirectoryOwner(const std::string &dir)
{
	if (dir.empty() || dir.back() != '/')
		fail("%s is not a data directory path: it must end with \"/\" (try %s)", quoted(dir.c_str()).c_str(),
		     quoted(dir.empty() ? "./" : (dir + "/").c_str()).c_str());
	requireRootsPath(dir);
	struct stat status;
	if (stat(dir.c_str(), &status) != 0) {
		int error = errno;
		std::string bare = dir.substr(0, dir.find_last_not_of('/') + 1);
		if (error == ENOTDIR && lstat(bare.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
			fail("%s is not a data directory: %s is a file, not a directory", quoted(dir.c_str()).c_str(),
			     quoted(bare.c_str()).c_str());
		if (error == ENOTDIR)
			fail("%s is not a data directory: a folder on its path is a file", quoted(dir.c_str()).c_str());
		if (error == ENOENT)
			fail("%s is not a data directory: it does not exist (make it first, owned by the web server's user)",
			     quoted(dir.c_str()).c_str());
		if (error == EACCES)
			fail("%s may not reach %s: %s (a folder on its path is closed to %s)", currentUser().c_str(),
			     quoted(dir.c_str()).c_str(), strerror(error), currentUser().c_str());
		fail("%s is not a data directory: %s", quoted(dir.c_str()).c_str(), strerror(error));
	}
	if (!S_ISDIR(status.st_mode))
		fail("%s is not a data directory: it is no directory", quoted(dir.c_str()).c_str());
	return Owner{ status.st_uid, status.st_gid };
}

// setgroups first, while the process may still; the group before the user
// for the same reason.
void becomeOwner(const std::string &dir, const Owner &owner, bool keepRoot)
{
	bool dropped = false;
	if (geteuid() == 0) {
		std::string name = userName(owner.uid);
		int failed = setgroups(0, NULL) != 0;
		if (keepRoot)
			failed = failed || setresgid((gid_t)-1, owner.gid, (gid_t)-1) != 0 ||
				 setresuid((uid_t)-1, owner.uid, (uid_t)-1) != 0;
		else
			failed = failed || setresgid(owner.gid, owner.gid, owner.gid) != 0 ||
				 setresuid(owner.uid, owner.uid, owner.uid) != 0 ||
				 (owner.uid != 0 && seteuid(0) == 0);
		if (failed)
			fail("cannot become %s, the owner of %s: %s", name.c_str(), quoted(dir.c_str()).c_str(), strerror(errno));
		keptRoot = keepRoot && owner.uid != 0;
		dropped = owner.uid != 0;
	}
	// A name looked up in the directory needs its search right.
	struct stat status;
	if (stat((dir + ".").c_str(), &status) == 0)
		return;
	int error = errno;
	if (dropped)
		fail("%s may not enter %s, which it owns: %s (run as root, fennor-tool acts as the data directory's "
		     "owner; fix: chmod u+rwx %s)",
		     currentUser().c_str(), quoted(dir.c_str()).c_str(), strerror(error), quoted(dir.c_str()).c_str());
	fail("%s may not enter %s: %s (run fennor-tool as its owner %s, or as root)", currentUser().c_str(),
	     quoted(dir.c_str()).c_str(), strerror(error), userName(owner.uid).c_str());
}

void enterDataDirectory(const std::string &dir)
{
	becomeOwner(dir, dataDirectoryOwner(dir), false);
}

// Takes root's effective ids back after becomeOwner kept them.
static void regainRoot(void)
{
	if (keptRoot && (setresuid((uid_t)-1, 0, (uid_t)-1) != 0 || setresgid((gid_t)-1, 0, (gid_t)-1) != 0))
		fail("cannot take root's rights back: %s", strerror(errno));
	keptRoot = false;
}

// Whether a and b are the same directory.
static bool sameFile(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void requireOutside(const std::string &dir, const std::string &path)
{
	struct stat data, status;
	if (stat(dir.c_str(), &data) != 0)
		return;
	// Each folder on the path as written, and the folder that holds the file
	// with every link resolved.
	bool inside = false;
	std::string folder = directoryOf(path);
	for (size_t at = path.find('/'); at != std::string::npos && !inside; at = path.find('/', at + 1))
		inside = stat(at == 0 ? "/" : path.substr(0, at).c_str(), &status) == 0 && sameFile(status, data);
	inside = inside || (stat(folder.c_str(), &status) == 0 && sameFile(status, data));
	char resolvedDir[PATH_MAX], resolvedFolder[PATH_MAX];
	if (!inside && realpath(dir.c_str(), resolvedDir) != NULL && realpath(folder.c_str(), resolvedFolder) != NULL) {
		std::string top = resolvedDir, where = resolvedFolder;
		inside = where == top || where.compare(0, top.size() + 1, top + "/") == 0 || top == "/";
	}
	if (inside)
		fail("%s lies in the data directory %s: a backup goes outside it, such as into /var/backups/; nothing "
		     "changed",
		     quoted(path.c_str()).c_str(), quoted(dir.c_str()).c_str());
}

// Removes the new file of a backup that failed, as root when that is who
// made it.
static void removePending(void)
{
	if (!outsidePending)
		return;
	if (keptRoot) {
		setresuid((uid_t)-1, 0, (uid_t)-1);
		setresgid((gid_t)-1, 0, (gid_t)-1);
	}
	unlink((outsidePath + ".new").c_str());
	outsidePending = false;
}

void createOutside(const std::string &path)
{
	std::string newPath = path + ".new";
	struct stat status;
	mode_t mode = 0600;
	bool replaces = lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
	if (replaces)
		mode = status.st_mode & 07777;
	bool chown = geteuid() == 0 && (replaces || stat(directoryOf(path).c_str(), &status) == 0);
	unlink(newPath.c_str());
	outsideFd = open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (outsideFd < 0)
		fail("cannot create %s: %s; %s is unchanged", quoted(newPath.c_str()).c_str(), strerror(errno),
		     quoted(path.c_str()).c_str());
	outsidePath = path;
	outsidePending = true;
	static bool registered = false;
	if (!registered)
		atexit(removePending);
	registered = true;
	if ((chown && fchown(outsideFd, status.st_uid, status.st_gid) != 0) || fchmod(outsideFd, mode) != 0)
		fail("cannot set the owner and mode of %s: %s; %s is unchanged", quoted(newPath.c_str()).c_str(),
		     strerror(errno), quoted(path.c_str()).c_str());
}

void finishOutside(const std::string &bytes)
{
	std::string newPath = outsidePath + ".new";
	size_t done = 0;
	while (done < bytes.size()) {
		ssize_t n = write(outsideFd, bytes.data() + done, bytes.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			fail("cannot write %s: %s; %s is unchanged", quoted(newPath.c_str()).c_str(),
			     n < 0 ? strerror(errno) : "short write", quoted(outsidePath.c_str()).c_str());
		done += (size_t)n;
	}
	struct stat status;
	errno = 0;
	if (fsync(outsideFd) != 0 || fstat(outsideFd, &status) != 0 || (size_t)status.st_size != bytes.size() ||
	    close(outsideFd) != 0)
		fail("cannot write %s: %s; %s is unchanged", quoted(newPath.c_str()).c_str(),
		     errno != 0 ? strerror(errno) : "short write", quoted(outsidePath.c_str()).c_str());
	outsideFd = -1;
	regainRoot();
	if (rename(newPath.c_str(), outsidePath.c_str()) != 0)
		fail("cannot rename %s to %s: %s; it is unchanged", quoted(newPath.c_str()).c_str(),
		     quoted(outsidePath.c_str()).c_str(), strerror(errno));
	outsidePending = false;
	syncDirectory(directoryOf(outsidePath).c_str());
}
