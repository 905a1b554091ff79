#include "site.h"

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include "oracle.h"

namespace fs = std::filesystem;

// The whole of a file, empty when it cannot be read.
static std::string readFile(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

const char TEST_TOKEN[] = "FennorTestToken!";
// Goes into the default settings as client_token_sha256, so it has to change together with
// TEST_TOKEN.
const char TEST_TOKEN_DIGEST[] = "3c05d70cbec6a8e2c7b2d2bad29e639ae17e234719840fff5398225281e80b11";

bool isWindows()
{
	const char *target = getenv("FENNOR_TARGET");
	return target != nullptr && std::string(target) == "windows";
}

bool isFcgi()
{
	const char *target = getenv("FENNOR_TARGET");
	return target != nullptr && std::string(target) == "fcgi";
}

const char FCGI_SKIP_REASON[] = "the FastCGI responder serves every request in a worker of its own; "
				"this case acts on the process of one request";

std::string installedName()
{
	return isWindows() ? "fennor.exe" : isFcgi() ? "fennor-fcgi" : "fennor";
}

// Joins the words with plus signs and escapes other bytes as two hex digits, so a plus inside a
// word stays distinct from a separator: "a+b" and "c" give a%2Bb+c.
std::string queryOf(const std::vector<std::string> &words)
{
	static const char HEX[] = "0123456789ABCDEF";
	std::string query;
	for (size_t i = 0; i < words.size(); i++) {
		if (i > 0)
			query += '+';
		// unsigned char keeps the value in 0 to 255, as isalnum and the two HEX indexes need.
		for (unsigned char c : words[i]) {
			if (isalnum(c) || strchr("/._-~", c) != nullptr) {
				query += (char)c;
			} else {
				query += '%';
				query += HEX[c >> 4];
				query += HEX[c & 15];
			}
		}
	}
	return query;
}

// Turns line feeds into CR LF for the Windows target. Text that already has CR LF would get a
// second CR, so apply it once.
std::string nl(const std::string &text)
{
	if (!isWindows())
		return text;
	std::string out;
	for (char c : text) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

std::string textHeader()
{
	return nl(oracle::TEXT_HEADER);
}

std::string htmlHeader()
{
	return nl(oracle::HTML_HEADER);
}

std::string textError(const std::string &message)
{
	return textHeader() + nl(oracle::textError(message));
}

std::string htmlError(const std::string &message)
{
	// Unlike textError and errorPage, this puts no separate header before the oracle's text.
	return nl(oracle::htmlError(message));
}

std::string errorPage(const std::string &message)
{
	return htmlHeader() + nl(oracle::errorPage(message));
}

std::string okAnswer()
{
	return textHeader() + nl("ok\n");
}

std::string Site::defaultSettings()
{
	return std::string("# test installation\ndata_dir=data/\nclient_token_sha256=") + TEST_TOKEN_DIGEST + "\n";
}

Site::Site(const std::string &settings)
{
	const char *tmp = getenv("TMPDIR");
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fennor-test-XXXXXX";
	// mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (mkdtemp(name.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	root = name.data();

	std::string source = programUnderTest();
	if (source.empty() || !fs::exists(source))
		throw std::runtime_error("--exe does not name a built executable: " + source);
	exe = installedName();
	install(source, exe);
	write("fennor.conf", settings);
	fs::create_directory(path("data"));
	if (!isFcgi())
		return;

	// The responder listens in a folder of its own, so that the root holds
	// the installation only. Four workers: a case may hold a request
	// open while others are answered.
	std::string socketPattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fennor-socket-XXXXXX";
	std::vector<char> socketName(socketPattern.begin(), socketPattern.end());
	socketName.push_back('\0');
	if (mkdtemp(socketName.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	socketDir = socketName.data();
	Command serve;
	serve.exe = path(exe);
	serve.args = { "--listen", socketDir + "/socket", "--workers", "4" };
	serve.dir = root;
	server = ::start(serve);
	// Waits up to about five seconds for the socket to appear, since start returns before the
	// responder is listening.
	for (int i = 0; i < 5000 && !fs::exists(socketDir + "/socket"); i++)
		usleep(1000);
	if (!fs::exists(socketDir + "/socket"))
		throw std::runtime_error("fennor-fcgi did not start listening");
}

Site::~Site()
{
	if (server.pid > 0) {
		kill(server.pid, SIGTERM);
		Result stopped = server.finish();
		// Its log holds the refusals' lines of the requests, and nothing
		// else.
		std::istringstream lines(stopped.err);
		std::string line;
		bool other = false;
		while (std::getline(lines, line))
			other = other || line.rfind("fennor: refused ", 0) != 0;
		if (stopped.status != 0 || other)
			ADD_FAILURE() << "fennor-fcgi ended with status " << stopped.status << ": " << stopped.err;
	}
	std::error_code ignored;
	if (!socketDir.empty())
		fs::remove_all(socketDir, ignored);
	fs::remove_all(root, ignored);
}

std::string Site::path(const std::string &relative) const
{
	return root + "/" + relative;
}

void Site::write(const std::string &relative, const std::string &bytes) const
{
	std::ofstream file(path(relative), std::ios::binary | std::ios::trunc);
	file << bytes;
	if (!file)
		throw std::runtime_error("cannot write " + relative);
}

std::string Site::read(const std::string &relative) const
{
	std::ifstream file(path(relative), std::ios::binary);
	// A missing file gives this marker instead of an exception, so a comparison can tell it from
	// an empty file.
	if (!file)
		return "<missing>";
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

bool Site::exists(const std::string &relative) const
{
	return fs::exists(path(relative));
}

std::vector<std::string> Site::list(const std::string &relative) const
{
	std::vector<std::string> names;
	for (const auto &entry : fs::directory_iterator(path(relative)))
		names.push_back(entry.path().filename().string());
	// Directory iteration has no fixed order; sorting lets tests compare the list directly.
	std::sort(names.begin(), names.end());
	return names;
}

void Site::remove(const std::string &relative) const
{
	fs::remove(path(relative));
}

void Site::install(const std::string &source, const std::string &name) const
{
	installExe(source, path(name));
}

// Builds the call without starting it. An empty how.exe means the site's own program; another name
// is looked up in the site root and is run directly, even for the FastCGI target.
Command Site::command(const std::vector<std::string> &args, const std::string &input, const Launch &how) const
{
	Command c;
	c.exe = path(how.exe.empty() ? exe : how.exe);
	c.args = args;
	c.input = input;
	c.dir = root;
	c.env = how.env;
	c.fileSizeLimit = how.fileSizeLimit;
	c.closedInputOutput = how.closedInputOutput;
	if (isFcgi() && how.exe.empty()) {
		// One FastCGI request to the site's responder: the words as the
		// query, the input as the body. The bridge sends its environment
		// as the request's parameters.
		c.exe = "cgi-fcgi";
		c.args = { "-bind", "-connect", socketDir + "/socket" };
		// An empty word would give the same empty query as no words at all.
		if (args.size() == 1 && args[0].empty())
			throw std::runtime_error("one empty word has no query that carries it");
		// A QUERY_STRING set by the test survives only when no words are given.
		if (!args.empty() || c.env.count("QUERY_STRING") == 0)
			c.env["QUERY_STRING"] = queryOf(args);
		// These two replace values from how.env, so they agree with the input that is sent.
		c.env["CONTENT_LENGTH"] = std::to_string(input.size());
		c.env["REQUEST_METHOD"] = input.empty() ? "GET" : "POST";
	}
	return c;
}

Result Site::run(const std::vector<std::string> &args, const std::string &input, const Launch &how) const
{
	Result result = ::run(command(args, input, how));
	if (isFcgi() && how.exe.empty()) {
		// A refusal's line is written before its response is sent.
		std::string log = readFile(server.errPath);
		if (log.size() > logSeen) {
			result.err += log.substr(logSeen);
			logSeen = log.size();
		}
	}
	return result;
}

Running Site::start(const std::vector<std::string> &args, const std::string &input, const Launch &how) const
{
	return ::start(command(args, input, how));
}

std::vector<Result> Site::runAtOnce(const std::vector<std::string> &args, const std::vector<std::string> &inputs) const
{
	std::vector<Command> commands;
	std::vector<Running> running;
	for (const std::string &input : inputs) {
		commands.push_back(command(args, input, Launch()));
		running.push_back(::start(commands.back()));
	}
	std::vector<Result> results;
	for (size_t k = 0; k < running.size(); k++) {
		Result result = running[k].finish();
		// As run() does, one that wine could not set up is run again
		// (alone now, which the parallel runs' checks allow).
		if (notSetUpByWine(commands[k], result)) {
			wineRestarts++;
			result = run(args, inputs[k]);
		}
		results.push_back(result);
	}
	return results;
}

std::string refusalLine(const std::string &kind, const std::string *dir, const std::string &message,
			const std::string &client)
{
	std::string line = "fennor: refused " + kind;
	if (dir != nullptr)
		line += " for \"" + *dir + "\"";
	line += ": " + message;
	if (!client.empty())
		line += " (client " + client + ")";
	return line + "\n";
}

std::string refusalLine(const std::string &kind, const std::string &dir, const std::string &message,
			const std::string &client)
{
	return refusalLine(kind, &dir, message, client);
}

void expectLog(const std::string &err, const std::string &line, const std::string &label)
{
	if (!isWindows()) {
		EXPECT_EQ(err, line) << label;
		return;
	}
	if (line.empty())
		EXPECT_EQ(err.find("fennor: "), std::string::npos) << label << ": " << err;
	else
		EXPECT_NE(err.find(nl(line)), std::string::npos) << label << ": " << err;
}

bool haveTool()
{
	return !toolUnderTest().empty() && fs::exists(toolUnderTest());
}

std::string toolCheck(const Site &site)
{
	// Without a tool the result is empty, the same as a check that prints nothing; haveTool tells
	// the two apart.
	if (!haveTool())
		return "";
	// Installed on first use, so later checks of the same site reuse the copy.
	if (!site.exists("fennor-tool"))
		site.install(toolUnderTest(), "fennor-tool");
	Launch how;
	how.exe = "fennor-tool";
	return site.run({ "check", "data/" }, "", how).out;
}

// Describes a launch of fennor-dynamic with the fault library loaded before others. The caller
// must have installed that name in the site.
Launch interposed(const std::map<std::string, std::string> &env)
{
	const char *asan = getenv("ASAN_OPTIONS");
	Launch how;
	how.exe = "fennor-dynamic";
	how.env = env;
	// Set after env is copied, so LD_PRELOAD and ASAN_OPTIONS entries passed by the caller are
	// replaced.
	how.env["LD_PRELOAD"] = faultInterposer();
	// The interposer comes before the sanitizer's runtime in the link order.
	how.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
	return how;
}
