// The data-directory lock that serialises the processes of one data directory.
#pragma once

void get_lock(void);
void release_lock(void);
