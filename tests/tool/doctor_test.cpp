// fennor-tool doctor from outside: a healthy test installation of the program
// gets no finding; each mistake planted in it gets one line that names the
// file, the rule and the fix. Run as root, the installation belongs to the
// web server's user as the guide lays it out and doctor checks as that
// user; otherwise as the caller, whose own program folder and settings file
// doctor always finds changeable, so those findings are left out of the
// comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dataDirectory.h"
#include "records.h"
#include "requests.h"
#include "site.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

bool root()
{
	return geteuid() == 0;
}

// The user doctor checks as: the web server's user when the tests run as
// root, the caller otherwise; and its primary group.
std::string userName()
{
	if (!root())
		return getpwuid(geteuid())->pw_name;
	return getpwnam("www-data") != nullptr ? "www-data" : "nobody";
}

struct passwd account()
{
	return *getpwnam(userName().c_str());
}

std::string groupName()
{
	return getgrgid(account().pw_gid)->gr_name;
}

void own(const std::string &path, uid_t uid, gid_t gid, mode_t mode)
{
	if (root() && chown(path.c_str(), uid, gid) != 0)
		throw std::runtime_error("chown " + path);
	if (chmod(path.c_str(), mode) != 0)
		throw std::runtime_error("chmod " + path);
}

// A site configuration for the data directory "data/" with two templates.
std::string configuration(const std::string &location = "/cgi-bin/fennor?data/")
{
	return location +
	       "\nEasy\nMedium\nHard\nExpert\nStandard\nStarred\n/i/t0.svg\n/i/t1.svg\n"
	       "Sunday\nMonday\nTuesday\nWednesday\nThursday\nFriday\nSaturday\n2\nscore.html\ntoday.html\n"
	       "<p>No games yet.</p>\n";
}

const char SCORE_TEMPLATE[] = "<html><a href=\"%Replace%A+1\">today</a>\n"
			      "<p>%Replace%C1 plays, %Replace%C2 today, last %Replace%C8 %Replace%C3-%Replace%C4-%Replace%C5 "
			      "%Replace%C6:%Replace%C7</p>\n"
			      "<p>%Replace%B111 %Replace%B112 %Replace%B113 %Replace%B119 %Replace%B11a %Replace%B110</p>\n"
			      "<p>%Replace%B184 %Replace%B185 %Replace%B186 %Replace%B187 %Replace%B188</p>\n"
			      "%Replace%B31\n%Replace%B32\n%Replace%B33\n%Replace%B34-</html>\n";
const char TODAY_TEMPLATE[] = "<html><a href=\"%Replace%A\">all</a> %Replace%B211 %Replace%B289</html>\n";

// A test installation laid out as the guide lays out a real one: the
// program and its folder root's, the settings root's and readable by the
// user's group only, the data directory and its files the user's alone.
// A game is registered and a play counted first, so the tables and the
// counter are there.
struct Installation {
	Site site;
	std::string top; // the installation folder, links resolved

	Installation()
	{
		site.write("data/eFennor.ini", configuration());
		site.write("data/score.html", SCORE_TEMPLATE);
		site.write("data/today.html", TODAY_TEMPLATE);
		EXPECT_EQ(site.run(REGISTER, body(game(1, 42, "Ada"))).out, okAnswer());
		EXPECT_EQ(site.run(COUNT).out, okAnswer());
		char resolved[PATH_MAX];
		top = realpath(site.root.c_str(), resolved);

		struct passwd user = account();
		own(site.root, 0, 0, 0755);
		own(site.path("fennor"), 0, 0, 0755);
		own(site.path("fennor.conf"), 0, user.pw_gid, 0440);
		own(site.path("data"), user.pw_uid, user.pw_gid, 0700);
		for (const auto &entry : fs::directory_iterator(site.path("data")))
			own(entry.path().string(), user.pw_uid, user.pw_gid, 0644);
	}

	std::string path(const std::string &relative) const
	{
		return top + "/" + relative;
	}

	// doctor as the user, with the program of this installation.
	Result doctor() const
	{
		return runTool(site.root, { "doctor", "--user", userName(), "--exe", site.path("fennor") }, "");
	}
};

// What a finding about the installation in top is about: its words up to
// the owner and mode it shows, the folder of the installation left out.
std::string subject(const std::string &line, const std::string &top)
{
	std::string words = line.substr(0, line.find(" ("));
	for (size_t at; (at = words.find(top)) != std::string::npos;)
		words.erase(at, top.size());
	return words;
}

std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> out;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		out.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return out;
}

// The findings of a healthy installation: none as root, and the settings
// file the caller owns otherwise.
std::vector<std::string> baseline()
{
	static std::vector<std::string> subjects;
	static bool known = false;
	if (!known) {
		Installation healthy;
		for (const std::string &line : lines(healthy.doctor().out))
			subjects.push_back(subject(line, healthy.top));
		known = true;
	}
	return subjects;
}

TEST(Doctor, SaysNothingOnAHealthyInstallation)
{
	Installation healthy;
	Result result = healthy.doctor();
	if (!root()) {
		// The caller owns the program's folder and the settings file, so it
		// could rewrite them.
		std::vector<std::string> found = lines(result.out);
		ASSERT_EQ(found.size(), 2u) << result.out;
		EXPECT_EQ(found[0].rfind(healthy.path(": ") + userName() + " can change the program's folder", 0), 0u)
			<< result.out;
		EXPECT_EQ(found[1].rfind(healthy.path("fennor.conf: ") + userName() + " can change it", 0), 0u)
			<< result.out;
		GTEST_SKIP() << "a settings file that " << userName() << " cannot change needs root; "
			     << "checked that doctor finds nothing else";
	}
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(result.status, 0);
}

// One planted mistake: what it changes, the file the finding names (its
// path in the installation, and " line N" for a line of a file), the rule
// and the fix, and whether it needs root to plant.
struct Mistake {
	const char *label;
	std::function<void(const Installation &)> plant;
	std::string file, rule, fix;
	bool needsRoot;
};

std::string settings(const std::string &dataDir, const std::string &digestLine)
{
	return "# test installation\ndata_dir=" + dataDir + "\n" + digestLine + "\n";
}

void rewrite(const Installation &in, const std::string &relative, const std::string &bytes)
{
	struct stat status;
	stat(in.site.path(relative).c_str(), &status);
	chmod(in.site.path(relative).c_str(), 0600);
	in.site.write(relative, bytes);
	own(in.site.path(relative), status.st_uid, status.st_gid, status.st_mode & 07777);
}

void replaceIn(const Installation &in, const std::string &relative, const std::string &from, const std::string &to)
{
	std::string text = in.site.read(relative);
	size_t at = text.find(from);
	ASSERT_NE(at, std::string::npos) << from;
	rewrite(in, relative, text.replace(at, from.size(), to));
}

const std::string DIGEST_LINE = std::string("client_token_sha256=") + TEST_TOKEN_DIGEST;

std::vector<Mistake> mistakes()
{
	std::string user = userName(), group = groupName();
	uid_t uid = account().pw_uid;
	gid_t gid = account().pw_gid;
	return {
		{ "data_dir without its trailing slash",
		  [](const Installation &in) { rewrite(in, "fennor.conf", settings("data", DIGEST_LINE)); },
		  "fennor.conf line 2", "does not end in \"/\"", "data_dir=data/", false },
		{ "lock file made by root",
		  [](const Installation &in) {
			  in.site.write("data/Fennor.lockfile", "");
			  own(in.site.path("data/Fennor.lockfile"), 0, 0, 0400);
		  },
		  "data/Fennor.lockfile", user + " cannot open it", "chown " + user + ":" + group, true },
		{ "settings readable by every user",
		  [=](const Installation &in) { own(in.site.path("fennor.conf"), 0, gid, 0444); },
		  "fennor.conf", "every user may read it", "chmod 0440", false },
		{ "settings the user may change",
		  [=](const Installation &in) { own(in.site.path("fennor.conf"), uid, gid, 0400); },
		  "fennor.conf", user + " can change it", "chown root:" + group, true },
		{ "settings only root may read",
		  [](const Installation &in) { own(in.site.path("fennor.conf"), 0, 0, 0400); },
		  "fennor.conf", user + " cannot read it", "chmod 0440", true },
		{ "settings missing", [](const Installation &in) { in.site.remove("fennor.conf"); }, "fennor.conf",
		  "missing", "hash-token", false },
		{ "data directory open to all",
		  [](const Installation &in) { chmod(in.site.path("data").c_str(), 0777); }, "data/",
		  "others than " + user + " may write in it", "chmod 0700", false },
		{ "data directory missing",
		  [](const Installation &in) { rewrite(in, "fennor.conf", settings("gone/", DIGEST_LINE)); }, "gone/",
		  "missing", "install -d -o " + user, false },
		{ "spaces around =",
		  [](const Installation &in) { replaceIn(in, "fennor.conf", "data_dir=", "data_dir = "); },
		  "fennor.conf line 2", "spaces around \"=\"", "data_dir=data/", false },
		{ "digest of the wrong length",
		  [](const Installation &in) {
			  rewrite(in, "fennor.conf", settings("data/", DIGEST_LINE.substr(0, DIGEST_LINE.size() - 1)));
		  },
		  "fennor.conf line 3", "63 characters", "fennor-tool hash-token", false },
		{ "pasted sha256sum line",
		  [](const Installation &in) { rewrite(in, "fennor.conf", settings("data/", DIGEST_LINE + "  -")); },
		  "fennor.conf line 3", "a pasted sha256sum line", "fennor-tool hash-token", false },
		{ "digest alone, as sha256sum prints it",
		  [](const Installation &in) {
			  rewrite(in, "fennor.conf", settings("data/", std::string(TEST_TOKEN_DIGEST) + "  -"));
		  },
		  "fennor.conf line 3", "a digest without its name", "fennor-tool hash-token", false },
		{ "trailing space after the digest",
		  [](const Installation &in) { rewrite(in, "fennor.conf", settings("data/", DIGEST_LINE + " ")); },
		  "fennor.conf line 3", "a space after the digest", "remove", false },
		{ "digest with a letter beyond f",
		  [](const Installation &in) {
			  rewrite(in, "fennor.conf", settings("data/", DIGEST_LINE.substr(0, DIGEST_LINE.size() - 1) + "g"));
		  },
		  "fennor.conf line 3", "\"g\" is no hexadecimal digit", "fennor-tool hash-token", false },
		{ "misspelt setting",
		  [](const Installation &in) { replaceIn(in, "fennor.conf", "data_dir=", "data_dri="); },
		  "fennor.conf line 2", "unknown setting \"data_dri\"", "data_dir=data/", false },
		{ "comment of 5,001 bytes",
		  [](const Installation &in) {
			  rewrite(in, "fennor.conf", "#" + std::string(5000, '-') + "\n" + settings("data/", DIGEST_LINE));
		  },
		  "fennor.conf line 1", "5001 bytes, a comment; a line of the settings, a comment too, holds at most 4095 bytes",
		  "shorten it to at most 4095 bytes", false },
		{ "no digest line",
		  [](const Installation &in) { rewrite(in, "fennor.conf", "data_dir=data/\n"); }, "fennor.conf",
		  "no client_token_sha256 line", "hash-token", false },
		{ "configuration missing", [](const Installation &in) { in.site.remove("data/eFennor.ini"); },
		  "data/eFennor.ini", "missing", "copy the sample", false },
		{ "configuration with CR LF line ends",
		  [](const Installation &in) {
			  std::string text;
			  for (char c : configuration())
				  text += c == '\n' ? std::string("\r\n") : std::string(1, c);
			  rewrite(in, "data/eFennor.ini", text);
		  },
		  "data/eFennor.ini", "CR LF line ends", "sed -i", false },
		{ "cgi location of another data directory",
		  [](const Installation &in) {
			  rewrite(in, "data/eFennor.ini", configuration("/cgi-bin/fennor?/srv/fennor/data/"));
		  },
		  "data/eFennor.ini line 1", "does not end in ?data/", "URL-OF-THE-PROGRAM?data/", false },
		// The program reads a line in pieces of at most 4095 bytes: a level
		// name of 5,000 bytes is two lines to it, and every page then answers
		// "File index out of range.".
		{ "level name of 5,000 bytes",
		  [](const Installation &in) {
			  replaceIn(in, "data/eFennor.ini", "\nEasy\n", "\n" + std::string(5000, 'E') + "\n");
		  },
		  "data/eFennor.ini line 2", "5000 bytes; the program reads a line of the configuration in pieces of at most 4095 bytes",
		  "shorten it to at most 4094 bytes", false },
		{ "more templates counted than named",
		  [](const Installation &in) { replaceIn(in, "data/eFennor.ini", "\n2\n", "\n5\n"); },
		  "data/eFennor.ini", "line 17 counts 5 templates", "correct the count", false },
		{ "template count beyond the most",
		  [](const Installation &in) { replaceIn(in, "data/eFennor.ini", "\n2\n", "\n101\n"); },
		  "data/eFennor.ini line 17", "101 templates; the program takes 0 to 100 templates", "name at most 100",
		  false },
		{ "configuration cut short before the count",
		  [](const Installation &in) {
			  std::string text = configuration();
			  size_t at = 0;
			  for (int line = 0; line < 10; line++)
				  at = text.find('\n', at) + 1;
			  rewrite(in, "data/eFennor.ini", text.substr(0, at));
		  },
		  "data/eFennor.ini", "10 lines, a configuration has at least 18", "start from the sample", false },
		{ "template missing", [](const Installation &in) { in.site.remove("data/today.html"); },
		  "data/today.html", "missing", "copy the template there", false },
		{ "template name misspelt",
		  [](const Installation &in) { replaceIn(in, "data/eFennor.ini", "score.html", "Score.html"); },
		  "data/Score.html", "missing", "correct the name", false },
		{ "template unreadable", [](const Installation &in) { chmod(in.site.path("data/score.html").c_str(), 0); },
		  "data/score.html", user + " cannot read it", "chown " + user, false },
		{ "counter alias refused",
		  [](const Installation &in) { replaceIn(in, "data/score.html", "%Replace%C2", "%Replace%C9"); },
		  "data/score.html line 2", "refuses the alias \"%Replace%C9\"", "correct it", false },
		{ "best slot refused",
		  [](const Installation &in) { replaceIn(in, "data/today.html", "%Replace%B289", "%Replace%B299"); },
		  "data/today.html line 1", "refuses the alias \"%Replace%B299\"", "correct it", false },
		{ "best field refused",
		  [](const Installation &in) { replaceIn(in, "data/score.html", "%Replace%B110", "%Replace%B11b"); },
		  "data/score.html line 3", "refuses the alias \"%Replace%B11b\"", "correct it", false },
		{ "list level refused",
		  [](const Installation &in) { replaceIn(in, "data/score.html", "%Replace%B32", "%Replace%B35"); },
		  "data/score.html line 6", "refuses the alias \"%Replace%B35", "correct it", false },
		{ "unknown alias letter",
		  [](const Installation &in) { replaceIn(in, "data/score.html", "%Replace%A+1", "%Replace%a+1"); },
		  "data/score.html line 1", "refuses the alias \"%Replace%a\"", "correct it", false },
		{ "marker at the end of a line",
		  [](const Installation &in) { replaceIn(in, "data/score.html", "today</a>\n", "today</a>%Replace%\n"); },
		  "data/score.html line 1", "the marker ends its line", "correct it", false },
		{ "table of the wrong size",
		  [](const Installation &in) { rewrite(in, "data/theBest.ini", std::string(100, '\0')); },
		  "data/theBest.ini", "100 bytes, expected 5680", "fennor-tool repair", false },
		{ "counter the user cannot write",
		  [](const Installation &in) { chmod(in.site.path("data/counter.ini").c_str(), 0400); },
		  "data/counter.ini", user + " cannot read and write it", "chmod 0644", false },
		{ "program the user cannot run",
		  [](const Installation &in) { chmod(in.site.path("fennor").c_str(), 0644); }, "fennor",
		  user + " cannot run it", "chmod 0755", false },
	};
}

TEST(Doctor, NamesTheFileTheRuleAndTheFixOfEachMistake)
{
	std::vector<std::string> known = baseline();
	int skipped = 0;
	for (const Mistake &mistake : mistakes()) {
		if (mistake.needsRoot && !root()) {
			skipped++;
			continue;
		}
		Installation in;
		mistake.plant(in);
		Result result = in.doctor();
		EXPECT_EQ(result.status, 1) << mistake.label << "\n" << result.out << result.err;
		EXPECT_EQ(result.err, "") << mistake.label;
		std::vector<std::string> found;
		for (const std::string &line : lines(result.out))
			if (std::find(known.begin(), known.end(), subject(line, in.top)) == known.end())
				found.push_back(line);
		ASSERT_EQ(found.size(), 1u) << mistake.label << "\n" << result.out;
		const std::string &line = found[0];
		std::string file = in.path(mistake.file);
		EXPECT_EQ(line.rfind(file + ": ", 0), 0u) << mistake.label << "\n" << line;
		size_t fix = line.find("; fix: ");
		ASSERT_NE(fix, std::string::npos) << mistake.label << "\n" << line;
		EXPECT_NE(line.substr(0, fix).find(mistake.rule), std::string::npos) << mistake.label << "\n" << line;
		EXPECT_NE(line.find(mistake.fix, fix), std::string::npos) << mistake.label << "\n" << line;
	}
	if (skipped > 0)
		GTEST_SKIP() << skipped << " mistakes need root to plant (files of another owner); the others passed";
}

// Many refused aliases in one template: the first five are shown, and one
// more line counts the rest.
TEST(Doctor, CountsTheRefusedAliasesBeyondFive)
{
	Installation in;
	std::string bad;
	for (int i = 0; i < 8; i++)
		bad += "<p>%Replace%C0</p>\n";
	rewrite(in, "data/today.html", bad);
	Result result = in.doctor();
	EXPECT_EQ(result.status, 1);
	std::string template1 = in.path("data/today.html");
	int shown = 0;
	for (const std::string &line : lines(result.out))
		if (line.rfind(template1 + " line ", 0) == 0)
			shown++;
	EXPECT_EQ(shown, 5) << result.out;
	EXPECT_NE(result.out.find(template1 + ": and 3 more aliases the program refuses"), std::string::npos)
		<< result.out;
}

// A template name is the data directory owner's to choose: a finding about
// one that holds a control byte names it quoted, never with a byte that
// drives the operator's terminal.
TEST(Doctor, QuotesAFileNameWithAControlByte)
{
	Installation in;
	replaceIn(in, "data/eFennor.ini", "score.html", "s\x1b]2;owned\x07.html");
	Result result = in.doctor();
	EXPECT_EQ(result.status, 1);
	EXPECT_NE(result.out.find("s\\x1b]2;owned\\x07.html\": missing"), std::string::npos) << result.out;
	for (char c : result.out + result.err)
		EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 0x7f)) << "byte " << (int)(unsigned char)c << " in " << result.out;
}

// --- The FastCGI responder ------------------------------------------------

// The responder under test ("--fcgi PATH"), or "" when it is not built.
std::string responderBuild()
{
	const char *path = getenv("FENNOR_FCGI");
	return path != nullptr ? path : "";
}

// The test installation with the responder beside the program, root's as
// the program is: it reads the same fennor.conf, and doctor asks it on a
// socket of its own, in a folder under TMPDIR, here the user's "tmp".
struct ResponderInstallation : Installation {
	ResponderInstallation()
	{
		fs::copy_file(responderBuild(), site.path("fennor-fcgi"));
		own(site.path("fennor-fcgi"), 0, 0, 0755);
		fs::create_directory(site.path("tmp"));
		own(site.path("tmp"), account().pw_uid, account().pw_gid, 0700);
	}

	Result doctor() const
	{
		Command command = toolCommand(site.root, { "doctor", "--user", userName(), "--exe", site.path("fennor-fcgi") }, "");
		command.env["TMPDIR"] = path("tmp");
		return run(command);
	}
};


TEST(DoctorResponder, SaysNothingOnAHealthyInstallation)
{
	if (responderBuild().empty())
		GTEST_SKIP() << "fennor-fcgi is not built";
	if (!root())
		GTEST_SKIP() << "the responder is asked only when nothing else is found, which needs root (see "
			     << "Doctor.SaysNothingOnAHealthyInstallation)";
	ResponderInstallation healthy;
	Result result = healthy.doctor();
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(result.status, 0);
	// It was stopped after: neither its socket nor the folder is left.
	EXPECT_TRUE(fs::is_empty(healthy.path("tmp")));
}

// A responder installation broken one way: what is planted, the file the one
// finding names, and words of its rule.
struct BrokenResponder {
	const char *label;
	std::function<void(const ResponderInstallation &)> plant;
	std::string file, rule;
};

// A stand-in for the responder that cannot start, as one whose library is
// missing or whose socket cannot be made: it says why and ends.
const char FAILING_RESPONDER[] = "#!/bin/sh\necho 'fennor-fcgi: cannot listen on the socket' >&2\nexit 1\n";

// A stand-in that takes the connection and never answers.
const char SILENT_RESPONDER[] = "#!/bin/sh\n[ \"$1\" = --listen ] || exit 2\n"
				"exec python3 -c 'import socket,sys,time\n"
				"s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(1)\n"
				"c=s.accept()[0]; time.sleep(60)' \"$2\"\n";

void replaceResponder(const ResponderInstallation &in, const char *script)
{
	in.site.remove("fennor-fcgi");
	in.site.write("fennor-fcgi", script);
	own(in.site.path("fennor-fcgi"), 0, 0, 0755);
}

std::vector<BrokenResponder> brokenResponders()
{
	std::string user = userName();
	return {
		{ "settings missing", [](const ResponderInstallation &in) { in.site.remove("fennor.conf"); },
		  "fennor.conf", "missing: requests find no settings beside the program" },
		{ "data directory the user may not write",
		  [](const ResponderInstallation &in) { chmod(in.site.path("data").c_str(), 0500); }, "data/",
		  user + " cannot create files in it" },
		{ "data directory not permitted by the links of its pages",
		  [](const ResponderInstallation &in) {
			  rewrite(in, "data/eFennor.ini", configuration("/cgi-bin/fennor?/srv/fennor/data/"));
		  },
		  "data/eFennor.ini line 1", "does not end in ?data/" },
		{ "template missing", [](const ResponderInstallation &in) { in.site.remove("data/score.html"); },
		  "data/score.html", "missing, and line 18" },
		{ "binary not executable",
		  [](const ResponderInstallation &in) { chmod(in.site.path("fennor-fcgi").c_str(), 0644); },
		  "fennor-fcgi", user + " cannot run it" },
		{ "responder failing to start",
		  [](const ResponderInstallation &in) { replaceResponder(in, FAILING_RESPONDER); }, "fennor-fcgi",
		  "does not start on a socket (exit status 1, \"fennor-fcgi: cannot listen on the socket\")" },
		{ "responder that does not answer",
		  [](const ResponderInstallation &in) { replaceResponder(in, SILENT_RESPONDER); }, "fennor-fcgi",
		  "answers \"no answer at all within 10 s\" to a page of data directory data/" },
	};
}

void PrintTo(const BrokenResponder &broken, std::ostream *out)
{
	*out << broken.label;
}

class DoctorBrokenResponder : public testing::TestWithParam<BrokenResponder> {};

TEST_P(DoctorBrokenResponder, NamesWhatIsBroken)
{
	const BrokenResponder &broken = GetParam();
	if (responderBuild().empty())
		GTEST_SKIP() << "fennor-fcgi is not built";
	if (!root())
		GTEST_SKIP() << "doctor finds the caller's own settings file changeable and asks no responder then";
	ResponderInstallation in;
	broken.plant(in);
	Result result = in.doctor();
	EXPECT_EQ(result.status, 1) << result.out << result.err;
	EXPECT_EQ(result.err, "");
	std::vector<std::string> found = lines(result.out);
	ASSERT_EQ(found.size(), 1u) << result.out;
	EXPECT_EQ(found[0].rfind(in.path(broken.file) + ": ", 0), 0u) << found[0];
	EXPECT_NE(found[0].find(broken.rule), std::string::npos) << found[0];
	EXPECT_NE(found[0].find("; fix: "), std::string::npos) << found[0];
}

INSTANTIATE_TEST_SUITE_P(Table, DoctorBrokenResponder, testing::ValuesIn(brokenResponders()),
			 [](const testing::TestParamInfo<BrokenResponder> &info) {
				 std::string name;
				 for (const char *c = info.param.label; *c; c++)
					 name += isalnum((unsigned char)*c) ? *c : '_';
				 return name;
			 });

// --- Fixes that can be pasted ---------------------------------------------

// An installation in a folder of the name given, made while TMPDIR points
// into it, and that folder's parent, removed at the end.
struct InstallationIn {
	std::string parent;
	std::unique_ptr<Installation> in;

	explicit InstallationIn(const std::string &folder)
	{
		char name[] = "/tmp/fennor-doctor-XXXXXX";
		if (mkdtemp(name) == nullptr)
			throw std::runtime_error("mkdtemp failed");
		parent = name;
		std::string inside = parent + "/" + folder;
		fs::create_directory(inside);
		chmod(parent.c_str(), 0755);
		chmod(inside.c_str(), 0755);
		const char *kept = getenv("TMPDIR");
		std::string before = kept ? kept : "";
		setenv("TMPDIR", inside.c_str(), 1);
		in = std::make_unique<Installation>();
		if (kept)
			setenv("TMPDIR", before.c_str(), 1);
		else
			unsetenv("TMPDIR");
	}
	~InstallationIn()
	{
		in.reset();
		fs::remove_all(parent);
	}
};

using Commands = std::vector<std::vector<std::string>>;

// The commands a shell runs for the fix text, and their words, as the shell
// splits them: each command that a fix may name is a stand-in here that
// notes its words and does nothing else.
Commands runByShell(const std::string &fix)
{
	char name[] = "/tmp/fennor-shell-XXXXXX";
	if (mkdtemp(name) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	std::string dir = name, log = dir + "/log";
	for (const char *command : { "chown", "chmod", "sed", "install", "rm", "cp", "runuser", "fennor-tool" }) {
		std::string stub = dir + "/" + command;
		FILE *file = fopen(stub.c_str(), "w");
		fputs("#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for word in \"$@\"; do printf '\\037%s' \"$word\"; done; echo; }"
		      " >> \"$LOG\"\n", file);
		fclose(file);
		chmod(stub.c_str(), 0755);
	}
	Command shell;
	shell.exe = "/bin/sh";
	shell.args = { "-c", fix };
	shell.env = { { "PATH", dir }, { "LOG", log } };
	Result result = run(shell);
	EXPECT_EQ(result.status, 0) << fix << "\n" << result.err;
	Commands commands;
	std::ifstream in(log);
	for (std::string line; std::getline(in, line);) {
		std::vector<std::string> words(1);
		for (char c : line)
			if (c == '\037')
				words.emplace_back();
			else
				words.back() += c;
		commands.push_back(words);
	}
	fs::remove_all(dir);
	return commands;
}

// A mistake whose fix is commands only: the file the finding names and the
// commands its fix must run, the paths as they are.
struct Pasted {
	const char *label;
	std::function<void(const Installation &)> plant;
	std::string file;
	std::function<Commands(const Installation &)> commands;
	bool needsRoot;
};

std::vector<Pasted> pastedFixes()
{
	std::string owner = userName() + ":" + groupName();
	return {
		{ "counter the user cannot write",
		  [](const Installation &in) { chmod(in.site.path("data/counter.ini").c_str(), 0400); }, "data/counter.ini",
		  [=](const Installation &in) {
			  return Commands{ { "chown", owner, in.path("data/counter.ini") },
					   { "chmod", "0644", in.path("data/counter.ini") } };
		  },
		  false },
		{ "template unreadable", [](const Installation &in) { chmod(in.site.path("data/score.html").c_str(), 0); },
		  "data/score.html",
		  [=](const Installation &in) {
			  return Commands{ { "chown", owner, in.path("data/score.html") },
					   { "chmod", "0644", in.path("data/score.html") } };
		  },
		  false },
		{ "lock file made by root",
		  [](const Installation &in) {
			  in.site.write("data/Fennor.lockfile", "");
			  own(in.site.path("data/Fennor.lockfile"), 0, 0, 0400);
		  },
		  "data/Fennor.lockfile",
		  [=](const Installation &in) {
			  return Commands{ { "chown", owner, in.path("data/Fennor.lockfile") },
					   { "chmod", "0400", in.path("data/Fennor.lockfile") } };
		  },
		  true },
		{ "data directory open to all", [](const Installation &in) { chmod(in.site.path("data").c_str(), 0777); },
		  "data/",
		  [=](const Installation &in) {
			  return Commands{ { "chown", owner, in.path("data/") }, { "chmod", "0700", in.path("data/") } };
		  },
		  false },
		{ "data directory missing",
		  [](const Installation &in) { rewrite(in, "fennor.conf", settings("gone/", DIGEST_LINE)); }, "gone/",
		  [](const Installation &in) {
			  return Commands{ { "install", "-d", "-o", userName(), "-g", groupName(), "-m", "0700",
					     in.path("gone/") } };
		  },
		  false },
		{ "settings readable by every user",
		  [](const Installation &in) { chmod(in.site.path("fennor.conf").c_str(), 0444); }, "fennor.conf",
		  [](const Installation &in) {
			  return Commands{ { "chown", "root:" + groupName(), in.path("fennor.conf") },
					   { "chmod", "0440", in.path("fennor.conf") } };
		  },
		  false },
		{ "program the user cannot run",
		  [](const Installation &in) { chmod(in.site.path("fennor").c_str(), 0644); }, "fennor",
		  [](const Installation &in) {
			  return Commands{ { "chown", "root:root", in.site.path("fennor") },
					   { "chmod", "0755", in.site.path("fennor") } };
		  },
		  false },
		{ "configuration with CR LF line ends",
		  [](const Installation &in) {
			  std::string text;
			  for (char c : configuration())
				  text += c == '\n' ? std::string("\r\n") : std::string(1, c);
			  rewrite(in, "data/eFennor.ini", text);
		  },
		  "data/eFennor.ini",
		  [](const Installation &in) {
			  return Commands{ { "sed", "-i", "s/\\r$//", in.path("data/eFennor.ini") } };
		  },
		  false },
		// The table is mended by repair, never thrown away, and backed up
		// first, as the user when doctor became it.
		{ "table of the wrong size",
		  [](const Installation &in) { rewrite(in, "data/theBest.ini", std::string(100, '\0')); },
		  "data/theBest.ini",
		  [](const Installation &in) {
			  std::vector<std::string> as;
			  if (root())
				  as = { "runuser", "-u", userName(), "--" };
			  std::vector<std::string> backup = as, repair = as;
			  for (const char *word : { "fennor-tool", "backup" })
				  backup.push_back(word);
			  backup.push_back(in.path("data/"));
			  backup.push_back("/var/backups/fennor/before-repair.backup");
			  for (const char *word : { "fennor-tool", "repair" })
				  repair.push_back(word);
			  repair.push_back(in.path("data/"));
			  return Commands{ backup, repair };
		  },
		  false },
	};
}

// Names of the installation folder that a shell would split or expand
// unquoted: each fix still runs its commands on the paths as they are.
class PastedFix : public testing::TestWithParam<const char *> {};

TEST_P(PastedFix, RunsItsCommandsOnThePathsAsTheyAre)
{
	std::vector<std::string> known = baseline();
	int skipped = 0;
	for (const Pasted &mistake : pastedFixes()) {
		if (mistake.needsRoot && !root()) {
			skipped++;
			continue;
		}
		InstallationIn folder(GetParam());
		const Installation &in = *folder.in;
		mistake.plant(in);
		Result result = in.doctor();
		EXPECT_EQ(result.status, 1) << mistake.label << "\n" << result.out << result.err;
		std::vector<std::string> found;
		for (const std::string &line : lines(result.out))
			if (std::find(known.begin(), known.end(), subject(line, in.top)) == known.end())
				found.push_back(line);
		ASSERT_EQ(found.size(), 1u) << mistake.label << "\n" << result.out;
		const std::string &line = found[0];
		EXPECT_EQ(line.rfind(in.path(mistake.file) + ": ", 0), 0u) << mistake.label << "\n" << line;
		size_t fix = line.find("; fix: ");
		ASSERT_NE(fix, std::string::npos) << mistake.label << "\n" << line;
		EXPECT_EQ(runByShell(line.substr(fix + 7)), mistake.commands(in)) << mistake.label << "\n" << line;
	}
	if (skipped > 0)
		GTEST_SKIP() << skipped << " mistakes need root to plant (files of another owner); the others passed";
}

INSTANTIATE_TEST_SUITE_P(Folders, PastedFix,
			 testing::Values("inst dir", "it's", "a;b", "$HOME*", "a\"b\\c", "plain"),
			 [](const testing::TestParamInfo<const char *> &info) {
				 return std::to_string(info.index);
			 });

// A data directory whose name Apache httpd passes to the program with a
// backslash: the program then permits no request for it, and doctor says so
// on the data_dir line, naming the character.
class ApacheEscaped : public testing::TestWithParam<char> {};

TEST_P(ApacheEscaped, DataDirectoryIsNamedWithTheCharacter)
{
	std::vector<std::string> known = baseline();
	char c = GetParam();
	std::string dir = std::string("da") + c + "ta/";
	Installation in;
	fs::rename(in.site.path("data"), in.site.path(dir));
	rewrite(in, "fennor.conf", settings(dir, DIGEST_LINE));
	rewrite(in, dir + "eFennor.ini", configuration("/cgi-bin/fennor?" + dir));
	Result result = in.doctor();
	EXPECT_EQ(result.status, 1) << result.out;
	std::vector<std::string> found;
	for (const std::string &line : lines(result.out))
		if (std::find(known.begin(), known.end(), subject(line, in.top)) == known.end())
			found.push_back(line);
	ASSERT_EQ(found.size(), 1u) << result.out;
	std::string named = c == '"' || c == '\\' ? std::string("\"\\") + c + "\"" : std::string("\"") + c + "\"";
	EXPECT_EQ(found[0].rfind(in.path("fennor.conf line 2: "), 0), 0u) << found[0];
	EXPECT_NE(found[0].find(" holds " + named + ", which Apache httpd passes"), std::string::npos) << found[0];
	EXPECT_NE(found[0].find("\"Data directory not permitted.\""), std::string::npos) << found[0];
}

// The line feed, the last of them, ends a line of the settings file, so no
// data_dir holds one.
INSTANTIATE_TEST_SUITE_P(Characters, ApacheEscaped, testing::ValuesIn(std::string("&;`'\"|*?~<>^()[]{}$\\")),
			 [](const testing::TestParamInfo<char> &info) { return std::to_string(info.index); });

// The SHA-256 of TEST_TOKEN with a line feed after it, as "echo TOKEN |
// sha256sum" makes it.
const char TOKEN_LINE_DIGEST[] = "622a9aa3af84b995b90df1979b247322816e11d7d7335ca2c61d8efe06c79be8";

// --token-file: the token of the file against the digest of the settings.
struct TokenCase {
	const char *label;
	std::string file, digest;
	const char *rule; // nullptr: no finding
};

TEST(Doctor, ChecksTheDigestAgainstTheTokenFile)
{
	std::string upper = TEST_TOKEN_DIGEST;
	for (char &c : upper)
		c = (char)toupper((unsigned char)c);
	const TokenCase cases[] = {
		{ "the token's digest", TEST_TOKEN, TEST_TOKEN_DIGEST, nullptr },
		{ "a token file with its line feed", std::string(TEST_TOKEN) + "\n", TEST_TOKEN_DIGEST, nullptr },
		{ "the digest in capitals", TEST_TOKEN, upper, nullptr },
		{ "the digest of the token's line", TEST_TOKEN, TOKEN_LINE_DIGEST, "with a line feed after it" },
		{ "the digest of the token's line, the file with its line feed", std::string(TEST_TOKEN) + "\n",
		  TOKEN_LINE_DIGEST, "with a line feed after it" },
		{ "another token", "AnotherToken1234", TEST_TOKEN_DIGEST, "is not that of the token" },
	};
	std::vector<std::string> known = baseline();
	for (const TokenCase &test : cases) {
		Installation in;
		in.site.write("token", test.file);
		rewrite(in, "fennor.conf", settings("data/", std::string("client_token_sha256=") + test.digest));
		Result result = runTool(in.site.root, { "doctor", "--user", userName(), "--exe", in.site.path("fennor"),
							 "--token-file", in.site.path("token") });
		EXPECT_EQ(result.err, "") << test.label;
		std::vector<std::string> found;
		for (const std::string &line : lines(result.out))
			if (std::find(known.begin(), known.end(), subject(line, in.top)) == known.end())
				found.push_back(line);
		if (test.rule == nullptr) {
			EXPECT_EQ(found.size(), 0u) << test.label << "\n" << result.out;
			if (root()) {
				EXPECT_EQ(result.status, 0) << test.label;
			}
			continue;
		}
		EXPECT_EQ(result.status, 1) << test.label;
		ASSERT_EQ(found.size(), 1u) << test.label << "\n" << result.out;
		const std::string &line = found[0];
		EXPECT_EQ(line.rfind(in.path("fennor.conf line 3: "), 0), 0u) << test.label << "\n" << line;
		size_t fix = line.find("; fix: ");
		ASSERT_NE(fix, std::string::npos) << line;
		EXPECT_NE(line.substr(0, fix).find(test.rule), std::string::npos) << test.label << "\n" << line;
		EXPECT_NE(line.substr(0, fix).find("Wrong client"), std::string::npos) << test.label << "\n" << line;
		// The fix names the digest of the file's token, as hash-token makes it.
		Result made = runTool(in.site.root, { "hash-token" }, test.file);
		ASSERT_EQ(made.status, 0);
		EXPECT_EQ(line.substr(line.size() - (made.out.size() - 1)) + "\n", made.out) << test.label << "\n" << line;
	}
}

// While the token changes the settings hold two digests: doctor counts
// them, and the token of --token-file needs to match one of them only.
TEST(Doctor, CountsTheDigestsWhileTheTokenChanges)
{
	// printf %s FennorNewToken!! | sha256sum
	const std::string newLine = "client_token_sha256=c3deb6a5c7ca9267026c91f118972697da4978e94ba4a35e52087e6634c99799";
	const struct {
		const char *label;
		std::string token;
		std::vector<std::string> expected; // the start of each finding, in order
	} cases[] = {
		{ "the old token", TEST_TOKEN, { "fennor.conf: 2 client_token_sha256 lines: " } },
		{ "the new token", "FennorNewToken!!", { "fennor.conf: 2 client_token_sha256 lines: " } },
		{ "a third token", "AnotherToken1234",
		  { "fennor.conf line 3: the digest is not that of the token", "fennor.conf line 4: the digest is not that of the token",
		    "fennor.conf: 2 client_token_sha256 lines: " } },
	};
	std::vector<std::string> known = baseline();
	for (const auto &test : cases) {
		Installation in;
		in.site.write("token", test.token);
		rewrite(in, "fennor.conf", settings("data/", DIGEST_LINE + "\n" + newLine));
		Result result = runTool(in.site.root, { "doctor", "--user", userName(), "--exe", in.site.path("fennor"),
							 "--token-file", in.site.path("token") });
		EXPECT_EQ(result.err, "") << test.label;
		EXPECT_EQ(result.status, 1) << test.label;
		std::vector<std::string> found;
		for (const std::string &line : lines(result.out))
			if (std::find(known.begin(), known.end(), subject(line, in.top)) == known.end())
				found.push_back(line);
		std::sort(found.begin(), found.end());
		ASSERT_EQ(found.size(), test.expected.size()) << test.label << "\n" << result.out;
		for (size_t i = 0; i < found.size(); i++)
			EXPECT_EQ(found[i].rfind(in.path(test.expected[i]), 0), 0u) << test.label << "\n" << found[i];
		EXPECT_NE(result.out.find("fennor-tool token remove"), std::string::npos) << test.label;
	}
}

// A data file or the lock file that is a link is named as one, with where
// it leads, and doctor reads nothing through it.
TEST(Doctor, NamesADataFileThatIsALink)
{
	std::vector<std::string> known = baseline();
	for (const char *name : { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME, LOCK_NAME }) {
		Installation in;
		std::string file = std::string("data/") + name, target = in.path("elsewhere");
		if (in.site.exists(file))
			fs::rename(in.site.path(file), target);
		else
			target = in.path("no-such-file");
		fs::create_symlink(target, in.site.path(file));
		Result result = in.doctor();
		EXPECT_EQ(result.status, 1) << name;
		std::vector<std::string> found;
		for (const std::string &line : lines(result.out))
			if (std::find(known.begin(), known.end(), subject(line, in.top)) == known.end())
				found.push_back(line);
		ASSERT_EQ(found.size(), 1u) << name << "\n" << result.out;
		EXPECT_EQ(found[0].rfind(in.path(file) + ": a symbolic link to \"" + target + "\"", 0), 0u) << found[0];
		size_t fix = found[0].find("; fix: ");
		ASSERT_NE(fix, std::string::npos) << found[0];
		EXPECT_EQ(runByShell(found[0].substr(fix + 7)), (Commands{ { "rm", in.path(file) } })) << found[0];
		EXPECT_FALSE(fs::exists(in.path("no-such-file"))) << name;
	}
}

TEST(Doctor, RefusesBadArguments)
{
	const std::vector<std::string> cases[] = {
		{ "doctor", "--frobnicate" },
		{ "doctor", "--user" },
		{ "doctor", "--exe", "a", "--exe", "b" },
		{ "doctor", "--user", "no-such-user-of-fennor" },
		{ "doctor", "--token-file", "no-such-token-file" },
		{ "doctor", "--token-file", "a", "--token-file", "b" },
	};
	for (const auto &args : cases) {
		Result result = runTool(".", args, "");
		EXPECT_EQ(result.status, 2) << args[1];
		EXPECT_EQ(result.out, "") << args[1];
		EXPECT_EQ(result.err.find("fennor-tool: "), 0u) << args[1] << ": " << result.err;
	}
	if (!root()) {
		Result other = runTool(".", { "doctor", "--user", "root" }, "");
		EXPECT_EQ(other.status, 2);
		EXPECT_NE(other.err.find("runuser -u root -- fennor-tool doctor"), std::string::npos) << other.err;
	}
}

// The tool run by root creates a missing lock file with the owner and group
// of its data directory, so the web server's user can still open it; every
// command that takes the lock does. The files that remove, repair and
// restore write keep their owner.
TEST(LockFile, MadeByRootBelongsToTheDirectoryOwner)
{
	if (!root())
		GTEST_SKIP() << "needs root: the lock file must be made by another user than the directory's owner";
	const std::vector<std::string> commands[] = {
		{ "dump", "data/" },
		{ "dump", "data/", "--json" },
		{ "check", "data/" },
		{ "remove", "data/", "--name", "Ada" },
		{ "repair", "data/" },
		{ "backup", "data/", "saved.backup" },
		{ "restore", "saved.backup", "data/" },
	};
	for (const auto &command : commands) {
		Installation in;
		if (command[0] == "restore") {
			ASSERT_EQ(runTool(in.site.root, { "backup", "data/", "saved.backup" }).status, 0);
		}
		if (command[0] == "repair")
			rewrite(in, "data/" + std::string(COUNTER_NAME), "x\n");
		in.site.remove("data/" + std::string(LOCK_NAME));
		Result result = runTool(in.site.root, command, "");
		EXPECT_EQ(result.status, 0) << command[0] << result.err;
		struct stat status;
		ASSERT_EQ(stat(in.site.path("data/" + std::string(LOCK_NAME)).c_str(), &status), 0) << command[0];
		EXPECT_EQ(status.st_uid, account().pw_uid) << command[0];
		EXPECT_EQ(status.st_gid, account().pw_gid) << command[0];
		EXPECT_EQ(status.st_mode & 07777, 0400u) << command[0];
		for (const char *name : { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME }) {
			ASSERT_EQ(stat(in.site.path(std::string("data/") + name).c_str(), &status), 0) << command[0] << " " << name;
			EXPECT_EQ(status.st_uid, account().pw_uid) << command[0] << " " << name;
			EXPECT_EQ(status.st_gid, account().pw_gid) << command[0] << " " << name;
			EXPECT_EQ(status.st_mode & 07777, 0644u) << command[0] << " " << name;
		}
		// And the program, run as that user, still answers its pages.
		EXPECT_EQ(in.doctor().out, "") << command[0];
	}
}

} // namespace
