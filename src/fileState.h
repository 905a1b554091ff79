// What tells one state of a file from another, so that a long-running
// process may keep what it read from a file until the file changes: its
// device and inode (a file put in its place by rename), its size, and its
// modification and change times to the nanosecond. The platform side takes
// them (platform/platform.h); this compares them.
#pragma once

struct FileState {
	// 0 when the state could not be taken: such a state is never the same
	// as any other.
	int known;
	// 1 when the file last changed so long before its state was taken
	// that any later change shows in its times, however coarse the file
	// system's clock: only then may what was read from it be kept.
	int settled;
	unsigned long long device, inode, size;
	long long modifiedSeconds, changedSeconds;
	long modifiedNanoseconds, changedNanoseconds;
};

// 1 when both states are known and agree in every field.
int sameFileState(const FileState &a, const FileState &b);
