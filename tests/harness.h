// Black-box harness: runs the built executable (natively, or under wine for
// the Windows build) in a temporary installation folder holding a copy of the
// executable, its fennor.conf and a data directory "data/".
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The client token the default settings accept, and its SHA-256 in hex.
extern const char TEST_TOKEN[];
extern const char TEST_TOKEN_DIGEST[];

// Which deliverable runs: set by CTest through FENNOR_EXE and FENNOR_TARGET.
bool isWindows();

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

struct Result {
	std::string out; // standard output, byte for byte
	std::string err; // standard error
	int status;      // exit status, or -1 when the process did not exit
};

// A process started in the background.
struct Running {
	pid_t pid = -1;
	int outFd = -1;
	std::string errPath;
	std::string inputPath;
	Result finish(); // reads the rest of the output and waits
	bool exited();   // true once the process has ended (does not reap)
};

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
	std::string read(const std::string &relative) const;
	bool exists(const std::string &relative) const;
	std::vector<std::string> list(const std::string &relative) const;
	void remove(const std::string &relative) const;

	// Runs the program with these query words and standard input; env holds
	// "NAME=value" entries added to the program's environment.
	Result run(const std::vector<std::string> &args, const std::string &input = "",
		   const std::vector<std::string> &env = {}) const;
	Running start(const std::vector<std::string> &args, const std::string &input = "",
		      const std::vector<std::string> &env = {}) const;

	std::string root;

private:
	std::string exe;
};
