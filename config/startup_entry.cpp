#include <windows.h>

#include <wchar.h>

#include "config/registry_values.h"
#include "config/startup_entry.h"
#include "core/state.h"

enum {
    RUN_NAME_SIZE = 78,
    // A quoted full path: MAX_PATH, the two quotes and the NUL.
    RUN_DATA_SIZE = MODULE_PATH_SIZE + 3
};

// ENTRY_EMPTY: the value with no command, as older versions left it when
// turned off; Windows lists it as a start-up program all the same.
enum EntryForm { ENTRY_ABSENT, ENTRY_EMPTY, ENTRY_PLAIN, ENTRY_QUOTED };

// The first value called RUN_VALUE decides: this program's path quoted or
// unquoted is the entry, anything else is not. Wide throughout, so that a
// path outside the ANSI code page is compared as it is.
static EntryForm FindEntry(HKEY key, const wchar_t *quoted)
{
    const wchar_t *plain = program_path;
    for (DWORD index = 0;; index++) {
        wchar_t name[RUN_NAME_SIZE];
        wchar_t data[RUN_DATA_SIZE + 1];
        DWORD type, length;
        RegistryFetch got = FetchRegistryValue(key, index, name, RUN_NAME_SIZE, &type,
                                               (BYTE *)data, sizeof data, &length);
        // A value too long for the buffers is some other program's (ours
        // always fits), so it is passed over; stopping there would leave
        // this program's entry in place when the user disables it.
        if (got == REGISTRY_MISFIT)
            continue;
        if (got == REGISTRY_END)
            return ENTRY_ABSENT;
        char ascii_name[RUN_NAME_SIZE];
        RegistryNameText(name, ascii_name, sizeof ascii_name);
        if (!SameTextIgnoringCase(ascii_name, RUN_VALUE))
            continue;
        wchar_t text[RUN_DATA_SIZE];
        RegistryWideText(type, (const BYTE *)data, length, text, RUN_DATA_SIZE);
        if (plain[0] && wcscmp(text, quoted) == 0)
            return ENTRY_QUOTED;
        if (plain[0] && wcscmp(text, plain) == 0)
            return ENTRY_PLAIN;
        return text[0] ? ENTRY_ABSENT : ENTRY_EMPTY;
    }
}

int StartupEntry(int set, int enable)
{
    // The path in quotes, so that a path with blanks cannot be read as a
    // shorter program followed by arguments.
    wchar_t quoted[RUN_DATA_SIZE];
    size_t length = wcsnlen(program_path, MODULE_PATH_SIZE - 1);
    quoted[0] = L'"';
    wmemcpy(quoted + 1, program_path, length);
    quoted[length + 1] = L'"';
    quoted[length + 2] = L'\0';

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
        return form == ENTRY_PLAIN || form == ENTRY_QUOTED;
    }

    if (key) {
        if (enable && form != ENTRY_QUOTED && program_path[0])
            WriteRegistryWideText(key, RUN_VALUE, quoted);
        else if (!enable && form != ENTRY_ABSENT)
            RegDeleteValueA(key, RUN_VALUE);
        RegCloseKey(key);
    }
    return enable;
}
