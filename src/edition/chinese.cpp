// The Chinese edition, carried by the Windows build. Its page texts are
// GB2312 bytes.
#include "edition/edition.h"

const char configFileName[] = "Fennor.ini";
