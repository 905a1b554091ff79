// The three score table files and the registration of a finished game.
#include "register.h"

#include "Fennor.h"
#include "http.h"

void regist(void)
{
	if (argc != 4)
		showError("Wrong args in regist function.");
}
