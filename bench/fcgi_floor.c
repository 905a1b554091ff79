/* The floor of the responder's figures: a FastCGI responder on the same
 * library as fennor-fcgi (libfcgi), with as many pre-forked workers on one
 * unix socket, that answers every request with the bytes of one file, read
 * into memory at start (the small page's response, header block included).
 *
 *   fcgi_floor SOCKET WORKERS FILE
 *
 * SIGTERM or SIGINT ends the workers and then the supervisor. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcgiapp.h>

static char page[1 << 20];
static int pageSize;

static void serve(int listenFd)
{
	FCGX_Request request;
	if (FCGX_InitRequest(&request, listenFd, 0) != 0)
		_exit(1);
	while (FCGX_Accept_r(&request) >= 0) {
		FCGX_PutStr(page, pageSize, request.out);
		FCGX_Finish_r(&request);
	}
	_exit(0);
}

int main(int argc, char **argv)
{
	if (argc != 4 || atoi(argv[2]) < 1) {
		fputs("usage: fcgi_floor SOCKET WORKERS FILE\n", stderr);
		return 2;
	}
	FILE *file = fopen(argv[3], "rb");
	if (file == NULL) {
		perror(argv[3]);
		return 1;
	}
	pageSize = (int)fread(page, 1, sizeof page, file);
	fclose(file);
	unlink(argv[1]);
	if (FCGX_Init() != 0)
		return 1;
	int listenFd = FCGX_OpenSocket(argv[1], 128);
	if (listenFd < 0) {
		perror(argv[1]);
		return 1;
	}
	chmod(argv[1], 0660);
	int workers = atoi(argv[2]);
	pid_t *pids = calloc((size_t)workers, sizeof *pids);
	sigset_t stop;
	sigemptyset(&stop);
	sigaddset(&stop, SIGTERM);
	sigaddset(&stop, SIGINT);
	sigprocmask(SIG_BLOCK, &stop, NULL);
	for (int i = 0; i < workers; i++) {
		pids[i] = fork();
		if (pids[i] == 0) {
			sigprocmask(SIG_UNBLOCK, &stop, NULL);
			serve(listenFd);
		}
	}
	int signal;
	sigwait(&stop, &signal);
	for (int i = 0; i < workers; i++)
		if (pids[i] > 0)
			kill(pids[i], SIGKILL);
	while (wait(NULL) > 0)
		;
	unlink(argv[1]);
	return 0;
}
