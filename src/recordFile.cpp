// The score record form.
#include "recordFile.h"
