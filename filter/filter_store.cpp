/*
 * Writes the whole filter text to the current user's registry as one string value, with a length
 * that includes the NUL.
 */
#include <windows.h>

#include <string.h>

#include "config/settings.h"
#include "core/state.h"
#include "filter/filter_list.h"

void SaveFilterList(void)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, 0, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, 0, &key, 0) == ERROR_SUCCESS) {
        RegSetValueExA(key, "+", 0, REG_SZ, (const BYTE *)filter_list,
                       (DWORD)strlen(filter_list) + 1);
        RegCloseKey(key);
    }
    app->filter_dirty = 0;
}
