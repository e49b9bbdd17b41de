#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "build_settings.h"
#include "config/password_store.h"
#include "config/registry_values.h"
#include "config/scramble.h"
#include "config/settings.h"
#include "config/stored_values.h"
#include "core/state.h"
#include "mail/filter_list.h"

enum {
    NAME_BUFFER_SIZE = 7,   // names of up to 6 characters are read
    // The largest value the program writes, a full filter list and its NUL
    // in UTF-16, fits whole, so everything written loads back.
    DATA_BUFFER_COUNT = FILTER_LIST_SIZE + 1,
    MARKER_LENGTH = 55      // scrambled into the 165 letters of "@"
};

// Texts typed into the dialog are in the system's code page and are kept
// in it; the filter list holds raw bytes and must survive every code page.
#define TEXT_CODE_PAGE CP_ACP

// What the registry gave for one value.
struct StoredData {
    DWORD type;
    const BYTE *data;
    DWORD length;
};

// The value as text of the system's code page, cut to TEXT_SIZE.
static void StoredText(const StoredData *stored, char *text, size_t size)
{
    RegistryText(stored->type, stored->data, stored->length, TEXT_CODE_PAGE, text, size);
}

static void LoadServer(Account *account, const StoredData *stored)
{
    StoredText(stored, account->server, sizeof account->server);
}

static void LoadUser(Account *account, const StoredData *stored)
{
    StoredText(stored, account->user, sizeof account->user);
}

// Marks the value kept when its secret could not be opened.
static void NoteRestored(Account *account, char letter, int restored)
{
    if (restored)
        account->kept_values &= ~KEPT_LETTER(letter);
    else
        account->kept_values |= KEPT_LETTER(letter);
}

static void LoadPassword(Account *account, const StoredData *stored)
{
    // The longest legacy form the scrambling can restore, 765 letters.
    char text[PROTECT_BUFFER_SIZE];
    StoredText(stored, text, sizeof text);
    NoteRestored(account, VALUE_PASSWORD,
                 RestorePassword(text, account->password, sizeof(account->password)));
    WipeText(text, sizeof text);
}

static void LoadInterval(Account *account, const StoredData *stored)
{
    char text[TEXT_SIZE];
    StoredText(stored, text, sizeof text);
    account->interval_seconds = ReadStoredInterval(text);
}

// Paths keep every character: UTF-16 in the registry, UTF-8 here.
static void LoadPath(const StoredData *stored, char *path, size_t size)
{
    wchar_t wide[PATH_TEXT_LIMIT + 1];
    RegistryWideText(stored->type, stored->data, stored->length, wide, COUNTOF(wide));
    NarrowText(wide, wcslen(wide), CP_UTF8, path, size);
}

static void LoadMailProgram(Account *account, const StoredData *stored)
{
    LoadPath(stored, account->mail_program, PROGRAM_SIZE);
}

static void LoadSoundFile(Account *account, const StoredData *stored)
{
    LoadPath(stored, account->sound_file, SOUND_SIZE);
}

// "Y" or, for anything else, no.
static int32_t StoredYes(const StoredData *stored)
{
    char text[TEXT_SIZE];
    StoredText(stored, text, sizeof text);
    return text[0] == 'Y';
}

static void LoadAutoHide(Account *account, const StoredData *stored)
{
    account->auto_hide = StoredYes(stored);
}

static void LoadSecurity(Account *account, const StoredData *stored)
{
    char text[TEXT_SIZE];
    StoredText(stored, text, sizeof text);
    account->security = SecurityFromLetter(text[0]);
}

static void LoadRefreshToken(Account *account, const StoredData *stored)
{
    char text[PROTECTED_TOKEN_SIZE];
    StoredText(stored, text, sizeof text);
    NoteRestored(account, VALUE_REFRESH_TOKEN,
                 RestoreRefreshToken(text, account->refresh_token, sizeof(account->refresh_token)));
    WipeText(text, sizeof text);
}

static void LoadSignIn(Account *account, const StoredData *stored)
{
    char text[TEXT_SIZE];
    StoredText(stored, text, sizeof text);
    account->sign_in = SignInFromLetter(text[0]);
}

static void LoadSignedInAddress(Account *account, const StoredData *stored)
{
    StoredText(stored, account->signed_in_address, sizeof account->signed_in_address);
}

// Accounts stored before the option had none: no notification.
static void LoadWindowsNotification(Account *account, const StoredData *stored)
{
    account->windows_notification = StoredYes(stored);
}

static void LoadProtocol(Account *account, const StoredData *stored)
{
    char text[TEXT_SIZE];
    StoredText(stored, text, sizeof text);
    account->protocol = ProtocolFromLetter(text[0]);
}

static void WriteText(HKEY key, const char *name, const char *text)
{
    WriteRegistryText(key, name, text, TEXT_CODE_PAGE);
}

static void WritePath(HKEY key, const char *name, const char *path)
{
    wchar_t wide[PROGRAM_SIZE];
    WidenText(path, CP_UTF8, wide, COUNTOF(wide));
    WriteRegistryWideText(key, name, wide);
}

static void WriteRefreshToken(HKEY key, const char *name, const char *token)
{
    char stored[PROTECTED_TOKEN_SIZE];
    ProtectRefreshToken(token, stored, sizeof(stored));
    WriteText(key, name, stored);
}

static void SaveServer(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, account->server);
}

static void SaveUser(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, account->user);
}

static void SavePassword(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, ProtectPassword(account->password));
}

static void SaveInterval(HKEY key, const char *name, const Account *account)
{
    char seconds[12];
    snprintf(seconds, sizeof(seconds), "%u",
             account->interval_seconds < MIN_INTERVAL_SECONDS
                 ? (unsigned)MIN_INTERVAL_SECONDS
                 : (unsigned)account->interval_seconds);
    WriteText(key, name, seconds);
}

static void SaveMailProgram(HKEY key, const char *name, const Account *account)
{
    WritePath(key, name, account->mail_program);
}

static void SaveSoundFile(HKEY key, const char *name, const Account *account)
{
    WritePath(key, name, account->sound_file);
}

static void SaveAutoHide(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, account->auto_hide ? "Y" : "N");
}

static void SaveSecurity(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, SecurityLetter(account->security));
}

static void SaveRefreshToken(HKEY key, const char *name, const Account *account)
{
    WriteRefreshToken(key, name, account->refresh_token);
}

static void SaveSignInKind(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, SignInLetter(account->sign_in));
}

static void SaveSignedInAddress(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, account->signed_in_address);
}

static void SaveWindowsNotification(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, account->windows_notification ? "Y" : "N");
}

static void SaveProtocol(HKEY key, const char *name, const Account *account)
{
    WriteText(key, name, ProtocolLetter(account->protocol));
}

// Every value of an account, "$n" and its letter, in the order saves write
// them: how it loads and how it is saved. A secret's loader marks the value
// kept when the secret cannot be opened; any other load clears the mark.
struct AccountValueRule {
    char letter;
    int32_t secret;
    void (*load)(Account *account, const StoredData *stored);
    void (*save)(HKEY key, const char *name, const Account *account);
};

static const AccountValueRule ACCOUNT_VALUES[] = {
    {VALUE_SERVER, 0, LoadServer, SaveServer},
    {VALUE_USER, 0, LoadUser, SaveUser},
    {VALUE_PASSWORD, 1, LoadPassword, SavePassword},
    {VALUE_INTERVAL, 0, LoadInterval, SaveInterval},
    {VALUE_MAIL_PROGRAM, 0, LoadMailProgram, SaveMailProgram},
    {VALUE_SOUND_FILE, 0, LoadSoundFile, SaveSoundFile},
    {VALUE_AUTO_HIDE, 0, LoadAutoHide, SaveAutoHide},
    {VALUE_SECURITY, 0, LoadSecurity, SaveSecurity},
    {VALUE_REFRESH_TOKEN, 1, LoadRefreshToken, SaveRefreshToken},
    {VALUE_SIGN_IN, 0, LoadSignIn, SaveSignInKind},
    {VALUE_SIGNED_IN_ADDRESS, 0, LoadSignedInAddress, SaveSignedInAddress},
    {VALUE_WINDOWS_NOTIFICATION, 0, LoadWindowsNotification, SaveWindowsNotification},
    {VALUE_PROTOCOL, 0, LoadProtocol, SaveProtocol},
};

static const AccountValueRule *FindAccountValue(char letter)
{
    for (const AccountValueRule &rule : ACCOUNT_VALUES)
        if (rule.letter == letter)
            return &rule;
    return 0;
}

// Non-zero for the names SaveSettings writes: "$1A" to "$5M", "+", "#", "!", "@".
static int OwnName(const char *name)
{
    if (name[0] == '$')
        return name[1] >= '1' && name[1] <= '5' && FindAccountValue(name[2]) && !name[3];
    return (name[0] == '+' || name[0] == '#' || name[0] == '!' || name[0] == '@') && !name[1];
}

static Account *SelectAccount(const char *name)
{
    char digit = name[1];
    int a = digit >= '1' && digit <= '5' ? digit - '1' : MAX_ACCOUNTS - 1;
    return &settings->accounts[a];
}

static void LoadValue(const char *name, DWORD type, const BYTE *data, DWORD length)
{
    switch (name[0]) {
    case '$': {
        const AccountValueRule *rule = FindAccountValue(name[1] ? name[2] : '\0');
        if (!rule)
            break;
        Account *account = SelectAccount(name);
        StoredData stored = {type, data, length};
        rule->load(account, &stored);
        // A secret that could not be opened stays kept: its loader says.
        if (!rule->secret)
            account->kept_values &= ~KEPT_LETTER(rule->letter);
        break;
    }
    case '+':
        RegistryText(type, data, length, BYTE_EXACT_CODE_PAGE, filter_list, FILTER_LIST_SIZE);
        settings->kept_values &= ~KEPT_FILTER_LIST;
        break;
    case '#': {
        char text[2];
        RegistryText(type, data, length, TEXT_CODE_PAGE, text, sizeof text);
        settings->always_connect = text[0] == 'Y';
        settings->kept_values &= ~KEPT_ALWAYS_CONNECT;
        break;
    }
    case '!': {
        char text[2];
        RegistryText(type, data, length, TEXT_CODE_PAGE, text, sizeof text);
        settings->keyboard_light = text[0] != 'N';
        settings->kept_values &= ~KEPT_KEYBOARD_LIGHT;
        break;
    }
    case '@':
        settings->installed = 1;
        break;
    }
}

// A value of the program's own too long to load: what it held stays in the
// registry, and the save leaves it there.
static void KeepValue(const char *name)
{
    switch (name[0]) {
    case '$':
        SelectAccount(name)->kept_values |= KEPT_LETTER(name[2]);
        break;
    case '+':
        settings->kept_values |= KEPT_FILTER_LIST;
        break;
    case '#':
        settings->kept_values |= KEPT_ALWAYS_CONNECT;
        break;
    case '!':
        settings->kept_values |= KEPT_KEYBOARD_LIGHT;
        break;
    case '@':
        settings->installed = 1;   // only its presence counts
        break;
    }
}

int LoadSettings(void)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        WipeText(&settings->accounts[a], sizeof(Account));
        settings->accounts[a].interval_seconds = DEFAULT_INTERVAL_SECONDS;
    }
    filter_list[0] = '\0';
    settings->installed = 0;
    // On unless the user turned it off.
    settings->keyboard_light = 1;
    settings->kept_values = 0;

    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        wchar_t wide_name[NAME_BUFFER_SIZE];
        char name[NAME_BUFFER_SIZE];
        // Wide, so that the text data is aligned for the conversion.
        static_assert(sizeof(wchar_t) == 2, "UTF-16 registry data");
        wchar_t data[DATA_BUFFER_COUNT];
        for (DWORD index = 0;; index++) {
            DWORD type, length;
            // A value that does not fit is passed over, not taken for the
            // end: a foreign value enumerated first must not hide ours.
            RegistryFetch got = FetchRegistryValue(key, index, wide_name, NAME_BUFFER_SIZE, &type,
                                                   (BYTE *)data, sizeof data, &length);
            if (got == REGISTRY_END)
                break;
            RegistryNameText(wide_name, name, sizeof name);
            if (got == REGISTRY_MISFIT) {
                if (OwnName(name))
                    KeepValue(name);
                continue;
            }
            LoadValue(name, type, (const BYTE *)data, length);
        }
        // The data may have held a legacy password, readable by anyone.
        WipeText(data, sizeof(data));
        RegCloseKey(key);
    }
    CloseFilterList();

    int any_active = 0;
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        Account *account = &settings->accounts[a];
        account->active = account->server[0] && account->user[0] && account->interval_seconds;
        any_active |= account->active;
    }
    return any_active;
}

static void WriteFilterList(HKEY key)
{
    if (settings->kept_values & KEPT_FILTER_LIST)
        return;
    // Writers keep the list terminated; a list that filled its block ends in
    // its last byte.
    filter_list[FILTER_LIST_SIZE - 1] = '\0';
    WriteRegistryText(key, "+", filter_list, BYTE_EXACT_CODE_PAGE);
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

// The account's value "$n" and letter, from the record given.
static void WriteValueOf(HKEY key, int a, const Account *account, const AccountValueRule *rule)
{
    char name[4] = {'$', (char)('1' + a), rule->letter, '\0'};
    rule->save(key, name, account);
}

static void WriteAccountValue(HKEY key, int a, const AccountValueRule *rule)
{
    WriteValueOf(key, a, &settings->accounts[a], rule);
}

static HKEY CreateSettingsKey(void)
{
    HKEY key = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, 0, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, 0, &key, 0) != ERROR_SUCCESS)
        key = 0;
    return key;
}

// "$nI" to "$nK": the protected refresh token, the provider, the address.
// They are the user's new sign-in, so a value kept from loading gives way.
static const char SIGN_IN_VALUES[] = {VALUE_REFRESH_TOKEN, VALUE_SIGN_IN, VALUE_SIGNED_IN_ADDRESS};

void SaveSignInOf(int account_index, const Account *account)
{
    HKEY key = CreateSettingsKey();
    if (!key)
        return;
    for (char letter : SIGN_IN_VALUES)
        WriteValueOf(key, account_index, account, FindAccountValue(letter));
    RegCloseKey(key);
}

void SaveSignIn(int account_index)
{
    SaveSignInOf(account_index, &settings->accounts[account_index]);
    for (char letter : SIGN_IN_VALUES)
        settings->accounts[account_index].kept_values &= ~KEPT_LETTER(letter);
}

static void SaveAccount(HKEY key, int a)
{
    Account *account = &settings->accounts[a];
    for (const AccountValueRule &rule : ACCOUNT_VALUES)
        if (!(account->kept_values & KEPT_LETTER(rule.letter)))
            WriteAccountValue(key, a, &rule);
}

void SaveSettings(void)
{
    // When the key cannot be had, the writes below fail on the null key and
    // nothing is reported; the changes in memory are still made.
    HKEY key = CreateSettingsKey();
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        SaveAccount(key, a);
    WriteFilterList(key);
    tray_model->filter_dirty = 0;
    if (!(settings->kept_values & KEPT_ALWAYS_CONNECT))
        WriteText(key, "#", settings->always_connect ? "Y" : "N");
    if (!(settings->kept_values & KEPT_KEYBOARD_LIGHT))
        WriteText(key, "!", settings->keyboard_light ? "Y" : "N");

    if (!settings->installed) {
        char marker[MARKER_LENGTH + 1];
        MakeMarker(marker);
        char scrambled[SCRAMBLE_BUFFER_SIZE];
        WriteText(key, "@", Scramble(marker, SCRAMBLE_KEY, scrambled));
    }
    if (key)
        RegCloseKey(key);
}

void SaveEditedAccounts(const Account edited[MAX_ACCOUNTS])
{
    memcpy(settings->accounts, edited, MAX_ACCOUNTS * sizeof(Account));
    SaveSettings();
}

void SaveKeyboardLightSetting(int on)
{
    settings->keyboard_light = on != 0;
    HKEY key = CreateSettingsKey();
    if (key) {
        WriteText(key, "!", settings->keyboard_light ? "Y" : "N");
        RegCloseKey(key);
    }
    settings->kept_values &= ~KEPT_KEYBOARD_LIGHT;
}

void SaveFilterList(void)
{
    HKEY key = CreateSettingsKey();
    if (key) {
        WriteFilterList(key);
        RegCloseKey(key);
    }
    tray_model->filter_dirty = 0;
}
