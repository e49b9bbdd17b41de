#include <windows.h>

#include "core/single_instance.h"

int AnotherCopyRunning(const char *mutex_name)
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
    return 0;
}
