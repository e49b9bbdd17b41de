#include <windows.h>

#include "config/registry_values.h"
#include "config/seen_store.h"
#include "core/state.h"
#include "mail/seen_messages.h"

// Hash of the text stored last for each account, 0 for none: a save that
// would write the same text again leaves the registry alone. The window
// thread's; LoadSeenMessages starts it afresh.
static uint32_t seen_written[MAX_ACCOUNTS];

// The ids are bytes from the servers: they keep every byte whatever the
// system's code page.
static void SeenValueName(int account, char name[2])
{
    name[0] = (char)('1' + account);
    name[1] = '\0';
}

void LoadSeenMessages(void)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        tray_model->remembered_count[a] = 0;
        tray_model->seen_owner[a][0] = '\0';
        seen_written[a] = 0;
    }
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SEEN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    wchar_t data[SEEN_TEXT_SIZE + 1];
    char text[SEEN_TEXT_SIZE];
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        wchar_t name[2] = {(wchar_t)(L'1' + a), L'\0'};
        DWORD type = REG_NONE;
        DWORD length = sizeof data - sizeof data[0];
        // Too long for the buffer (ERROR_MORE_DATA) is damaged: nothing known.
        if (RegQueryValueExW(key, name, 0, &type, (BYTE *)data, &length) != ERROR_SUCCESS ||
            type != REG_SZ)
            continue;
        data[length / sizeof data[0]] = L'\0';
        RegistryText(type, (const BYTE *)data, length, BYTE_EXACT_CODE_PAGE, text, sizeof text);
        if (ParseSeenMessages(a, text))
            seen_written[a] = SeenTextHash(text);
    }
    RegCloseKey(key);
}

void SaveSeenMessages(void)
{
    HKEY key = 0;
    char text[SEEN_TEXT_SIZE];
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        FormatSeenMessages(a, text, sizeof text);
        if (text[0] == '\0')
            continue;   // never listed, nothing remembered: what is stored stays
        uint32_t hash = SeenTextHash(text);
        if (hash == seen_written[a])
            continue;
        if (!key && RegCreateKeyExA(HKEY_CURRENT_USER, SEEN_KEY, 0, 0, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, 0, &key, 0) != ERROR_SUCCESS)
            return;
        char name[2];
        SeenValueName(a, name);
        if (WriteRegistryText(key, name, text, BYTE_EXACT_CODE_PAGE) == ERROR_SUCCESS)
            seen_written[a] = hash;
    }
    if (key)
        RegCloseKey(key);
}
