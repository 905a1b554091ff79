// The score record and its 710-byte record form, and reading and writing one
// record at a numbered slot of an open file.
#pragma once
