/*
 * Sets up the configuration and template of a test site and supplies the output to expect from it.
 * config writes the names from configuredNames into the file, and recordBlock hands the same names
 * to the oracle, so both sides agree on them. page stores both files and runs the program on them.
 */
#include "pages.h"

std::string configName()
{
	return isWindows() ? "Fennor.ini" : "eFennor.ini";
}

const oracle::Names &configuredNames()
{
	static const oracle::Names names = {
		{ "Easy", "Normal", "Hard", "Expert" },
		{ "Plain", "Star" },
		{ "plain.png", "star.png" },
		{ "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" },
	};
	return names;
}

std::string config(const std::vector<std::string> &templates, const std::string &nullString)
{
	const oracle::Names &names = configuredNames();
	std::string text = "/cgi-bin/fennor?data/\n";
	for (const std::string &level : names.levels)
		text += level + "\n";
	for (const std::string &tag : names.tagNames)
		text += tag + "\n";
	for (const std::string &image : names.tagImages)
		text += image + "\n";
	for (const std::string &day : names.weekDays)
		text += day + "\n";
	text += std::to_string(templates.size()) + "\n";
	for (const std::string &name : templates)
		text += name + "\n";
	return text + nullString + "\n";
}

std::string page(const Site &site, const std::string &templateText)
{
	// The template name given here has to match the file written next.
	site.write("data/" + configName(), config({ "t0.html" }));
	site.write("data/t0.html", templateText);
	return site.run({ "data/" }).out;
}

std::string recordBlock(const Form &f)
{
	return oracle::recordBlock(isWindows() ? oracle::Edition::chinese : oracle::Edition::english, f, configuredNames());
}
