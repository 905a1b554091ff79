/* Times short processes: runs the commands of a list file in rounds, one run
 * of each command per round (so that drift of the machine hits them all
 * alike), each run started with posix_spawn, its standard input from a file
 * and its standard output on a file or /dev/null. Prints for each command,
 * tab-separated: label, median, lowest and 90th-percentile wall time in
 * microseconds, from the spawn until the process is reaped.
 *
 *   runner ROUNDS LISTFILE
 *
 * With --peak it runs one command, given by the same fields as a list line,
 * stops it by ptrace at its exit, while its memory is still mapped, and
 * prints its peak resident set (VmHWM, KiB) and then, at that moment, the
 * resident KiB of each of its mappings with any:
 *
 *   runner --peak STDIN STDOUT PROGRAM ARGUMENTS...
 *
 * A line of LISTFILE holds, separated by tabs: a label, the standard input
 * (a file, or - for /dev/null), the standard output (likewise), then the
 * program's path and its arguments. Lines starting with # are skipped. A run
 * that does not exit with status 0 ends the runner. Relies on POSIX
 * posix_spawn and waitpid, and for --peak on Linux's ptrace exit event and
 * /proc. (The ru_maxrss of wait4 will not do for memory: a child started by
 * fork carries its parent's resident pages into it, and one started by vfork,
 * as posix_spawn does, its parent's whole resident set.) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { MAX_COMMANDS = 64, MAX_ARGS = 32 };

struct command {
	char *label;
	char *argv[MAX_ARGS + 1];
	posix_spawn_file_actions_t actions;
	double *times;
};

static struct command commands[MAX_COMMANDS];
static int commandCount;

/* "-" stands for /dev/null. */
static const char *pathOf(const char *field)
{
	return strcmp(field, "-") == 0 ? "/dev/null" : field;
}

/* Splits one line of the list into a command; 0 when the line holds none. */
static int parseLine(char *line, struct command *command)
{
	line[strcspn(line, "\n")] = '\0';
	if (line[0] == '\0' || line[0] == '#')
		return 0;
	char *fields[MAX_ARGS + 3];
	int count = 0;
	for (char *field = strtok(line, "\t"); field != NULL && count < MAX_ARGS + 3; field = strtok(NULL, "\t"))
		fields[count++] = strdup(field);
	if (count < 4) {
		fprintf(stderr, "runner: a line needs a label, stdin, stdout and a program\n");
		exit(2);
	}
	command->label = fields[0];
	posix_spawn_file_actions_init(&command->actions);
	posix_spawn_file_actions_addopen(&command->actions, 0, pathOf(fields[1]), O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&command->actions, 1, pathOf(fields[2]), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	for (int i = 3; i < count; i++)
		command->argv[i - 3] = fields[i];
	command->argv[count - 3] = NULL;
	return 1;
}

/* Runs the command once and returns its wall time in microseconds. */
static double runOnce(struct command *command)
{
	struct timespec start, end;
	clock_gettime(CLOCK_MONOTONIC, &start);
	pid_t pid;
	int status;
	if (posix_spawn(&pid, command->argv[0], &command->actions, NULL, command->argv, environ) != 0 ||
	    waitpid(pid, &status, 0) != pid) {
		fprintf(stderr, "runner: cannot run %s\n", command->label);
		exit(1);
	}
	clock_gettime(CLOCK_MONOTONIC, &end);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "runner: %s failed (status %d)\n", command->label, status);
		exit(1);
	}
	return (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
}

static int compareDoubles(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;
	return x < y ? -1 : x > y;
}

/* Prints the "Name: value" line of /proc/PID/status for name. */
static void printStatusField(pid_t pid, const char *name)
{
	char path[64], line[256];
	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	FILE *file = fopen(path, "r");
	size_t length = strlen(name);
	while (file != NULL && fgets(line, sizeof line, file) != NULL)
		if (strncmp(line, name, length) == 0 && line[length] == ':') {
			long kib = atol(line + length + 1);
			printf("%s %ld\n", name, kib);
		}
	if (file != NULL)
		fclose(file);
}

/* Prints the resident KiB of each mapping of PID that has any, from
 * /proc/PID/smaps: permissions, the mapped name or "(anonymous)", KiB. */
static void printMappings(pid_t pid)
{
	char path[64], line[512], mapping[512] = "";
	snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
	FILE *file = fopen(path, "r");
	while (file != NULL && fgets(line, sizeof line, file) != NULL) {
		char perms[8], name[400] = "";
		if (sscanf(line, "%*x-%*x %7s %*s %*s %*s %399s", perms, name) >= 1 && strchr(line, '-') < strchr(line, ' ')) {
			const char *base = strrchr(name, '/');
			snprintf(mapping, sizeof mapping, "%s %s", perms, name[0] == '\0' ? "(anonymous)" : base ? base + 1 : name);
			continue;
		}
		long kib;
		if (sscanf(line, "Rss: %ld kB", &kib) == 1 && kib > 0)
			printf("mapping %s %ld\n", mapping, kib);
	}
	if (file != NULL)
		fclose(file);
}

/* The --peak mode: runs argv[0] with its standard streams on input and
 * output, stopped by ptrace at its exit to read its memory figures. */
static int runPeak(const char *input, const char *output, char **argv)
{
	pid_t pid = fork();
	if (pid == 0) {
		int in = open(pathOf(input), O_RDONLY);
		int out = open(pathOf(output), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
			_exit(127);
		ptrace(PTRACE_TRACEME, 0, NULL, NULL);
		execv(argv[0], argv);
		_exit(127);
	}
	int status;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
		fprintf(stderr, "runner: cannot start %s\n", argv[0]);
		return 1;
	}
	ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(long)PTRACE_O_TRACEEXIT);
	ptrace(PTRACE_CONT, pid, NULL, NULL);
	for (;;) {
		if (waitpid(pid, &status, 0) != pid)
			return 1;
		if (WIFEXITED(status))
			return WEXITSTATUS(status) == 0 ? 0 : 1;
		if (WIFSIGNALED(status))
			return 1;
		int signal = WSTOPSIG(status);
		if (signal == SIGTRAP && status >> 16 == PTRACE_EVENT_EXIT) {
			printStatusField(pid, "VmHWM");
			printStatusField(pid, "RssAnon");
			printStatusField(pid, "RssFile");
			printMappings(pid);
			signal = 0;
		}
		ptrace(PTRACE_CONT, pid, NULL, (void *)(long)(signal == SIGTRAP ? 0 : signal));
	}
}

int main(int argc, char **argv)
{
	if (argc >= 5 && strcmp(argv[1], "--peak") == 0)
		return runPeak(argv[2], argv[3], argv + 4);
	if (argc != 3) {
		fprintf(stderr, "usage: runner ROUNDS LISTFILE\n");
		return 2;
	}
	int rounds = atoi(argv[1]);
	FILE *list = fopen(argv[2], "r");
	if (rounds < 1 || list == NULL) {
		fprintf(stderr, "runner: bad rounds or list file\n");
		return 2;
	}
	char line[8192];
	while (fgets(line, sizeof line, list) != NULL && commandCount < MAX_COMMANDS)
		if (parseLine(line, &commands[commandCount]))
			commands[commandCount++].times = calloc((size_t)rounds, sizeof(double));
	fclose(list);

	/* A few runs of each first, to warm the page cache. */
	for (int round = 0; round < 3; round++)
		for (int i = 0; i < commandCount; i++)
			runOnce(&commands[i]);
	int order[MAX_COMMANDS];
	for (int i = 0; i < commandCount; i++)
		order[i] = i;
	srand(1);
	for (int round = 0; round < rounds; round++) {
		for (int i = commandCount - 1; i > 0; i--) {
			int j = rand() % (i + 1), swap = order[i];
			order[i] = order[j];
			order[j] = swap;
		}
		for (int i = 0; i < commandCount; i++)
			commands[order[i]].times[round] = runOnce(&commands[order[i]]);
	}

	for (int i = 0; i < commandCount; i++) {
		struct command *command = &commands[i];
		qsort(command->times, (size_t)rounds, sizeof(double), compareDoubles);
		printf("%s\t%.1f\t%.1f\t%.1f\n", command->label, command->times[rounds / 2], command->times[0],
		       command->times[rounds * 9 / 10]);
	}
	return 0;
}
