// The supervisor forks the workers, which inherit the listening socket and
// each accept from it; it waits for them, fills the place of one that ends,
// replaces them on a hangup and ends them on a stop.
#include "workers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

enum { BACKLOG = 1024 };

// The unix socket file openListener made: its path, and the device and
// inode it had when it was bound (empty path: none, or a TCP socket).
static std::string socketPath;
static dev_t socketDevice;
static ino_t socketInode;
// The listening socket openListener made, unix or TCP (-1: none, the socket
// was handed over).
static int madeListener = -1;

// Parses "A.B.C.D:PORT" into address; 0 when text has another form.
static int parseInet(const std::string &text, sockaddr_in &address)
{
	size_t colon = text.rfind(':');
	if (colon == std::string::npos || colon + 1 == text.size())
		return 0;
	std::string host = text.substr(0, colon), port = text.substr(colon + 1);
	if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5)
		return 0;
	memset(&address, 0, sizeof address);
	address.sin_family = AF_INET;
	address.sin_port = htons((unsigned short)atoi(port.c_str()));
	return atoi(port.c_str()) <= 65535 && inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

// 1 when a process accepts connections on the unix socket at path.
static int isListening(const sockaddr_un &address)
{
	int probe = socket(AF_UNIX, SOCK_STREAM, 0);
	if (probe < 0)
		return 0;
	int answered = connect(probe, (const sockaddr *)&address, sizeof address) == 0;
	close(probe);
	return answered;
}

int openListener(const std::string &text, unsigned mode)
{
	sockaddr_in inet;
	int fd;
	if (parseInet(text, inet)) {
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		int on = 1;
		if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
		    bind(fd, (const sockaddr *)&inet, sizeof inet) != 0) {
			fprintf(stderr, "fennor-fcgi: cannot listen on %s: %s\n", text.c_str(), strerror(errno));
			return -1;
		}
	} else {
		sockaddr_un unix_;
		memset(&unix_, 0, sizeof unix_);
		unix_.sun_family = AF_UNIX;
		if (text.empty() || text.size() >= sizeof unix_.sun_path) {
			fprintf(stderr, "fennor-fcgi: not a socket address: %s\n", text.c_str());
			return -1;
		}
		memcpy(unix_.sun_path, text.c_str(), text.size());
		struct stat existing;
		if (lstat(text.c_str(), &existing) == 0) {
			if (!S_ISSOCK(existing.st_mode) || isListening(unix_)) {
				fprintf(stderr, "fennor-fcgi: %s exists and is in use\n", text.c_str());
				return -1;
			}
			unlink(text.c_str());
		}
		// Bound and listening under a temporary name first, the socket
		// takes its name only when it takes connections, and it never
		// exists with more permissions than mode.
		std::string temporary = text + ".new" + std::to_string(getpid());
		if (temporary.size() >= sizeof unix_.sun_path) {
			fprintf(stderr, "fennor-fcgi: not a socket address: %s\n", text.c_str());
			return -1;
		}
		memset(unix_.sun_path, 0, sizeof unix_.sun_path);
		memcpy(unix_.sun_path, temporary.c_str(), temporary.size());
		unlink(temporary.c_str());
		fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		mode_t before = umask(0777 & ~mode);
		int bound = fd >= 0 && bind(fd, (const sockaddr *)&unix_, sizeof unix_) == 0;
		umask(before);
		struct stat made;
		if (!bound || chmod(temporary.c_str(), mode) != 0 || lstat(temporary.c_str(), &made) != 0 ||
		    listen(fd, BACKLOG) != 0 || rename(temporary.c_str(), text.c_str()) != 0) {
			fprintf(stderr, "fennor-fcgi: cannot listen on %s: %s\n", text.c_str(), strerror(errno));
			unlink(temporary.c_str());
			return -1;
		}
		socketPath = text;
		socketDevice = made.st_dev;
		socketInode = made.st_ino;
		madeListener = fd;
		return fd;
	}
	if (listen(fd, BACKLOG) != 0) {
		fprintf(stderr, "fennor-fcgi: cannot listen on %s: %s\n", text.c_str(), strerror(errno));
		return -1;
	}
	madeListener = fd;
	return fd;
}

// 1 while the path of the unix socket still names the file openListener
// made (a successor may have put its own socket there since).
static int socketStillOurs(void)
{
	struct stat now;
	return lstat(socketPath.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == socketDevice &&
	       now.st_ino == socketInode;
}

void removeListener(void)
{
	// Between the check and the removal a successor could still take the
	// path; the window is one system call wide.
	if (!socketPath.empty() && socketStillOurs())
		unlink(socketPath.c_str());
}

// The first pause after a failed fork, and the longest: each failure in a
// row doubles it. A worker that ended of itself waits FAILED_WORKER_PAUSE
// before its place is filled again. The supervisor looks at its socket file
// every CHECK_INTERVAL. Between two lines about workers that ended unasked
// there are at least LOG_PAUSE. All in milliseconds.
static const long long FIRST_PAUSE = 100, LONGEST_PAUSE = 5000, FAILED_WORKER_PAUSE = 1000, CHECK_INTERVAL = 1000,
		       LOG_PAUSE = 60000;

// A place for one worker: its process id (0 while free), the hangup count
// it was started under, and when it may be filled again.
struct Place {
	pid_t pid;
	unsigned generation;
	long long notBefore;
};

// A worker told to end after its current request, and when it is killed.
struct Retiring {
	pid_t pid;
	long long killAt;
};

static std::vector<Place> places;
static std::vector<Retiring> retiring;
static int listener = -1;
static pid_t supervisor;
// The signal mask a worker starts with: the stop signals blocked (the
// worker unblocks them while it waits for a request), the others not.
static sigset_t workerMask;

// The monotonic clock in milliseconds.
static long long now(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Forks one worker; returns its process id, or -1 with errno. The worker
// ends with the supervisor, whatever way the supervisor ends, and never
// returns here.
static pid_t startWorker(void (*serve)(int))
{
	pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != supervisor)
			_exit(0);
		signal(SIGHUP, SIG_IGN);
		sigprocmask(SIG_SETMASK, &workerMask, NULL);
		serve(listener);
		_exit(0);
	}
	return pid;
}

// The workers that ended unasked since the last line about one, left out
// of the log.
static unsigned long endsLeftOut;

// Logs how a worker that nobody asked to end ended, at most one line a
// LOG_PAUSE with the count of those left out, so that workers that end one
// after another do not fill the log.
static void logWorkerEnd(pid_t pid, int status, long long time)
{
	static long long lastLine = -LOG_PAUSE;
	if (time - lastLine < LOG_PAUSE) {
		endsLeftOut++;
		return;
	}
	char more[64] = "";
	if (endsLeftOut > 0)
		snprintf(more, sizeof more, " (%lu more ended since the last line)", endsLeftOut);
	if (WIFSIGNALED(status))
		fprintf(stderr, "fennor-fcgi: worker %d ended by signal %d; starting another%s\n", (int)pid,
			WTERMSIG(status), more);
	else
		fprintf(stderr, "fennor-fcgi: worker %d ended with status %d; starting another%s\n", (int)pid,
			WEXITSTATUS(status), more);
	lastLine = time;
	endsLeftOut = 0;
}

// Sends sig to every worker, in a place or retiring.
static void signalWorkers(int sig)
{
	for (const Place &place : places)
		if (place.pid > 0)
			kill(place.pid, sig);
	for (const Retiring &worker : retiring)
		kill(worker.pid, sig);
}

static size_t livingWorkers(void)
{
	size_t living = retiring.size();
	for (const Place &place : places)
		living += place.pid > 0;
	return living;
}

// Forgets the worker pid, in its place or among the retiring; returns its
// place, or NULL when it had none.
static Place *forget(pid_t pid)
{
	for (size_t i = 0; i < retiring.size(); i++)
		if (retiring[i].pid == pid) {
			retiring.erase(retiring.begin() + (long)i);
			return NULL;
		}
	for (Place &place : places)
		if (place.pid == pid) {
			place.pid = 0;
			return &place;
		}
	return NULL;
}

// The stop: asked for, or forced by a fault (then the exit status is not
// 0). Every worker is told to end after its current request (the signal
// wakes one that waits for a connection); a socket this instance made is
// shut, one handed over is left listening for the next instance on it.
static int stopping, exitStatus;
static long long stopAt;

static void beginStop(int status, long long stopTime)
{
	stopping = 1;
	exitStatus = status;
	stopAt = now() + stopTime;
	signalWorkers(SIGTERM);
	if (listener == madeListener)
		shutdown(listener, SHUT_RDWR);
}

// 1 when place waits for a worker: it is free, or (while no other worker
// is being replaced) its worker was started before the last hangup.
static int waitsForWorker(const Place &place, unsigned generation)
{
	return place.pid == 0 || (place.generation != generation && retiring.empty());
}

// Fills the places that wait for a worker and whose pause is over; a
// worker that is replaced gets its successor before it is told to end. A
// fork that fails makes every place wait a pause that grows with each
// failure in a row.
static void fillPlaces(long long time, unsigned generation, long long stopTime, void (*serve)(int))
{
	static long long pause = FIRST_PAUSE, nextFork;
	static int failedForks;
	for (size_t i = 0; i < places.size() && time >= nextFork; i++) {
		Place &place = places[i];
		if (!waitsForWorker(place, generation) || time < place.notBefore)
			continue;
		pid_t pid = startWorker(serve);
		if (pid < 0) {
			fprintf(stderr, "fennor-fcgi: cannot start a worker: %s; trying again in %.1f s\n", strerror(errno),
				pause / 1000.0);
			failedForks++;
			nextFork = time + pause;
			pause = pause * 2 < LONGEST_PAUSE ? pause * 2 : LONGEST_PAUSE;
			break;
		}
		if (failedForks > 0)
			fprintf(stderr, "fennor-fcgi: workers start again after %d failed starts\n", failedForks);
		failedForks = 0;
		pause = FIRST_PAUSE;
		if (place.pid > 0) {
			kill(place.pid, SIGTERM);
			retiring.push_back(Retiring{ place.pid, time + stopTime });
		}
		place.pid = pid;
		place.generation = generation;
	}
	for (Place &place : places)
		if (waitsForWorker(place, generation) && place.notBefore < nextFork)
			place.notBefore = nextFork;
}

int superviseWorkers(int count, int listenFd, int stopSeconds, void (*serve)(int))
{
	listener = listenFd;
	supervisor = getpid();
	places.assign((size_t)count, Place{ 0, 0, 0 });
	const long long stopTime = (long long)stopSeconds * 1000;

	// The supervisor takes its signals with sigtimedwait, so they stay
	// blocked: none interrupts it while it changes its lists of workers.
	// SIGCHLD is set to its default, as a parent that ignored it would
	// leave no ended worker to wait for.
	signal(SIGCHLD, SIG_DFL);
	sigset_t handled;
	sigemptyset(&handled);
	for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGCHLD })
		sigaddset(&handled, sig);
	sigprocmask(SIG_BLOCK, &handled, &workerMask);
	sigdelset(&workerMask, SIGHUP);
	sigdelset(&workerMask, SIGCHLD);
	sigaddset(&workerMask, SIGTERM);
	sigaddset(&workerMask, SIGINT);

	unsigned generation = 0;
	int replacing = 0;
	long long nextCheck = now() + CHECK_INTERVAL;
	for (;;) {
		long long time = now();
		int ended;
		for (pid_t pid; (pid = waitpid(-1, &ended, WNOHANG)) > 0;) {
			Place *place = forget(pid);
			if (place == NULL || stopping)
				continue;
			logWorkerEnd(pid, ended, time);
			// A worker that cannot stay up (a failure, its socket
			// shut) is not started again faster than once a second
			// in each place; one that was killed is, at once.
			if (WIFEXITED(ended))
				place->notBefore = time + FAILED_WORKER_PAUSE;
		}

		long long wake;
		if (stopping) {
			if (livingWorkers() == 0)
				break;
			if (time >= stopAt) {
				fprintf(stderr, "fennor-fcgi: %d s after the stop, workers still busy: %d; ending them\n",
					stopSeconds, (int)livingWorkers());
				signalWorkers(SIGKILL);
				for (pid_t pid; livingWorkers() > 0 && (pid = waitpid(-1, &ended, 0)) > 0;)
					forget(pid);
				break;
			}
			wake = stopAt;
		} else {
			if (!socketPath.empty() && time >= nextCheck) {
				nextCheck = time + CHECK_INTERVAL;
				if (!socketStillOurs()) {
					fprintf(stderr, "fennor-fcgi: %s is no longer this responder's socket; ending\n",
						socketPath.c_str());
					beginStop(1, stopTime);
					continue;
				}
			}
			fillPlaces(time, generation, stopTime, serve);
			int replaced = retiring.empty();
			for (const Place &place : places)
				replaced = replaced && place.pid > 0 && place.generation == generation;
			if (replacing && replaced) {
				fputs("fennor-fcgi: the workers are replaced\n", stderr);
				replacing = 0;
			}
			// The stop is sent again at each turn: one that came just
			// before the worker went into accept would leave it there.
			// While the worker serves a request the stop waits.
			for (Retiring &worker : retiring) {
				kill(worker.pid, time >= worker.killAt ? SIGKILL : SIGTERM);
				if (time >= worker.killAt)
					worker.killAt = LLONG_MAX;
			}
			// Asleep until a signal comes or the next thing to do is
			// due: a place's pause, a retiring worker's end.
			wake = nextCheck;
			for (const Place &place : places)
				if (waitsForWorker(place, generation) && place.notBefore < wake)
					wake = place.notBefore;
			for (const Retiring &worker : retiring)
				if (worker.killAt < wake)
					wake = worker.killAt;
		}
		long long wait = wake - now();
		wait = wait < 0 ? 0 : wait > CHECK_INTERVAL ? CHECK_INTERVAL : wait;
		struct timespec timeout = { (time_t)(wait / 1000), (long)(wait % 1000) * 1000000 };
		int sig = sigtimedwait(&handled, NULL, &timeout);
		if ((sig == SIGTERM || sig == SIGINT) && !stopping) {
			beginStop(0, stopTime);
		} else if (sig == SIGHUP && !stopping) {
			fputs("fennor-fcgi: hangup: replacing the workers one by one\n", stderr);
			generation++;
			replacing = 1;
		}
	}
	if (endsLeftOut > 0)
		fprintf(stderr, "fennor-fcgi: %lu more workers ended since the last line about one\n", endsLeftOut);
	return exitStatus;
}
