// A test installation: a temporary folder holding a copy of the executable
// under test, its fennor.conf and a data directory "data/", and the program
// run there (natively, or under wine for the Windows build). Also the
// answers of the edition under test as they reach the web server.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// The client token the default settings accept, and its SHA-256 in hex.
extern const char TEST_TOKEN[];
extern const char TEST_TOKEN_DIGEST[];

// Which deliverable runs: set through "--target" ("posix", "windows" or
// "fcgi", the FastCGI responder with the POSIX build's expectations).
bool isWindows();
bool isFcgi();

// The reason a case that needs the CGI program's own process skips against
// the FastCGI responder.
extern const char FCGI_SKIP_REASON[];

// The name of the program's copy in a test installation.
std::string installedName();

// The query that carries words as the arguments a CGI server passes: each
// word percent-encoded, the words joined by "+".
std::string queryOf(const std::vector<std::string> &words);

// Expected output text: line feeds leave the Windows build as CR LF.
std::string nl(const std::string &text);

// The two header blocks as they reach the web server.
std::string textHeader();
std::string htmlHeader();
// A complete text-mode error response, and the HTML error lines.
std::string textError(const std::string &message);
std::string htmlError(const std::string &message);
// The five-line error page of a page request, header included.
std::string errorPage(const std::string &message);
// The complete answer "ok" of a registration or a count.
std::string okAnswer();

// The line a refusal leaves on standard error (the web server's error log):
// the request's kind ("registration", "count", "page", "best-time query" or
// "none"), the data directory as the log shows it (absent: no data directory
// was given), the fixed message, and the client's address when the line names
// one. Written out here, not taken from the program.
std::string refusalLine(const std::string &kind, const std::string *dir, const std::string &message,
			const std::string &client = "");
std::string refusalLine(const std::string &kind, const std::string &dir, const std::string &message,
			const std::string &client = "");
// Checks that err, a run's standard error, is exactly line (empty: nothing).
// Under wine the line must be there with its CR LF, whatever wine adds.
void expectLog(const std::string &err, const std::string &line, const std::string &label = "");

// How Site::run and Site::start run the program beyond its words and input.
struct Launch {
	// The executable, relative to the site's root; empty: the site's copy
	// of the deliverable under test.
	std::string exe;
	// Environment variables set for the program only.
	std::map<std::string, std::string> env;
	// RLIMIT_FSIZE for the program, with SIGXFSZ ignored; -1: none.
	long long fileSizeLimit = -1;
	// Standard input and output closed (see Command).
	bool closedInputOutput = false;
};

// A Launch of the site's "fennor-dynamic" (installed from dynamicBuild())
// with the fault interposer preloaded and these of its variables set.
Launch interposed(const std::map<std::string, std::string> &env);

class Site {
public:
	// settings: the text of fennor.conf; by default the data directory
	// "data/" and the test token.
	explicit Site(const std::string &settings = defaultSettings());
	~Site();
	Site(const Site &) = delete;
	Site &operator=(const Site &) = delete;

	static std::string defaultSettings();

	std::string path(const std::string &relative) const;
	void write(const std::string &relative, const std::string &bytes) const;
	std::string read(const std::string &relative) const; // "<missing>" when absent
	bool exists(const std::string &relative) const;
	std::vector<std::string> list(const std::string &relative) const;
	void remove(const std::string &relative) const;

	// Runs the program in the site's root with these query words and
	// standard input (see run() and start() of process.h). Against the
	// responder, the result's standard error is what the responder wrote to
	// its own log while the request was served.
	Result run(const std::vector<std::string> &args, const std::string &input = "", const Launch &how = Launch()) const;
	Running start(const std::vector<std::string> &args, const std::string &input = "", const Launch &how = Launch()) const;
	// Starts one process for each input, all at once, and waits for their
	// answers; one that wine could not set up is run again, as run() does.
	std::vector<Result> runAtOnce(const std::vector<std::string> &args, const std::vector<std::string> &inputs) const;

	// Copies a build of the program (or the tool) into the site's root
	// under name.
	void install(const std::string &source, const std::string &name) const;

	std::string root;

private:
	Command command(const std::vector<std::string> &args, const std::string &input, const Launch &how) const;
	std::string exe;
	// Against the FastCGI responder: the responder serving the site (its
	// working directory the root) and the folder of its socket.
	Running server;
	std::string socketDir;
	// How much of the responder's log run() has handed out.
	mutable size_t logSeen = 0;
};

// The companion tool's "check data/" in the site: its output ("ok" or one
// line per finding). Empty when the tool was not given.
std::string toolCheck(const Site &site);
bool haveTool();
