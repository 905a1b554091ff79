// Page fixtures: a site configuration and its templates in a test site, and
// the record block the edition under test writes with them.
#pragma once

#include <string>
#include <vector>

#include "oracle.h"
#include "records.h"
#include "site.h"

// The configuration file name of the edition under test.
std::string configName();

// The names the configuration below gives levels, tags and weekdays.
const oracle::Names &configuredNames();

// The lines of a configuration with these template names; nullString last.
std::string config(const std::vector<std::string> &templates, const std::string &nullString = "No games yet.");

// Writes a configuration naming "t0.html" and that template, then asks for
// the page; returns standard output.
std::string page(const Site &site, const std::string &templateText);

// What a page writes for the record block of f, in the edition under test,
// with the configuration above (LF form).
std::string recordBlock(const Form &f);
