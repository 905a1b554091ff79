// The HTML escaping of a player's text.
#pragma once

#include <cstddef>

size_t convertString(const char *text);
