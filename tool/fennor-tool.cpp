// fennor-tool: the companion command line for game clients, operators and
// tests. It builds registration bodies, shows and checks the files of a data
// directory under the program's own lock, and prints the settings line of a
// client token. The record form, the table layout, the digest and the lock
// are the program's own, from its leaf and request services; the errors are
// the tool's: a bad input is one line on standard error and exit status 2,
// and nothing else is written.
//
// This file holds the command line: a command is a file of its own and a
// row of the table below, which names it, runs it and gathers its usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "arguments.h"
#include "backup.h"
#include "check.h"
#include "client.h"
#include "doctor.h"
#include "dump.h"
#include "newSite.h"
#include "output.h"
#include "remove.h"
#include "repair.h"
#include "rewrite.h"
#include "token.h"

// The first line of the usage text.
static const char USAGE_HEAD[] =
	"usage: fennor-tool COMMAND ARGUMENTS\n"
	"\n";

// What the usage text says of the command line and of every command.
static const char USAGE_TAIL[] =
	"fennor-tool --help\n"
	"    Shows this text.\n"
	"\n"
	"DATADIR, for every command that takes one, names a directory and ends\n"
	"in '/' (such as /srv/fennor/data/); anything else is refused before\n"
	"anything is made. Run by root, these commands take the owner and group\n"
	"of DATADIR (supplementary groups dropped) before they open anything in\n"
	"it, so they can do no more there than its owner can; backup makes\n"
	"FILE.new before that and renames it over FILE as root, and restore\n"
	"reads FILE before that. No command follows a link in DATADIR: a data\n"
	"file, lock file or turnstile that is a link is refused (check names\n"
	"it), and a stale NAME.new is removed and made afresh. Like the\n"
	"program, the commands that take the lock create the lock file\n"
	"DATADIR" "Fennor.lockfile when it is missing; they pass the turnstile\n"
	"DATADIR" "Fennor.lockgate in front of it, which only the program makes.\n"
	"\n"
	"A client token holds no zero byte. Exit status: 0 done, 1 findings of\n"
	"check or doctor (or damage that repair left), 2 bad arguments or input,\n"
	"a data directory that cannot be locked or read, or one that is none\n"
	"(remove, repair and backup want the lock file or a data file there\n"
	"already; backup wants FILE outside DATADIR).\n"
	"\n";

// The commands by name, each given the words after its name, in the order
// of the usage text; note, when there is one, follows the command's usage.
static const struct Command {
	const char *name;
	int (*run)(int count, char **words);
	const char *usage;
	const char *note;
} COMMANDS[] = {
	{ "body", body, BODY_USAGE, NULL },
	{ "dump", dump, DUMP_USAGE, NULL },
	{ "check", check, CHECK_USAGE, NULL },
	{ "remove", removeGames, REMOVE_USAGE, NULL },
	{ "repair", repair, REPAIR_USAGE, NULL },
	{ "backup", backup, BACKUP_USAGE, NULL },
	{ "restore", restore, RESTORE_USAGE, WHOLE_FILE_USAGE },
	{ "hash-token", hashToken, HASH_TOKEN_USAGE, NULL },
	{ "token", token, TOKEN_USAGE, NULL },
	{ "doctor", doctor, DOCTOR_USAGE, NULL },
	{ "new-site", newSite, NEW_SITE_USAGE, NULL },
};

// The usage text: the line that names the form, every command's usage in
// the table's order, what holds for all of them, and dump's JSON last.
static std::string usage(void)
{
	std::string text = USAGE_HEAD;
	for (const Command &c : COMMANDS) {
		text += c.usage;
		if (c.note != NULL)
			text += c.note;
	}
	return text + USAGE_TAIL + DUMP_JSON_USAGE;
}

// Stores the arguments for the library and runs one command.
int main(int count, char **vector)
{
	argc = count;
	argv = vector;
	if (count < 2) {
		fputs(usage().c_str(), stderr);
		return EXIT_BAD;
	}
	const char *command = vector[1];
	if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 || strcmp(command, "help") == 0) {
		writeOut(usage());
		return 0;
	}
	for (const Command &c : COMMANDS)
		if (strcmp(command, c.name) == 0)
			return c.run(count - 2, vector + 2);
	fail("unknown command %s (see fennor-tool --help)", quoted(command).c_str());
}
