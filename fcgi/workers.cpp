// The supervisor forks the workers, which inherit the listening socket and
// each accept from it; it only waits for them.
#include "workers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

enum { BACKLOG = 1024 };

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
		if (!bound || chmod(temporary.c_str(), mode) != 0 || listen(fd, BACKLOG) != 0 ||
		    rename(temporary.c_str(), text.c_str()) != 0) {
			fprintf(stderr, "fennor-fcgi: cannot listen on %s: %s\n", text.c_str(), strerror(errno));
			unlink(temporary.c_str());
			return -1;
		}
		return fd;
	}
	if (listen(fd, BACKLOG) != 0) {
		fprintf(stderr, "fennor-fcgi: cannot listen on %s: %s\n", text.c_str(), strerror(errno));
		return -1;
	}
	return fd;
}

void removeListener(const std::string &text)
{
	sockaddr_in inet;
	if (!parseInet(text, inet))
		unlink(text.c_str());
}

// The workers' process ids (0 for a free place), the socket, and whether a
// stop was asked for; the signal handler reads and writes them.
static std::vector<pid_t> workers;
static int listener = -1;
static volatile sig_atomic_t stopping;

// Passes the stop to the workers and shuts the socket, which wakes every
// worker that waits in accept.
static void stopWorkers(int)
{
	stopping = 1;
	for (pid_t pid : workers)
		if (pid > 0)
			kill(pid, SIGTERM);
	shutdown(listener, SHUT_RDWR);
}

// Forks one worker at place; the worker never returns here.
static void startWorker(size_t place, void (*serve)(int))
{
	pid_t pid = fork();
	if (pid == 0) {
		serve(listener);
		_exit(0);
	}
	if (pid < 0)
		fprintf(stderr, "fennor-fcgi: cannot start a worker: %s\n", strerror(errno));
	workers[place] = pid > 0 ? pid : 0;
}

int superviseWorkers(int count, int listenFd, void (*serve)(int))
{
	listener = listenFd;
	workers.assign((size_t)count, 0);
	// The handler is in place before the first worker exists; workers
	// start with the default actions and set their own.
	struct sigaction action;
	memset(&action, 0, sizeof action);
	action.sa_handler = stopWorkers;
	sigemptyset(&action.sa_mask);
	sigaction(SIGTERM, &action, NULL);
	sigaction(SIGINT, &action, NULL);

	// The stop signals are blocked whenever a worker is forked, so that a
	// worker starts with them blocked and the handler never runs while
	// the list of workers changes.
	sigset_t stopSignals, before;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGTERM);
	sigaddset(&stopSignals, SIGINT);
	sigprocmask(SIG_BLOCK, &stopSignals, &before);
	sigdelset(&before, SIGTERM);
	sigdelset(&before, SIGINT);
	for (size_t place = 0; place < workers.size(); place++)
		startWorker(place, serve);
	sigprocmask(SIG_SETMASK, &before, NULL);

	int living = 0;
	for (pid_t pid : workers)
		living += pid > 0;
	while (living > 0) {
		int status;
		pid_t pid = waitpid(-1, &status, 0);
		if (pid < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		sigprocmask(SIG_BLOCK, &stopSignals, &before);
		for (size_t place = 0; place < workers.size(); place++) {
			if (workers[place] != pid)
				continue;
			workers[place] = 0;
			living--;
			if (stopping)
				break;
			if (WIFSIGNALED(status))
				fprintf(stderr, "fennor-fcgi: worker %d ended by signal %d; starting another\n", (int)pid,
					WTERMSIG(status));
			else
				fprintf(stderr, "fennor-fcgi: worker %d ended with status %d; starting another\n",
					(int)pid, WEXITSTATUS(status));
			startWorker(place, serve);
			living += workers[place] > 0;
		}
		sigprocmask(SIG_SETMASK, &before, NULL);
		// A worker that cannot stay up is not restarted faster than once
		// a second for each place.
		if (!stopping && WIFEXITED(status) && WEXITSTATUS(status) != 0)
			sleep(1);
	}
	return 0;
}
