// The working buffer's storage.
#include "buffer.h"

char buffer[BUFFER_SIZE];
