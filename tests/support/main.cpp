// Entry of the test programs that run executables: "--exe PATH" names the
// deliverable under test, "--target windows" runs it under wine with
// "--wineprefix DIR"; "--tool PATH" names the companion tool, "--dynamic-exe
// PATH" the dynamically linked build, "--faultinject PATH" the interposed
// library of the fault tests and "--fcgi PATH" the FastCGI responder beside
// the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	const struct {
		const char *option, *variable;
	} options[] = {
		{ "--exe", "FENNOR_EXE" },
		{ "--target", "FENNOR_TARGET" },
		{ "--wineprefix", "WINEPREFIX" },
		{ "--tool", "FENNOR_TOOL" },
		{ "--dynamic-exe", "FENNOR_DYNAMIC_EXE" },
		{ "--faultinject", "FENNOR_FAULTINJECT" },
		{ "--fcgi", "FENNOR_FCGI" },
	};
	for (int i = 1; i + 1 < argc; i += 2)
		for (const auto &o : options)
			if (strcmp(argv[i], o.option) == 0)
				setenv(o.variable, argv[i + 1], 1);
	return RUN_ALL_TESTS();
}
