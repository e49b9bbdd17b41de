// One copy of the program at a time, through a named mutex.
#pragma once

// The program's mutex. "Local\" puts it in the session's namespace: each
// signed-in user (fast user switching, a remote session) runs a copy of
// their own, and no other session's copy stops this one. The GUID makes the
// name the program's alone, so that no other program's object of the same
// name is taken for a running copy. The older name is the one earlier
// versions held: a copy of one of those still running counts too, so two
// programs never check the same mailboxes side by side.
#define PROGRAM_MUTEX_NAME "Local\\Quorvel.SingleInstance.{E5CADAE4-357B-4FCD-8E9B-25541899C7DA}"
#define OLDER_PROGRAM_MUTEX_NAME "MyGgMutex"

// 1 when another copy holds the mutex called mutex_name, or a copy of an
// older version holds the one called older_name; otherwise this copy takes
// mutex_name, holds it until it ends, and 0 is the answer.
int AnotherCopyRunning(const char *mutex_name, const char *older_name);
