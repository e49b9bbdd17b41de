#include <windows.h>

#include <stdio.h>

#include "config/account_import.h"
#include "config/registry_values.h"
#include "core/state.h"

enum {
    IMPORT_BUFFER_SIZE = 99,
    IMPORT_TEXT_LIMIT = 39      // characters kept of each imported text
};

void ImportAccounts(void)
{
    int count = 0;
    unsigned number = 1;
    while (count < MAX_ACCOUNTS) {
        char path[96];
        snprintf(path, sizeof(path), IMPORT_KEY_FORMAT, number);
        number++;
        HKEY key;
        // The first missing number ends the import.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            break;

        Account *account = 0;
        for (DWORD index = 0;; index++) {
            wchar_t wide_name[IMPORT_BUFFER_SIZE];
            wchar_t wide_data[IMPORT_BUFFER_SIZE + 1];
            DWORD type, length;
            // A value too long for the buffers ends this key's reading.
            if (FetchRegistryValue(key, index, wide_name, IMPORT_BUFFER_SIZE, &type,
                                   (BYTE *)wide_data, sizeof wide_data, &length) != REGISTRY_VALUE)
                break;
            char name[IMPORT_BUFFER_SIZE];
            char data[IMPORT_BUFFER_SIZE];
            RegistryNameText(wide_name, name, sizeof name);
            RegistryText(type, (const BYTE *)wide_data, length, CP_ACP, data, sizeof data);

            int is_server = SameTextIgnoringCase(name, "POP3 SERVER");
            int is_user = SameTextIgnoringCase(name, "POP3 USER NAME");
            if (!is_server && !is_user)
                continue;
            // A key takes an account only when it has a POP3 value; the
            // account then holds that key's names alone, so a key without a
            // server value gives an empty server, not the one loaded before.
            if (!account) {
                account = &settings->accounts[count++];
                account->server[0] = '\0';
                account->user[0] = '\0';
            }
            if (is_server)
                CopyText(account->server, IMPORT_TEXT_LIMIT + 1, data);
            else
                CopyText(account->user, IMPORT_TEXT_LIMIT + 1, data);
        }
        RegCloseKey(key);
    }

    if (count == 0) {
        char name[IMPORT_BUFFER_SIZE];
        DWORD size = sizeof(name);
        if (GetUserNameA(name, &size)) {
            name[sizeof(name) - 1] = '\0';
            CopyText(settings->accounts[0].user, IMPORT_TEXT_LIMIT + 1, name);
        }
    }
}
