#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "build_settings.h"
#include "config/password_store.h"
#include "config/scramble.h"
#include "config/settings.h"
#include "core/state.h"

enum {
    NAME_BUFFER_SIZE = 7,       // names of up to 6 characters are read
    DATA_BUFFER_SIZE = 15999,   // texts of up to 15998 characters and the NUL
    MARKER_LENGTH = 55          // scrambled into the 165 letters of "@"
};

// The stored interval: optional white space, one sign and digits, read like
// a C int but held at the int range instead of overflowing.
static int32_t ReadSignedDecimal(const char *text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    int negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value <= (int64_t)INT32_MAX + 1)
            value = value * 10 + (*text - '0');
        text++;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return (int32_t)value;
}

// "T" TLS, "S" STARTTLS; anything else, as a missing value, is None, so
// accounts stored before encryption existed keep working as they did.
static int32_t SecurityFromLetter(char letter)
{
    if (letter == 'T')
        return SECURITY_TLS;
    if (letter == 'S')
        return SECURITY_STARTTLS;
    return SECURITY_NONE;
}

static const char *SecurityLetter(int32_t security)
{
    if (security == SECURITY_TLS)
        return "T";
    if (security == SECURITY_STARTTLS)
        return "S";
    return "N";
}

static void LoadAccountValue(Account *account, char field, const char *text)
{
    switch (field) {
    case 'A':
        CopyText(account->server, sizeof(account->server), text);
        break;
    case 'B':
        CopyText(account->user, sizeof(account->user), text);
        break;
    case 'C':
        RestorePassword(text, account->password, sizeof(account->password));
        break;
    case 'D': {
        int32_t seconds = ReadSignedDecimal(text);
        account->interval_seconds = seconds < MIN_INTERVAL_SECONDS ? (uint32_t)MIN_INTERVAL_SECONDS
                                                                   : (uint32_t)seconds;
        break;
    }
    case 'E':
        CopyText(account->mail_program, sizeof(account->mail_program), text);
        break;
    case 'F':
        CopyText(account->sound_file, sizeof(account->sound_file), text);
        break;
    case 'G':
        account->auto_hide = text[0] == 'Y';
        break;
    case 'H':
        account->security = SecurityFromLetter(text[0]);
        break;
    }
}

int LoadSettings(void)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        WipeText(&app->accounts[a], sizeof(Account));
        app->accounts[a].interval_seconds = DEFAULT_INTERVAL_SECONDS;
    }
    filter_list[0] = '\0';
    app->installed = 0;

    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char name[NAME_BUFFER_SIZE];
        // One byte past what is offered, so that data without a NUL can still
        // be terminated.
        char data[DATA_BUFFER_SIZE + 1];
        for (DWORD index = 0;; index++) {
            DWORD name_length = sizeof(name);
            DWORD data_length = DATA_BUFFER_SIZE;
            // A name or data too long for the buffers fails the fetch, and
            // that ends the reading.
            if (RegEnumValueA(key, index, name, &name_length, 0, 0, (BYTE *)data,
                              &data_length) != ERROR_SUCCESS)
                break;
            name[name_length < sizeof(name) ? name_length : sizeof(name) - 1] = '\0';
            data[data_length < (DWORD)DATA_BUFFER_SIZE ? data_length : (DWORD)DATA_BUFFER_SIZE] = '\0';

            switch (name[0]) {
            case '$': {
                char digit = name[1];
                int a = digit >= '1' && digit <= '5' ? digit - '1' : MAX_ACCOUNTS - 1;
                LoadAccountValue(&app->accounts[a], digit ? name[2] : '\0', data);
                break;
            }
            case '+':
                CopyText(filter_list, FILTER_LIST_SIZE, data);
                break;
            case '#':
                app->always_connect = data[0] == 'Y';
                break;
            case '@':
                app->installed = 1;
                break;
            }
        }
        // The data may have held a legacy password, readable by anyone.
        WipeText(data, sizeof(data));
        RegCloseKey(key);
    }

    int any_active = 0;
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        Account *account = &app->accounts[a];
        account->active = account->server[0] && account->user[0] && account->interval_seconds;
        any_active |= account->active;
    }
    return any_active;
}

static void WriteText(HKEY key, const char *name, const char *text)
{
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text, (DWORD)strlen(text) + 1);
}

// Makes the first-run marker, 55 letters from b-q and B-Q. The generator
// keeps its state between saves and takes in the tick count at each, so two
// saves within one tick still write different markers.
static void MakeMarker(char marker[MARKER_LENGTH + 1])
{
    static uint32_t state;
    state ^= GetTickCount();
    for (int i = 0; i < MARKER_LENGTH; i++) {
        state = state * 1664525u + 1013904223u;
        unsigned r = state >> 24;
        marker[i] = (char)((r & 0x80) ? 'b' + (r & 15) : 'B' + (r & 15));
    }
    marker[MARKER_LENGTH] = '\0';
}

void SaveSettings(void)
{
    HKEY key = 0;
    // When the key cannot be had, the writes below fail on the null key and
    // nothing is reported; the changes in memory are still made.
    RegCreateKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, 0, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS, 0, &key, 0);

    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        Account *account = &app->accounts[a];
        char name[4] = {'$', (char)('1' + a), 'A', '\0'};
        WriteText(key, name, account->server);
        name[2] = 'B';
        WriteText(key, name, account->user);
        name[2] = 'C';
        WriteText(key, name, ProtectPassword(account->password));
        name[2] = 'D';
        char seconds[12];
        snprintf(seconds, sizeof(seconds), "%u",
                 account->interval_seconds < MIN_INTERVAL_SECONDS ? (unsigned)MIN_INTERVAL_SECONDS
                                                                  : (unsigned)account->interval_seconds);
        WriteText(key, name, seconds);
        name[2] = 'E';
        WriteText(key, name, account->mail_program);
        name[2] = 'F';
        WriteText(key, name, account->sound_file);
        name[2] = 'G';
        WriteText(key, name, account->auto_hide ? "Y" : "N");
        name[2] = 'H';
        WriteText(key, name, SecurityLetter(account->security));
        if (account->elapsed_seconds > account->interval_seconds)
            account->elapsed_seconds = account->interval_seconds;
    }

    // Writers keep the list terminated; a list that filled its block ends in
    // its last byte.
    filter_list[FILTER_LIST_SIZE - 1] = '\0';
    WriteText(key, "+", filter_list);
    app->filter_dirty = 0;
    WriteText(key, "#", app->always_connect ? "Y" : "N");

    if (!app->installed) {
        char marker[MARKER_LENGTH + 1];
        MakeMarker(marker);
        WriteText(key, "@", Scramble(marker, SCRAMBLE_KEY));
    }
    if (key)
        RegCloseKey(key);
}
