// The SHA-256 digest.
#pragma once

#include <cstddef>

enum { DIGEST_SIZE = 32 };

void sha256(const void *data, size_t size, unsigned char digest[DIGEST_SIZE]);
