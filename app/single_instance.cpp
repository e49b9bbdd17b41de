#include <windows.h>

#include "app/single_instance.h"

// Only looked for, never created: an older copy started later is not held
// back, but neither is this program by whatever else uses that plain name
// once no older copy is left.
static int OlderCopyRunning(const char *older_name)
{
    HANDLE older = OpenMutexA(SYNCHRONIZE, FALSE, older_name);
    if (!older)
        return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(older);
    return 1;
}

int AnotherCopyRunning(const char *mutex_name, const char *older_name)
{
    HANDLE single = CreateMutexA(0, TRUE, mutex_name);
    // A copy started elevated holds a mutex that a normal one may not open:
    // it is running all the same.
    if (!single)
        return GetLastError() == ERROR_ACCESS_DENIED;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(single);
        return 1;
    }
    if (older_name && OlderCopyRunning(older_name)) {
        CloseHandle(single);
        return 1;
    }
    return 0;
}
