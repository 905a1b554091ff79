// The data-directory lock that serialises the writers of one data directory
// and lets its readers run side by side.
#pragma once

// Thrown by needExclusiveLock when a process that holds the lock shared
// reaches a write: it lets the lock go and starts its job again under the
// exclusive lock.
struct ExclusiveLockNeeded {
};

void get_lock(void);
void get_shared_lock(void);
void needExclusiveLock(void);
void release_lock(void);
