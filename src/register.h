// The three score table files and the registration of a finished game.
#pragma once

void regist(void);
