#include "site.h"

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "oracle.h"

namespace fs = std::filesystem;

const char TEST_TOKEN[] = "FennorTestToken!";
const char TEST_TOKEN_DIGEST[] = "3c05d70cbec6a8e2c7b2d2bad29e639ae17e234719840fff5398225281e80b11";

bool isWindows()
{
	const char *target = getenv("FENNOR_TARGET");
	return target != nullptr && std::string(target) == "windows";
}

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
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (mkdtemp(name.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	root = name.data();

	std::string source = programUnderTest();
	if (source.empty() || !fs::exists(source))
		throw std::runtime_error("--exe does not name a built executable: " + source);
	exe = isWindows() ? "fennor.exe" : "fennor";
	install(source, exe);
	write("fennor.conf", settings);
	fs::create_directory(path("data"));
}

Site::~Site()
{
	std::error_code ignored;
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

Command Site::command(const std::vector<std::string> &args, const std::string &input, const Launch &how) const
{
	Command c;
	c.exe = path(how.exe.empty() ? exe : how.exe);
	c.args = args;
	c.input = input;
	c.dir = root;
	c.env = how.env;
	c.fileSizeLimit = how.fileSizeLimit;
	return c;
}

Result Site::run(const std::vector<std::string> &args, const std::string &input, const Launch &how) const
{
	return ::run(command(args, input, how));
}

Running Site::start(const std::vector<std::string> &args, const std::string &input, const Launch &how) const
{
	return ::start(command(args, input, how));
}

std::vector<Result> Site::runAtOnce(const std::vector<std::string> &args, const std::vector<std::string> &inputs) const
{
	std::vector<Running> running;
	for (const std::string &input : inputs)
		running.push_back(start(args, input));
	std::vector<Result> results;
	for (Running &r : running)
		results.push_back(r.finish());
	return results;
}

bool haveTool()
{
	return !toolUnderTest().empty() && fs::exists(toolUnderTest());
}

std::string toolCheck(const Site &site)
{
	if (!haveTool())
		return "";
	if (!site.exists("fennor-tool"))
		site.install(toolUnderTest(), "fennor-tool");
	Launch how;
	how.exe = "fennor-tool";
	return site.run({ "check", "data/" }, "", how).out;
}
