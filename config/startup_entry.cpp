#include <windows.h>

#include <string.h>

#include "config/startup_entry.h"
#include "core/state.h"

enum {
    RUN_NAME_SIZE = 78,
    // A quoted full path: MAX_PATH, the two quotes and the NUL.
    RUN_DATA_SIZE = MODULE_PATH_SIZE + 3
};

enum EntryForm { ENTRY_ABSENT, ENTRY_PLAIN, ENTRY_QUOTED };

// The first value called RUN_VALUE decides: this program's path quoted or
// unquoted is the entry, anything else is not.
static EntryForm FindEntry(HKEY key, const char *quoted)
{
    const char *plain = app->module_path;
    for (DWORD index = 0;; index++) {
        char name[RUN_NAME_SIZE];
        char data[RUN_DATA_SIZE + 1];
        DWORD name_length = sizeof(name);
        DWORD data_length = RUN_DATA_SIZE;
        LONG result = RegEnumValueA(key, index, name, &name_length, 0, 0, (BYTE *)data,
                                    &data_length);
        // A value too long for the buffers is some other program's (ours
        // always fits), so it is passed over; stopping there would leave
        // this program's entry in place when the user disables it.
        if (result == ERROR_MORE_DATA)
            continue;
        if (result != ERROR_SUCCESS)
            return ENTRY_ABSENT;
        name[name_length < sizeof(name) ? name_length : sizeof(name) - 1] = '\0';
        if (!SameTextIgnoringCase(name, RUN_VALUE))
            continue;
        data[data_length < (DWORD)RUN_DATA_SIZE ? data_length : (DWORD)RUN_DATA_SIZE] = '\0';
        if (plain[0] && strcmp(data, quoted) == 0)
            return ENTRY_QUOTED;
        if (plain[0] && strcmp(data, plain) == 0)
            return ENTRY_PLAIN;
        return ENTRY_ABSENT;
    }
}

int StartupEntry(int set, int enable)
{
    // The path in quotes, so that a path with blanks cannot be read as a
    // shorter program followed by arguments.
    char quoted[RUN_DATA_SIZE];
    CopyText(quoted, sizeof(quoted), "\"");
    AppendText(quoted, sizeof(quoted), app->module_path);
    AppendText(quoted, sizeof(quoted), "\"");

    HKEY key = 0;
    EntryForm form = ENTRY_ABSENT;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, 0, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, 0, &key, 0) == ERROR_SUCCESS)
        form = FindEntry(key, quoted);
    else
        key = 0;

    if (!set) {
        if (key)
            RegCloseKey(key);
        return form != ENTRY_ABSENT;
    }

    if (key) {
        if (enable && form != ENTRY_QUOTED && app->module_path[0])
            RegSetValueExA(key, RUN_VALUE, 0, REG_SZ, (const BYTE *)quoted,
                           (DWORD)strlen(quoted) + 1);
        else if (!enable && form != ENTRY_ABSENT)
            RegSetValueExA(key, RUN_VALUE, 0, REG_SZ, (const BYTE *)"", 1);
        RegCloseKey(key);
    }
    return enable;
}
