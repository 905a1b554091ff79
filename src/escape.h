// The HTML escaping of a player's text.
#pragma once

void convertString(const char *text);
