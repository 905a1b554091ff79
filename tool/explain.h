// doctor's words for every verdict of the installation's formats (the
// settings file, the site configuration, a template's aliases): what the
// program's rule is and what it does with what breaks it. Each is empty for
// a valid verdict only.
#pragma once

#include <string>

#include "aliasGrammar.h"
#include "configFormat.h"
#include "settingsFormat.h"

std::string settingsVerdictWords(SettingsVerdict verdict);
std::string configVerdictWords(ConfigVerdict verdict);
std::string aliasVerdictWords(AliasVerdict verdict);
