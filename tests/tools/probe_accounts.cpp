#include "tools/probe_accounts.h"

#include <windows.h>

#include <stdio.h>

#include "config/settings.h"
#include "core/state.h"

int StoreProbeAccounts(int32_t protocol, unsigned interval, int count, char **pairs)
{
    instance = GetModuleHandleA(0);
    if (!AllocateState())
        return 0;
    RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
    for (int a = 0; a < count && a < MAX_ACCOUNTS; a++) {
        Account *account = &settings->accounts[a];
        CopyText(account->server, sizeof account->server, pairs[2 * a]);
        CopyText(account->user, sizeof account->user, pairs[2 * a + 1]);
        snprintf(account->password, sizeof account->password, "pw-%s", pairs[2 * a + 1]);
        account->interval_seconds = interval;
        account->protocol = protocol;
    }
    settings->installed = 1;
    SaveSettings();
    FreeState();
    return 1;
}
