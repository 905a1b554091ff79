// Entry of the black-box suite: "--exe PATH" names the deliverable under
// test, "--target windows" runs it under wine with "--wineprefix DIR".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	for (int i = 1; i + 1 < argc; i += 2) {
		if (strcmp(argv[i], "--exe") == 0)
			setenv("FENNOR_EXE", argv[i + 1], 1);
		else if (strcmp(argv[i], "--target") == 0)
			setenv("FENNOR_TARGET", argv[i + 1], 1);
		else if (strcmp(argv[i], "--wineprefix") == 0)
			setenv("WINEPREFIX", argv[i + 1], 1);
	}
	return RUN_ALL_TESTS();
}
