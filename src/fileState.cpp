// The comparison of two states of a file.
#include "fileState.h"

int sameFileState(const FileState &a, const FileState &b)
{
	return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
	       a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds &&
	       a.changedSeconds == b.changedSeconds && a.changedNanoseconds == b.changedNanoseconds;
}
