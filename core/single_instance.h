// One copy of the program at a time, through a named mutex.
#pragma once

// The program's mutex, in the session's namespace, under a name that is its
// own; and the name older versions held, so that one of those still running
// is found.
#define PROGRAM_MUTEX_NAME "Local\\Quorvel.SingleInstance.{E5CADAE4-357B-4FCD-8E9B-25541899C7DA}"
#define OLDER_PROGRAM_MUTEX_NAME "MyGgMutex"

// 1 when another copy holds the mutex called mutex_name, or a copy of an
// older version holds the one called older_name; otherwise this copy takes
// mutex_name, holds it until it ends, and 0 is the answer.
int AnotherCopyRunning(const char *mutex_name, const char *older_name);
