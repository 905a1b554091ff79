// The working buffer, the helpers that fill it (paths, lines, numbers), heap
// copies of texts, and the installation settings read from "fennor.conf"
// beside the executable.
#include "misc.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Fennor.h"
#include "http.h"
#include "platform/platform.h"

char buffer[BUFFER_SIZE];

// Installation settings, read once when first needed and never into the
// working buffer: the data directories that requests may name and the
// SHA-256 digest of the client token.
static int settingsRead;
static int settingsValid;
static std::vector<std::string> dataDirs;
static int hasTokenDigest;
static unsigned char tokenDigest[DIGEST_SIZE];

static const char SETTINGS_ERROR[] = "Server settings are missing or invalid.";
static const char DATA_DIR_KEY[] = "data_dir";
static const char TOKEN_KEY[] = "client_token_sha256";

// Value of one hexadecimal digit, or -1.
static int hexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Takes one line of the settings file, without its line feed. Returns 0 when
// the line is not one the settings may hold.
static int parseSetting(std::string line)
{
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	if (line.empty() || line[0] == '#')
		return 1;
	size_t eq = line.find('=');
	if (eq == std::string::npos)
		return 0;
	std::string name = line.substr(0, eq), value = line.substr(eq + 1);
	if (name == DATA_DIR_KEY) {
		dataDirs.push_back(value);
		return 1;
	}
	if (name == TOKEN_KEY) {
		if (hasTokenDigest || value.size() != 2 * DIGEST_SIZE)
			return 0;
		for (int i = 0; i < DIGEST_SIZE; i++) {
			int high = hexValue(value[2 * i]), low = hexValue(value[2 * i + 1]);
			if (high < 0 || low < 0)
				return 0;
			tokenDigest[i] = (unsigned char)(high * 16 + low);
		}
		hasTokenDigest = 1;
		return 1;
	}
	return 0;
}

// Reads the settings file once; later calls return at once. A missing or
// unreadable file, or any line it may not hold, leaves the settings invalid.
static void loadSettings(void)
{
	if (settingsRead)
		return;
	settingsRead = 1;
	FILE *file = fopen(settingsFilePath().c_str(), "rb");
	if (file == NULL)
		return;
	int ok = 1, c;
	std::string line;
	while ((c = fgetc(file)) != EOF) {
		if (c != '\n') {
			line += (char)c;
			continue;
		}
		ok = ok && parseSetting(line);
		line.clear();
	}
	if (!line.empty())
		ok = ok && parseSetting(line);
	if (ferror(file))
		ok = 0;
	fclose(file);
	settingsValid = ok && !dataDirs.empty();
}

// Builds in the working buffer the data directory followed by name. Refuses
// the request, before any file is opened, when the settings are unusable,
// argv[1] is not a permitted data directory, or the path would not fit.
void makeFilename(const char *name)
{
	loadSettings();
	if (!settingsValid)
		showError(SETTINGS_ERROR);
	const char *dir = argc > 1 ? argv[1] : NULL;
	int permitted = 0;
	for (const std::string &allowed : dataDirs)
		if (dir != NULL && allowed == dir)
			permitted = 1;
	if (!permitted)
		showError("Data directory not permitted.");
	size_t dirLength = strlen(dir), nameLength = strlen(name);
	if (dirLength + nameLength >= BUFFER_SIZE)
		showError("Path too long.");
	memcpy(buffer, dir, dirLength);
	memcpy(buffer + dirLength, name, nameLength + 1);
}

// Reads one line of a text stream into the working buffer, at most 4095
// characters, and removes one trailing line feed. End of file or a read error
// before any character ends the request.
void readBuffer(FILE *file)
{
	if (fgets(buffer, BUFFER_SIZE, file) == NULL)
		showError("Can not read the file.");
	size_t length = strlen(buffer);
	if (length > 0 && buffer[length - 1] == '\n')
		buffer[length - 1] = '\0';
}

// A heap copy of text that lives until the process ends.
char *newString(const char *text)
{
	size_t size = strlen(text) + 1;
	char *copy = (char *)malloc(size);
	if (copy == NULL)
		showError("Not enough memory.");
	memcpy(copy, text, size);
	return copy;
}

// Writes value in decimal and one line feed to file; the digits are formed
// in the working buffer.
void writeNum(int value, FILE *file)
{
	snprintf(buffer, BUFFER_SIZE, "%d", value);
	if (fputs(buffer, file) == EOF || fputs("\n", file) == EOF)
		showError("I/O error in counter function: fputs.");
}

// A data file that is created is written under this suffix and renamed into
// place when complete.
static const char NEW_SUFFIX[] = ".new";

// Creates the data file name whole or not at all: fill writes its contents
// into a new file beside it, which is renamed into place once closed, so a
// creation cut short (full disk, killed process) leaves no short file for
// every later request to trip over. fill returns the message of its first
// failure, or NULL. A file that cannot be made or renamed into place fails
// with openError, one that cannot be closed with closeError; the new file
// is removed then. The caller holds the lock.
static void createFile(const char *name, const char *(*fill)(FILE *), const char *openError, const char *closeError)
{
	std::string newName = std::string(name) + NEW_SUFFIX;
	makeFilename(newName.c_str());
	std::string newPath = buffer;
	makeFilename(name);
	std::string path = buffer;

	FILE *file = fopen(newPath.c_str(), "wb+");
	if (file == NULL)
		showError(openError);
	const char *failure = fill(file);
	long size = ftell(file);
	if (fclose(file) != 0 && failure == NULL)
		failure = closeError;
	// Some runtimes report a write cut short by a full disk as complete; the
	// new file must hold all that was written before it takes the name.
	struct stat written;
	if (failure == NULL && (stat(newPath.c_str(), &written) != 0 || written.st_size != size))
		failure = closeError;
	if (failure == NULL && rename(newPath.c_str(), path.c_str()) != 0)
		failure = openError;
	if (failure != NULL) {
		remove(newPath.c_str());
		showError(failure);
	}
}

// The streams of the data files that openDataFile opened and nobody has
// closed yet; at most the three tables and the counter are open at once.
static FILE *openFiles[4];

// Opens the data file name of the data directory for reading and writing in
// binary mode, keeping its contents; when it does not exist, creates it
// whole with the contents that fill writes first. An existing file that
// cannot be opened fails with openError and is never re-created, so it is
// never truncated. The caller holds the lock and closes the stream with
// closeDataFile.
FILE *openDataFile(const char *name, const char *(*fill)(FILE *), const char *openError, const char *closeError)
{
	makeFilename(name);
	FILE *file = fopen(buffer, "rb+");
	if (file == NULL) {
		if (errno != ENOENT)
			showError(openError);
		createFile(name, fill, openError, closeError);
		makeFilename(name);
		file = fopen(buffer, "rb+");
		if (file == NULL)
			showError(openError);
	}
	for (FILE *&slot : openFiles)
		if (slot == NULL) {
			slot = file;
			break;
		}
	return file;
}

// Closes a stream that openDataFile opened; fclose's result.
int closeDataFile(FILE *file)
{
	for (FILE *&slot : openFiles)
		if (slot == file)
			slot = NULL;
	return fclose(file);
}

// Closes every data file still open, so that what the request wrote into it
// has left this process, on shared filesystems too, before the lock is let
// go. Run by release_lock; nothing uses the streams afterwards.
void closeDataFiles(void)
{
	for (FILE *&slot : openFiles)
		if (slot != NULL) {
			fclose(slot);
			slot = NULL;
		}
}

// 1 when text begins with every character of prefix, else 0.
int startFrom(const char *text, const char *prefix)
{
	while (*prefix != '\0')
		if (*text++ != *prefix++)
			return 0;
	return 1;
}

// Converts the way atoi does (leading white space, an optional sign, decimal
// digits, the rest ignored, 0 without digits), but saturates to the 32-bit
// range instead of overflowing.
int toInt(const char *text)
{
	while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
		text++;
	int negative = *text == '-';
	if (*text == '-' || *text == '+')
		text++;
	long long value = 0;
	for (; *text >= '0' && *text <= '9'; text++) {
		value = value * 10 + (*text - '0');
		if (value > (long long)INT_MAX + 1)
			value = (long long)INT_MAX + 1;
	}
	if (negative)
		return (int)-value;
	return value > INT_MAX ? INT_MAX : (int)value;
}

static const uint32_t SHA256_K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
	0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
	0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
	0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
	0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
	0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
	0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
	0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
	0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static uint32_t rotateRight(uint32_t x, int n)
{
	return (x >> n) | (x << (32 - n));
}

// Runs the SHA-256 compression on one 64-byte block.
static void sha256Block(uint32_t state[8], const unsigned char block[64])
{
	uint32_t w[64];
	for (int i = 0; i < 16; i++)
		w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
		       (uint32_t)block[4 * i + 2] << 8 | block[4 * i + 3];
	for (int i = 16; i < 64; i++) {
		uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
		uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
		w[i] = w[i - 16] + s0 + w[i - 7] + s1;
	}
	uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
	uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
	for (int i = 0; i < 64; i++) {
		uint32_t t1 = h + (rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25)) +
			      ((e & f) ^ (~e & g)) + SHA256_K[i] + w[i];
		uint32_t t2 = (rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22)) +
			      ((a & b) ^ (a & c) ^ (b & c));
		h = g;
		g = f;
		f = e;
		e = d + t1;
		d = c;
		c = b;
		b = a;
		a = t1 + t2;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	state[5] += f;
	state[6] += g;
	state[7] += h;
}

// The SHA-256 digest of size bytes of data.
void sha256(const void *data, size_t size, unsigned char digest[DIGEST_SIZE])
{
	uint32_t state[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
			      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
	const unsigned char *bytes = (const unsigned char *)data;
	size_t left = size;
	for (; left >= 64; left -= 64, bytes += 64)
		sha256Block(state, bytes);

	// The tail, the 0x80 marker and the length in bits, big-endian.
	unsigned char block[128] = { 0 };
	memcpy(block, bytes, left);
	block[left] = 0x80;
	size_t blocks = left + 9 > 64 ? 2 : 1;
	uint64_t bits = (uint64_t)size * 8;
	for (int i = 0; i < 8; i++)
		block[blocks * 64 - 1 - i] = (unsigned char)(bits >> (8 * i));
	for (size_t i = 0; i < blocks; i++)
		sha256Block(state, block + 64 * i);

	for (int i = 0; i < 8; i++) {
		digest[4 * i] = (unsigned char)(state[i] >> 24);
		digest[4 * i + 1] = (unsigned char)(state[i] >> 16);
		digest[4 * i + 2] = (unsigned char)(state[i] >> 8);
		digest[4 * i + 3] = (unsigned char)state[i];
	}
}

// 1 when the 16 bytes hash to the configured client token digest. The
// digests are compared in constant time. Settings without a token digest end
// the request.
int isClientToken(const unsigned char token[TOKEN_SIZE])
{
	loadSettings();
	if (!settingsValid || !hasTokenDigest)
		showError(SETTINGS_ERROR);
	unsigned char digest[DIGEST_SIZE];
	sha256(token, TOKEN_SIZE, digest);
	unsigned char difference = 0;
	for (int i = 0; i < DIGEST_SIZE; i++)
		difference |= (unsigned char)(digest[i] ^ tokenDigest[i]);
	return difference == 0;
}
