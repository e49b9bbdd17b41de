#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build_settings.h"
#include "config/password_store.h"
#include "config/scramble.h"
#include "config/settings.h"
#include "mail/filter_list.h"
#include "unit/test_state.h"
#include "win/support/registry_support.h"

namespace {

enum Field { NOTHING, SERVER, USER, PASSWORD, INTERVAL, PROGRAM, SOUND, AUTO_HIDE, SECURITY,
             FILTER, ALWAYS, INSTALLED, SIGN_IN, ADDRESS, REFRESH_TOKEN, NOTIFICATION, PROTOCOL };

// What one stored value is expected to do to the loaded state.
struct Effect {
    // Counts from 0 while the value names count from 1, so "$3A" goes with 2. For fields outside
    // the accounts it still has to be a valid index, because Apply takes the account's address
    // before it looks at the field.
    int account;
    Field field;
    std::string text;
    uint32_t number;
};

struct Expected {
    Account accounts[MAX_ACCOUNTS];
    std::string filter;
    int32_t always_connect;
    int32_t installed;
};

// always_connect is a parameter because a load that finds no "#" value keeps the setting from
// before; callers pass what they gave to SpoilState.
Expected Defaults(int32_t always_connect)
{
    Expected expected;
    // Zero bytes make the texts empty and the numbers 0. Of the account fields compared later, the
    // interval is the one with another default, so it is set afterwards.
    memset(expected.accounts, 0, sizeof(expected.accounts));
    for (Account &account : expected.accounts)
        account.interval_seconds = DEFAULT_INTERVAL_SECONDS;
    expected.always_connect = always_connect;
    expected.installed = 0;
    return expected;
}

void Apply(Expected *expected, const Effect &effect)
{
    Account *account = &expected->accounts[effect.account];
    switch (effect.field) {
    case NOTHING: break;
    case SERVER: CopyText(account->server, sizeof(account->server), effect.text.c_str()); break;
    case USER: CopyText(account->user, sizeof(account->user), effect.text.c_str()); break;
    case PASSWORD:
        CopyText(account->password, sizeof(account->password), effect.text.c_str());
        break;
    case INTERVAL: account->interval_seconds = effect.number; break;
    // The paths hold PATH_TEXT_LIMIT characters, whatever their bytes.
    case PROGRAM:
        CopyText(account->mail_program, PATH_TEXT_LIMIT + 1, effect.text.c_str());
        break;
    case SOUND:
        CopyText(account->sound_file, PATH_TEXT_LIMIT + 1, effect.text.c_str());
        break;
    case AUTO_HIDE: account->auto_hide = (int32_t)effect.number; break;
    case NOTIFICATION: account->windows_notification = (int32_t)effect.number; break;
    case SECURITY: account->security = (int32_t)effect.number; break;
    case PROTOCOL: account->protocol = (int32_t)effect.number; break;
    case SIGN_IN: account->sign_in = (int32_t)effect.number; break;
    case ADDRESS:
        CopyText(account->signed_in_address, sizeof(account->signed_in_address),
                 effect.text.c_str());
        break;
    case REFRESH_TOKEN:
        CopyText(account->refresh_token, sizeof(account->refresh_token), effect.text.c_str());
        break;
    case FILTER: expected->filter = effect.text; break;
    case ALWAYS: expected->always_connect = (int32_t)effect.number; break;
    case INSTALLED: expected->installed = 1; break;
    }
}

// Fills everything LoadSettings replaces with junk, so that a field it
// forgets to reset shows.
void SpoilState(int32_t always_connect)
{
    memset(settings->accounts, 0xA5, sizeof(settings->accounts));
    for (Account &account : settings->accounts) {
        account.server[SERVER_SIZE - 1] = '\0';
        account.user[USER_SIZE - 1] = '\0';
        account.password[PASSWORD_SIZE - 1] = '\0';
        account.mail_program[PROGRAM_SIZE - 1] = '\0';
        account.sound_file[SOUND_SIZE - 1] = '\0';
        account.signed_in_address[ADDRESS_SIZE - 1] = '\0';
        account.refresh_token[REFRESH_TOKEN_SIZE - 1] = '\0';
    }
    CopyText(filter_list, FILTER_LIST_SIZE, "junk\t");
    settings->installed = 1;
    settings->always_connect = always_connect;
}

// Compares every field LoadSettings writes except active, which has its own
// test; passwords are compared without being printed.
void ExpectLoaded(const Expected &expected, const std::string &label)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        const Account &want = expected.accounts[a];
        const Account &got = settings->accounts[a];
        SCOPED_TRACE(label + ", account " + std::to_string(a + 1));
        EXPECT_STREQ(got.server, want.server);
        EXPECT_STREQ(got.user, want.user);
        EXPECT_TRUE(strcmp(got.password, want.password) == 0) << "password differs";
        EXPECT_EQ(got.interval_seconds, want.interval_seconds);
        EXPECT_STREQ(got.mail_program, want.mail_program);
        EXPECT_STREQ(got.sound_file, want.sound_file);
        EXPECT_EQ(got.auto_hide, want.auto_hide);
        EXPECT_EQ(got.windows_notification, want.windows_notification);
        EXPECT_EQ(got.security, want.security);
        EXPECT_EQ(got.protocol, want.protocol);
        EXPECT_EQ(got.sign_in, want.sign_in);
        EXPECT_STREQ(got.signed_in_address, want.signed_in_address);
        EXPECT_TRUE(strcmp(got.refresh_token, want.refresh_token) == 0) << "refresh token differs";
    }
    EXPECT_EQ(std::string(filter_list), expected.filter) << label;
    EXPECT_EQ(settings->always_connect, expected.always_connect) << label;
    EXPECT_EQ(settings->installed, expected.installed) << label;
}

// Two lower-case digits for each byte, the high half first, so 0x3F gives "3f".
std::string Hex(const BYTE *bytes, DWORD length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < length; i++) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The reverse of Hex, without error reports: an odd digit at the end is dropped.
std::vector<BYTE> Unhex(const std::string &text)
{
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back((BYTE)strtoul(text.substr(i, 2).c_str(), 0, 16));
    return bytes;
}

// The stored form the program itself would write, or one under another
// entropy, which stands for a blob from another program, user or machine.
std::string ProtectedForm(const std::string &secret, const char *entropy_text)
{
    // The lengths leave out the terminating NUL, so neither the secret nor the entropy includes
    // one. The casts drop const because DATA_BLOB holds a plain pointer; the call only reads these
    // two.
    DATA_BLOB clear = {(DWORD)secret.size(), (BYTE *)secret.data()};
    DATA_BLOB entropy = {(DWORD)strlen(entropy_text), (BYTE *)entropy_text};
    DATA_BLOB blob = {0, 0};
    EXPECT_TRUE(CryptProtectData(&clear, L"", &entropy, 0, 0, CRYPTPROTECT_UI_FORBIDDEN, &blob));
    std::string text = PROTECTED_PREFIX + Hex(blob.pbData, blob.cbData);
    // The system allocates the output and leaves it to the caller to free, which must wait until
    // Hex has read it.
    LocalFree(blob.pbData);
    return text;
}

// 0 when the system cannot open the stored form with the entropy given.
bool OpenProtectedForm(const std::string &stored, const char *entropy_text, std::string *secret)
{
    if (stored.compare(0, strlen(PROTECTED_PREFIX), PROTECTED_PREFIX) != 0)
        return false;
    std::vector<BYTE> bytes = Unhex(stored.substr(strlen(PROTECTED_PREFIX)));
    DATA_BLOB blob = {(DWORD)bytes.size(), bytes.data()};
    // A null entropy_text means opening without entropy, for which the call below gets a null
    // pointer in place of this blob.
    DATA_BLOB entropy = {(DWORD)(entropy_text ? strlen(entropy_text) : 0), (BYTE *)entropy_text};
    DATA_BLOB clear = {0, 0};
    if (!CryptUnprotectData(&blob, 0, entropy_text ? &entropy : 0, 0, 0,
                            CRYPTPROTECT_UI_FORBIDDEN, &clear))
        return false;
    // The decrypted bytes have no terminator, so the length must be passed. When opening fails,
    // *secret keeps its old content, and callers have to look at the result first.
    secret->assign((const char *)clear.pbData, clear.cbData);
    LocalFree(clear.pbData);
    return true;
}

// Calls to RegSetValueExW and CryptProtectData, watched while a test needs it.
struct Write {
    std::string name;
    DWORD type;
    std::wstring data;   // exactly the UTF-16 units written
};
std::vector<Write> writes;
void *real_set_value;

// Notes the write and then forwards it, so that the value reaches the registry and a test can also
// read it back.
LONG WINAPI RecordSetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                           DWORD length)
{
    std::string ascii;
    // Narrowing each unit is enough for the ASCII names of the settings; a null name is recorded
    // as an empty one.
    for (const wchar_t *c = name; c && *c; c++)
        ascii += (char)*c;
    // length counts bytes, so it is divided to give units. A NUL that the program writes stays
    // part of data, which lets a test check for it.
    writes.push_back({ascii, type, std::wstring((const wchar_t *)data, length / sizeof(wchar_t))});
    EXPECT_EQ(length % sizeof(wchar_t), 0u) << ascii;
    typedef LONG(WINAPI * SetValue)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE *, DWORD);
    return ((SetValue)real_set_value)(key, name, reserved, type, data, length);
}

// Plays a system that refuses to encrypt: it sets an error code, returns FALSE and leaves the
// output blob untouched.
BOOL WINAPI FailProtection(DATA_BLOB *, LPCWSTR, DATA_BLOB *, PVOID, CRYPTPROTECT_PROMPTSTRUCT *,
                           DWORD, DATA_BLOB *)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Each test starts and ends without the settings key, so no stored value passes from one to the
// next. WatchWrites needs a StopWatching after it, or the recording goes on into later saves.
class Settings : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        DeleteUserTree(SETTINGS_KEY);
    }
    void TearDown() override
    {
        DeleteUserTree(SETTINGS_KEY);
        FreshState::TearDown();
    }
    // Records the program's writes to the registry until StopWatching.
    void WatchWrites()
    {
        writes.clear();
        real_set_value = ReplaceImport("RegSetValueExW", (void *)RecordSetValue);
        // A failed ASSERT returns from this helper only; the test that called it carries on.
        ASSERT_NE(real_set_value, nullptr);
    }
    void StopWatching() { ReplaceImport("RegSetValueExW", real_set_value); }
    std::string Stored(const char *name, bool *found = 0)
    {
        return ReadUserText(SETTINGS_KEY, name, found);
    }
};

TEST_F(Settings, MissingEmptyOrForeignKeyLoadsTheDefaults)
{
    // "-" is a mark of this test and not a value name: it asks for a key holding just "Version".
    // The last set adds near misses, such as "$1" without a letter and "%1A" with the wrong first
    // sign, and "$1H", a name in use whose text here must leave the security at its default.
    const std::vector<std::vector<const char *>> keys = {
        {},                                   // no key at all
        {"-"},                                // a key with only foreign values
        {"-", "Other", "$1H", "$1", "$", "$A", "%1A"},
    };
    for (size_t k = 0; k < keys.size(); k++) {
        DeleteUserTree(SETTINGS_KEY);
        for (const char *name : keys[k])
            if (strcmp(name, "-") != 0)
                WriteUserText(SETTINGS_KEY, name, "x.example");
            else
                WriteUserText(SETTINGS_KEY, "Version", "3");
        // Both starting values are tried, since a load that always set one fixed value would pass
        // with the other left out.
        for (int32_t always : {0, 1}) {
            SpoilState(always);
            EXPECT_EQ(LoadSettings(), 0) << "key " << k;
            // "#" absent: always_connect keeps what it had.
            ExpectLoaded(Defaults(always), "key " + std::to_string(k));
        }
    }
}

struct ValueCase {
    const char *name;
    DWORD type;
    std::string data;   // REG_SZ: the text, written with its NUL; else the raw bytes
    Effect effect;
};

TEST_F(Settings, StoredValuesLoadAs)
{
    const std::string long45(45, 's');
    const std::string long100(100, 'p');
    const std::string list = "\x80\x80\x81\x80\x82" "ANN@EXAMPLE.ORG\t";
    const ValueCase cases[] = {
        {"$1D", REG_SZ, "30", {0, INTERVAL, "", 60}},
        {"$1D", REG_SZ, "0", {0, INTERVAL, "", 60}},
        {"$1D", REG_SZ, "-5", {0, INTERVAL, "", 60}},
        {"$1D", REG_SZ, "abc", {0, INTERVAL, "", 60}},
        {"$1D", REG_SZ, "", {0, INTERVAL, "", 60}},
        {"$1D", REG_SZ, "59", {0, INTERVAL, "", 60}},
        {"$1D", REG_SZ, "60", {0, INTERVAL, "", 60}},
        {"$1D", REG_SZ, "7200", {0, INTERVAL, "", 7200}},
        {"$1D", REG_SZ, " \t+120 seconds", {0, INTERVAL, "", 120}},
        {"$1D", REG_SZ, "- 5", {0, INTERVAL, "", 60}},
        {"$1D", REG_SZ, "99999999999", {0, INTERVAL, "", 2147483647u}},
        {"$1D", REG_SZ, "-99999999999", {0, INTERVAL, "", 60}},
        {"$4D", REG_SZ, "86400", {3, INTERVAL, "", 86400}},
        {"$0A", REG_SZ, "pop.zero", {4, SERVER, "pop.zero", 0}},
        {"$6A", REG_SZ, "pop.six", {4, SERVER, "pop.six", 0}},
        {"$xA", REG_SZ, "pop.x", {4, SERVER, "pop.x", 0}},
        {"$3Axyz", REG_SZ, "pop.three", {2, SERVER, "pop.three", 0}},
        {"$1A", REG_SZ, long45, {0, SERVER, long45.substr(0, 40), 0}},
        {"$2B", REG_SZ, long45, {1, USER, long45.substr(0, 40), 0}},
        {"$5E", REG_SZ, long100, {4, PROGRAM, long100.substr(0, 80), 0}},
        {"$4F", REG_SZ, long100, {3, SOUND, long100.substr(0, 80), 0}},
        {"$2G", REG_SZ, "Yes", {1, AUTO_HIDE, "", 1}},
        {"$2G", REG_SZ, "Y", {1, AUTO_HIDE, "", 1}},
        {"$2G", REG_SZ, "y", {1, AUTO_HIDE, "", 0}},
        {"$2G", REG_SZ, "N", {1, AUTO_HIDE, "", 0}},
        {"$2G", REG_SZ, " Y", {1, AUTO_HIDE, "", 0}},
        {"+", REG_SZ, list, {0, FILTER, list, 0}},
        {"+old", REG_SZ, "OLD\t", {0, FILTER, "OLD\t", 0}},
        // A last entry without its TAB is closed, in a full list over its
        // last byte.
        {"+", REG_SZ, std::string(15998, 'f'), {0, FILTER, std::string(15998, 'f') + '\t', 0}},
        {"#", REG_SZ, "Y", {0, ALWAYS, "", 1}},
        {"#x", REG_SZ, "Yes", {0, ALWAYS, "", 1}},
        {"#", REG_SZ, "y", {0, ALWAYS, "", 0}},
        {"#", REG_SZ, "N", {0, ALWAYS, "", 0}},
        {"@", REG_SZ, std::string(165, 'M'), {0, INSTALLED, "", 0}},
        {"@@", REG_SZ, "", {0, INSTALLED, "", 0}},
        {"Other", REG_SZ, "x", {0, NOTHING, "", 0}},
        {"$1H", REG_SZ, "T", {0, SECURITY, "", SECURITY_TLS}},
        {"$3H", REG_SZ, "S", {2, SECURITY, "", SECURITY_STARTTLS}},
        {"$5H", REG_SZ, "TLS", {4, SECURITY, "", SECURITY_TLS}},
        {"$2H", REG_SZ, "N", {1, SECURITY, "", SECURITY_NONE}},
        {"$2H", REG_SZ, "t", {1, SECURITY, "", SECURITY_NONE}},
        {"$2H", REG_SZ, "", {1, SECURITY, "", SECURITY_NONE}},
        {"$1H", REG_SZ, "x", {0, NOTHING, "", 0}},
        {"$1I", REG_SZ, "T", {0, NOTHING, "", 0}},
        {"$1I", REG_SZ, "1//0refresh", {0, NOTHING, "", 0}},
        {"$2I", REG_SZ, ProtectedForm("1//0refresh-two", REFRESH_TOKEN_ENTROPY),
         {1, REFRESH_TOKEN, "1//0refresh-two", 0}},
        {"$2I", REG_SZ, ProtectedForm("1//0refresh-two", PASSWORD_ENTROPY), {1, NOTHING, "", 0}},
        {"$3J", REG_SZ, "M", {2, SIGN_IN, "", SIGN_IN_MICROSOFT}},
        {"$4J", REG_SZ, "G", {3, SIGN_IN, "", SIGN_IN_GOOGLE}},
        {"$4J", REG_SZ, "P", {3, SIGN_IN, "", SIGN_IN_PASSWORD}},
        {"$4J", REG_SZ, "g", {3, SIGN_IN, "", SIGN_IN_PASSWORD}},
        {"$5K", REG_SZ, long45, {4, ADDRESS, long45.substr(0, 40), 0}},
        {"$1L", REG_SZ, "x", {0, NOTHING, "", 0}},
        {"$2L", REG_SZ, "Y", {1, NOTIFICATION, "", 1}},
        {"$4L", REG_SZ, "Yes", {3, NOTIFICATION, "", 1}},
        {"$2L", REG_SZ, "y", {1, NOTIFICATION, "", 0}},
        {"$2L", REG_SZ, "N", {1, NOTIFICATION, "", 0}},
        {"$1M", REG_SZ, "Y", {0, NOTHING, "", 0}},
        {"$2M", REG_SZ, "I", {1, PROTOCOL, "", PROTOCOL_IMAP}},
        {"$5M", REG_SZ, "IMAP", {4, PROTOCOL, "", PROTOCOL_IMAP}},
        {"$3M", REG_SZ, "P", {2, PROTOCOL, "", PROTOCOL_POP3}},
        {"$3M", REG_SZ, "i", {2, PROTOCOL, "", PROTOCOL_POP3}},
        {"$3M", REG_SZ, "", {2, PROTOCOL, "", PROTOCOL_POP3}},
        {"$1N", REG_SZ, "I", {0, NOTHING, "", 0}},
        {"$1", REG_SZ, "x", {0, NOTHING, "", 0}},
        // Data that is not a terminated text: the type is not examined.
        {"$1A", REG_BINARY, std::string(50, 'x'), {0, SERVER, std::string(40, 'x'), 0}},
        {"$1A", REG_BINARY, std::string("ab\0cd", 5), {0, SERVER, "ab", 0}},
        {"$1A", REG_SZ + 100, "pop.odd", {0, SERVER, "pop.odd", 0}},
        {"$1B", REG_SZ, std::string("abc", 3) + '\x01', {0, USER, "abc\x01", 0}},
        {"$1D", REG_DWORD, std::string("72\0\0", 4), {0, INTERVAL, "", 72}},
        {"$1D", REG_BINARY, std::string("\xff\xfe\x00", 3), {0, INTERVAL, "", 60}},
        {"+", REG_BINARY, std::string(15999, 'g'), {0, FILTER, std::string(15998, 'g') + '\t', 0}},
    };
    for (const ValueCase &c : cases) {
        DeleteUserTree(SETTINGS_KEY);
        if (c.type == REG_SZ)
            WriteUserText(SETTINGS_KEY, c.name, c.data);
        else
            WriteUserRaw(SETTINGS_KEY, c.name, c.type, c.data);
        int32_t always_before = c.effect.field == ALWAYS ? !c.effect.number : 1;
        SpoilState(always_before);
        LoadSettings();
        Expected expected = Defaults(always_before);
        Apply(&expected, c.effect);
        std::string label = std::string(c.name) + " = " + c.data.substr(0, 20);
        ExpectLoaded(expected, label);
    }
}

TEST_F(Settings, WhenSeveralNamesSelectOneFieldTheLastEnumeratedWins)
{
    WriteUserText(SETTINGS_KEY, "$5A", "pop.five");
    WriteUserText(SETTINGS_KEY, "$6A", "pop.six");
    SpoilState(0);
    LoadSettings();
    std::vector<std::string> order = EnumeratedNames(SETTINGS_KEY);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_STREQ(settings->accounts[4].server, order[1] == "$5A" ? "pop.five" : "pop.six");
}

TEST_F(Settings, AnAccountIsActiveWithServerAndUserWhateverThePassword)
{
    struct Case {
        const char *server;
        const char *user;
        const char *password;   // stored as the program stores it
        int active;
    };
    const Case cases[] = {
        {"pop.example", "ann", "secret", 1},
        {"pop.example", "ann", "", 1},
        {"pop.example", "", "secret", 0},
        {"", "ann", "secret", 0},
        {"", "", "", 0},
    };
    for (int spare : {0, 2}) {   // alone, and beside a complete account 3
        for (const Case &c : cases) {
            DeleteUserTree(SETTINGS_KEY);
            WriteUserText(SETTINGS_KEY, "$1A", c.server);
            WriteUserText(SETTINGS_KEY, "$1B", c.user);
            WriteUserText(SETTINGS_KEY, "$1C", c.password[0] ? ProtectedForm(c.password, PASSWORD_ENTROPY) : "");
            if (spare) {
                WriteUserText(SETTINGS_KEY, "$3A", "pop.three");
                WriteUserText(SETTINGS_KEY, "$3B", "carl");
            }
            SpoilState(0);
            int result = LoadSettings();
            std::string label = std::string("server '") + c.server + "' user '" + c.user + "'";
            EXPECT_EQ(settings->accounts[0].active, c.active) << label;
            EXPECT_EQ(settings->accounts[2].active, spare ? 1 : 0) << label;
            for (int a : {1, 3, 4})
                EXPECT_EQ(settings->accounts[a].active, 0) << label;
            EXPECT_EQ(result != 0, c.active || spare) << label;
        }
    }
}

// Puts a full set of distinct settings into memory.
void FillSettings()
{
    // Nothing is left over from a load that could not read a value.
    settings->kept_values = 0;
    const char *servers[] = {"pop.one.example", "10.0.0.2", "", "pop.four.example",
                             "pop.five.example"};
    const char *users[] = {"ann", "bob@two.example", "", "dora",
                           "a.user.name.of.forty.characters@five.xyz"};
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        Account *account = &settings->accounts[a];
        CopyText(account->server, sizeof(account->server), servers[a]);
        CopyText(account->user, sizeof(account->user), users[a]);
        account->interval_seconds = 600 + 60 * a;
        // The window thread's, which the store never sees.
        AccountRuntime *runtime = &tray_model->account_runtime[a];
        runtime->elapsed_seconds = 10;
        runtime->has_new_mail = 1;
        runtime->program_window = GetDesktopWindow();
        snprintf(account->mail_program, sizeof(account->mail_program),
                 "\"C:\\Program Files\\Mail %d\\mail.exe\" /check", a + 1);
        snprintf(account->sound_file, sizeof(account->sound_file), "C:\\Sounds\\ring%d.wav", a + 1);
        account->auto_hide = a % 2;
        account->windows_notification = (a + 1) % 2;
        account->security = a % 3;
        account->protocol = a % 2 ? PROTOCOL_POP3 : PROTOCOL_IMAP;
        account->kept_values = 0;
        account->sign_in = a % 3;
        if (account->sign_in != SIGN_IN_PASSWORD) {
            snprintf(account->signed_in_address, sizeof(account->signed_in_address),
                     "user%d@mail.example", a + 1);
            // As long as a token can be.
            std::string token(REFRESH_TOKEN_SIZE - 1, (char)('a' + a));
            CopyText(account->refresh_token, sizeof(account->refresh_token), token.c_str());
        }
        // Never saved.
        CopyText(runtime->sign_in.access_token, sizeof(runtime->sign_in.access_token), "access-token");
    }
    // A 40-character password with bytes above 127, one of 1, an empty one.
    std::string password;
    for (int i = 0; i < 40; i++)
        password += (char)(i % 2 ? 0xe9 - i : 'a' + i % 26);
    CopyText(settings->accounts[0].password, PASSWORD_SIZE, password.c_str());
    CopyText(settings->accounts[1].password, PASSWORD_SIZE, "q");
    CopyText(settings->accounts[3].password, PASSWORD_SIZE, "with blank and ; = \" signs");
    CopyText(settings->accounts[4].password, PASSWORD_SIZE, "five");
    settings->accounts[2].interval_seconds = 45;      // saved as 60
    tray_model->account_runtime[3].elapsed_seconds = 5000;   // lowered to its interval
    CopyText(filter_list, FILTER_LIST_SIZE,
             "\x80\x80\x80\x80\x80" "ANN@EXAMPLE.ORG\t\x81\x82\x80\x80\x81" "\"SPAM\" <X@Y>\t");
    tray_model->filter_dirty = 1;
}

// What a load gives back of the accounts and list FillSettings put in
// memory and a save wrote.
Expected LoadedFill(const Account saved[MAX_ACCOUNTS], const std::string &filter, int32_t always,
                    int32_t installed)
{
    Expected expected = Defaults(always);
    memcpy(expected.accounts, saved, sizeof(expected.accounts));
    for (Account &account : expected.accounts) {
        account.active = 0;
    }
    expected.accounts[2].interval_seconds = 60;
    expected.filter = filter;
    expected.installed = installed;
    return expected;
}

TEST_F(Settings, SaveThenLoadGivesEveryFieldBack)
{
    for (int32_t installed : {0, 1}) {
        for (int32_t always : {1, 0}) {
            DeleteUserTree(SETTINGS_KEY);
            FillSettings();
            settings->always_connect = always;
            settings->installed = installed;
            Account saved[MAX_ACCOUNTS];
            memcpy(saved, settings->accounts, sizeof(saved));
            std::string filter = filter_list;

            SaveSettings();
            std::string label = "installed " + std::to_string(installed) + ", always " +
                                std::to_string(always);
            EXPECT_EQ(tray_model->filter_dirty, 0) << label;
            EXPECT_EQ(settings->installed, installed) << label;
            EXPECT_EQ(settings->accounts[2].interval_seconds, 45u) << "memory keeps 45";
            EXPECT_EQ(Stored("$3D"), "60");
            EXPECT_EQ(Stored("$3C"), "") << "an empty password is stored empty";

            SpoilState(!always);
            int result = LoadSettings();
            // The marker is written only while installed is clear.
            Expected expected = LoadedFill(saved, filter, always, !installed);
            ExpectLoaded(expected, label);
            EXPECT_NE(result, 0);
            for (int a = 0; a < MAX_ACCOUNTS; a++)
                EXPECT_EQ(settings->accounts[a].active, a == 2 ? 0 : 1) << "account " << a + 1;

            // The load leaves the runtime alone; its owner fits it to the
            // settings loaded: each count kept, none past its interval.
            EXPECT_EQ(tray_model->account_runtime[3].elapsed_seconds, 5000u) << label;
            EXPECT_EQ(tray_model->account_runtime[0].has_new_mail, 1) << label;
            EXPECT_STREQ(tray_model->account_runtime[0].sign_in.access_token, "access-token") << label;
            FitRuntimeToSettings();
            for (int a = 0; a < MAX_ACCOUNTS; a++) {
                const AccountRuntime &runtime = tray_model->account_runtime[a];
                SCOPED_TRACE(label + ", account " + std::to_string(a + 1));
                EXPECT_EQ(runtime.elapsed_seconds, a == 3 ? settings->accounts[3].interval_seconds : 10u);
                EXPECT_EQ(runtime.has_new_mail, 0);
                EXPECT_EQ(runtime.program_window, nullptr);
                EXPECT_STREQ(runtime.sign_in.access_token, "") << "the reload forgets the access token";
            }
        }
    }
}

TEST_F(Settings, SaveWritesTheValuesInOrderAsTexts)
{
    std::vector<std::string> names;
    for (char digit = '1'; digit <= '5'; digit++)
        for (char letter = 'A'; letter <= 'M'; letter++)
            names.push_back(std::string("$") + digit + letter);
    names.push_back("+");
    names.push_back("#");
    names.push_back("!");

    std::vector<std::string> markers;
    for (int32_t installed : {0, 0, 1}) {
        FillSettings();
        settings->installed = installed;
        WatchWrites();
        SaveSettings();
        StopWatching();
        std::vector<std::string> expected = names;
        if (!installed)
            expected.push_back("@");
        std::vector<std::string> written;
        for (const Write &write : writes) {
            written.push_back(write.name);
            EXPECT_EQ(write.type, (DWORD)REG_SZ) << write.name;
            ASSERT_FALSE(write.data.empty()) << write.name;
            EXPECT_EQ(write.data.find(L'\0'), write.data.size() - 1)
                << write.name << " is written with exactly one NUL, at its end";
        }
        EXPECT_EQ(written, expected);
        if (!installed) {
            std::string marker(writes.back().data.begin(), writes.back().data.end() - 1);
            EXPECT_EQ(marker.size(), 165u);
            EXPECT_TRUE(std::all_of(marker.begin(), marker.end(),
                                    [](char c) { return c >= 'A' && c <= 'Z'; }));
            // The letters come from b-q and B-Q scrambled.
            char restored[SCRAMBLE_BUFFER_SIZE];
            std::string clear = Unscramble(marker.c_str(), SCRAMBLE_KEY, restored);
            EXPECT_EQ(clear.size(), 55u);
            EXPECT_TRUE(std::all_of(clear.begin(), clear.end(), [](char c) {
                return (c >= 'b' && c <= 'q') || (c >= 'B' && c <= 'Q');
            }));
            markers.push_back(marker);
        }
    }
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_NE(markers[0], markers[1]) << "a second save writes a new marker";
}

// The keyboard light of VIP notices, one setting for every account: on
// unless stored off, and kept as it was set.
TEST_F(Settings, TheKeyboardLightIsOnUnlessStoredOff)
{
    struct Row {
        const char *stored;   // nullptr: no value
        int32_t loaded;
        const char *saved;
    } rows[] = {
        {nullptr, 1, "Y"}, {"N", 0, "N"}, {"Y", 1, "Y"}, {"", 1, "Y"}, {"No", 0, "N"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(none)");
        DeleteUserTree(SETTINGS_KEY);
        if (row.stored)
            WriteUserText(SETTINGS_KEY, "!", row.stored);
        settings->keyboard_light = 1 - row.loaded;
        LoadSettings();
        EXPECT_EQ(settings->keyboard_light, row.loaded);
        SaveSettings();
        EXPECT_EQ(ReadUserText(SETTINGS_KEY, "!"), row.saved);
    }
    SaveKeyboardLightSetting(0);
    EXPECT_EQ(settings->keyboard_light, 0);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "!"), "N");
    settings->keyboard_light = 1;
    LoadSettings();
    EXPECT_EQ(settings->keyboard_light, 0);
}

TEST_F(Settings, RefreshTokensAreStoredProtectedAndAccessTokensNever)
{
    FillSettings();
    WatchWrites();
    SaveSettings();
    SaveSignIn(1);
    StopWatching();
    int sign_in_writes = 0;
    for (const Write &write : writes) {
        // Every value written here is ASCII: its units narrowed are its text.
        const std::string data(write.data.begin(), write.data.end());
        EXPECT_EQ(data.find("access-token"), std::string::npos) << write.name;
        if (write.name.size() == 3 && write.name[2] == 'I') {
            const Account &account = settings->accounts[write.name[1] - '1'];
            std::string opened;
            if (account.refresh_token[0] == '\0') {
                EXPECT_EQ(data, std::string(1, '\0')) << write.name;
                continue;
            }
            sign_in_writes++;
            EXPECT_EQ(data.find(account.refresh_token), std::string::npos) << write.name;
            ASSERT_TRUE(OpenProtectedForm(data.c_str(), REFRESH_TOKEN_ENTROPY, &opened))
                << write.name;
            EXPECT_TRUE(opened == account.refresh_token) << write.name;
            EXPECT_FALSE(OpenProtectedForm(data.c_str(), PASSWORD_ENTROPY, &opened));
        }
    }
    // Accounts 2, 3 and 5 sign in with a provider; SaveSignIn wrote account 2's again.
    EXPECT_EQ(sign_in_writes, 4);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[writes.size() - 3].name, "$2I");
    EXPECT_EQ(writes[writes.size() - 2].name, "$2J");
    EXPECT_EQ(writes[writes.size() - 1].name, "$2K");
    EXPECT_EQ(Stored("$2J"), "M");
    EXPECT_EQ(Stored("$3J"), "G");
    EXPECT_EQ(Stored("$1J"), "P");
    EXPECT_EQ(Stored("$2K"), "user2@mail.example");
}

TEST_F(Settings, LegacyPasswordsLoadAndTheNextSaveProtectsThem)
{
    if (strcmp(SCRAMBLE_KEY, "Qv7#mP2!xR9%kL4^tW6*bN3&zH8") != 0)
        GTEST_SKIP() << "the stored forms are for the shipped key";
    std::string high;
    for (int i = 0; i < 40; i++)
        high += (char)(0x80 + i * 3);
    // The forms earlier versions stored, worked out outside the program.
    const struct {
        std::string password;
        const char *stored;
    } legacy[] = {
        {"secret", "DEMDHLCHKCGNDGKDEM"},
        {"q", "DEK"},
        {std::string(40, 'Z'),
         "CJLDGICGJBLNDEPCJKCFMBLLDGKCJMCGLBLPDENCIOCFOCLIDFOCKJCGICEMCLMCJI"
         "CFNCEIDGMCIKCGKCJLDGICGJBLNDEPCJKCFMBLLDGKCJMCGLBLPDEN"},
        {high,
         "DGJDLJCLNCJMDLJDHPDEMCKOAGIDJNDGPDEOAFPDKLDHOAFLAIMAFKDJMDILAHOAFN"
         "DKNDJLBEKAGLAEOAIKBFKAFODLNBFKAKIAGNAEPBIJALOAJIAGPBII"},
        {"pass word;with=signs",
         "DEJDGPCJKCGOCFNDEPCIJCGLDHMCFNCKICFODHPCKMBKJDGJDHNCLOCIMCHN"},
    };
    // The password store's work buffer, as ProtectPassword hands it out.
    const char *store_buffer = ProtectPassword("");
    for (const auto &row : legacy) {
        const std::string &password = row.password;
        SCOPED_TRACE("password of " + std::to_string(password.size()) + " characters");
        DeleteUserTree(SETTINGS_KEY);
        std::string scrambled = row.stored;
        WriteUserText(SETTINGS_KEY, "$1A", "pop.example");
        WriteUserText(SETTINGS_KEY, "$1B", "ann");
        WriteUserText(SETTINGS_KEY, "$1C", scrambled);
        LoadSettings();
        EXPECT_TRUE(password == settings->accounts[0].password) << "legacy password not restored";
        EXPECT_EQ(strlen(store_buffer), 0u) << "the restored text is wiped";

        SaveSettings();
        std::string first = Stored("$1C");
        EXPECT_EQ(first.compare(0, 6, "dpapi:"), 0) << "not the protected form";
        EXPECT_EQ(first.find(password), std::string::npos) << "holds the password";
        EXPECT_EQ(first.find(scrambled), std::string::npos) << "holds the scrambled form";
        EXPECT_LT(first.size(), (size_t)PROTECT_BUFFER_SIZE);
        std::string opened;
        EXPECT_TRUE(OpenProtectedForm(first, PASSWORD_ENTROPY, &opened));
        EXPECT_TRUE(opened == password) << "the system does not give the password back";
        EXPECT_FALSE(OpenProtectedForm(first, 0, &opened)) << "opens without the entropy";
        EXPECT_FALSE(OpenProtectedForm(first, "other entropy", &opened));

        SaveSettings();
        std::string second = Stored("$1C");
        EXPECT_NE(first, second) << "two saves of one password give the same text";

        memset(settings->accounts[0].password, 0, PASSWORD_SIZE);
        LoadSettings();
        EXPECT_TRUE(password == settings->accounts[0].password) << "protected form not restored";
    }
}

TEST_F(Settings, MarkedValuesThatCannotBeOpenedLoadAsTheEmptyPassword)
{
    std::string good = ProtectedForm("secret", PASSWORD_ENTROPY);
    // Damage in the encrypted data and in the signature at its end (Wine,
    // unlike Windows, does not check some header bytes).
    std::string damaged_data = good, damaged_signature = good;
    size_t data_digit = good.size() - 60, last_digit = good.size() - 1;
    damaged_data[data_digit] = good[data_digit] == '0' ? '1' : '0';
    damaged_signature[last_digit] = good[last_digit] == '0' ? '1' : '0';
    const std::string cases[] = {
        ProtectedForm("secret", "another program"),
        damaged_data,
        damaged_signature,
        good.substr(0, good.size() - 2),
        good + "0",
        good + "zz",
        "dpapi:",
        "dpapi:zz",
        "dpapi:abc",
        "dpapi:" + std::string(3000, '0'),
        "dpapi:" + std::string(15000, 'a'),
    };
    for (size_t i = 0; i < COUNTOF(cases); i++) {
        DeleteUserTree(SETTINGS_KEY);
        WriteUserText(SETTINGS_KEY, "$1A", "pop.example");
        WriteUserText(SETTINGS_KEY, "$1B", "ann");
        WriteUserText(SETTINGS_KEY, "$1C", cases[i]);
        SpoilState(0);
        EXPECT_NE(LoadSettings(), 0) << "case " << i;
        EXPECT_TRUE(settings->accounts[0].password[0] == '\0') << "case " << i << " gave a password";
        EXPECT_STREQ(settings->accounts[0].server, "pop.example") << "case " << i;
    }
    // A protected text longer than a password field is cut to the field.
    DeleteUserTree(SETTINGS_KEY);
    std::string long_secret(60, 'L');
    WriteUserText(SETTINGS_KEY, "$2C", ProtectedForm(long_secret, PASSWORD_ENTROPY));
    LoadSettings();
    EXPECT_TRUE(long_secret.substr(0, 40) == settings->accounts[1].password);
}

TEST_F(Settings, WhenProtectionFailsTheEmptyTextIsStored)
{
    FillSettings();
    WriteUserText(SETTINGS_KEY, "$1C", "DEIDIKCHLBELDIICKNCGNCGLDHNDEO");  // "old secret", stored the legacy way
    void *real = ReplaceImport("CryptProtectData", (void *)FailProtection);
    ASSERT_NE(real, nullptr);
    SaveSettings();
    ReplaceImport("CryptProtectData", real);
    for (const char *name : {"$1C", "$2C", "$4C", "$5C"}) {
        bool found = false;
        // Not printed: a weaker form here would be the password itself.
        EXPECT_TRUE(Stored(name, &found).empty()) << name;
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(Stored("$1A"), "pop.one.example");
    EXPECT_TRUE(strlen(settings->accounts[0].password) == 40) << "memory keeps the password";
}

// The key's values as stored, with each protected password and refresh
// token replaced by what it opens to (every save protects anew, with a
// fresh blob).
std::vector<std::pair<std::string, std::string>> StoredMeaning()
{
    std::vector<std::pair<std::string, std::string>> values = RawValues(SETTINGS_KEY);
    for (auto &value : values) {
        // Only names of the form "$", digit, letter can hold a secret; the rest is compared byte
        // for byte.
        if (value.first.size() != 3 || value.first[0] != '$')
            continue;
        const char *entropy = value.first[2] == 'C'   ? PASSWORD_ENTROPY
                              : value.first[2] == 'I' ? REFRESH_TOKEN_ENTROPY
                                                      : nullptr;
        if (!entropy)
            continue;
        // The raw data is UTF-16, two bytes to a unit. Narrowing it afterwards loses nothing in a
        // protected form, which consists of ASCII characters.
        std::wstring wide((const wchar_t *)value.second.data(), value.second.size() / 2);
        std::string text(wide.begin(), wide.end());
        std::string secret;
        // A value that does not open stays in its raw form, so a later comparison still notices
        // any change to it.
        if (OpenProtectedForm(text.c_str(), entropy, &secret))
            value.second = "opens to " + secret;
    }
    return values;
}

// A value that does not fit the reading buffers is passed over: every value
// around it loads, and a value of the program's own that could not be
// loaded is left as it is by the saves that follow.
TEST_F(Settings, AValueThatDoesNotFitHidesNothingAndIsNeverOverwritten)
{
    struct Blocker {
        const char *name;
        DWORD type;
        std::string data;
        bool own;   // one of the names the program writes
    };
    const Blocker blockers[] = {
        // Names that sort before every name of the program's, as they would
        // come first by creation on Windows.
        {"!twenty-characters!!", REG_SZ, "x", false},
        {"!", REG_SZ, std::string(20000, 'd'), false},
        {"!seven!", REG_SZ, "x", false},
        {"Zeven77", REG_SZ, "x", false},
        {"+", REG_SZ, std::string(20000, 'f'), true},
        {"$1C", REG_SZ, std::string(16100, 'B'), true},
        {"$2E", REG_SZ, std::string(17000, 'e'), true},
        {"#", REG_BINARY, std::string(40000, 'Y'), true},
    };
    for (const Blocker &blocker : blockers) {
        SCOPED_TRACE(std::string("blocker ") + blocker.name);
        DeleteUserTree(SETTINGS_KEY);
        WriteUserRaw(SETTINGS_KEY, blocker.name, blocker.type,
                     blocker.type == REG_SZ ? blocker.data + '\0' : blocker.data);
        FillSettings();
        settings->always_connect = 1;
        settings->installed = 0;
        Account saved[MAX_ACCOUNTS];
        memcpy(saved, settings->accounts, sizeof(saved));
        std::string filter = filter_list;
        // The program's values, written around the blocker.
        SaveSettings();
        if (blocker.own)
            WriteUserRaw(SETTINGS_KEY, blocker.name, blocker.type,
                         blocker.type == REG_SZ ? blocker.data + '\0' : blocker.data);

        SpoilState(0);
        EXPECT_NE(LoadSettings(), 0);
        Expected expected = LoadedFill(saved, filter, 1, 1);
        if (strcmp(blocker.name, "+") == 0)
            expected.filter = "";
        if (strcmp(blocker.name, "$1C") == 0)
            expected.accounts[0].password[0] = '\0';
        if (strcmp(blocker.name, "$2E") == 0)
            expected.accounts[1].mail_program[0] = '\0';
        if (strcmp(blocker.name, "#") == 0)
            expected.always_connect = 0;   // kept from before the load
        ExpectLoaded(expected, blocker.name);

        // The saves that follow, also the filter list's own, change nothing.
        std::vector<std::pair<std::string, std::string>> before = StoredMeaning();
        SaveSettings();
        tray_model->filter_dirty = 1;
        SaveFilterList();
        SaveSettings();
        EXPECT_TRUE(StoredMeaning() == before) << "a save changed the stored values";
        if (blocker.own) {
            bool found = false;
            std::string raw;
            for (const auto &value : RawValues(SETTINGS_KEY))
                if (value.first == blocker.name) {
                    found = true;
                    raw = value.second;
                }
            EXPECT_TRUE(found);
            std::string written = blocker.type == REG_SZ ? "" : blocker.data;
            if (blocker.type == REG_SZ)
                for (char c : blocker.data + '\0')
                    written += std::string{c, '\0'};
            EXPECT_TRUE(raw == written) << "the value the program could not load was overwritten";
        }
    }
}

// A kept value is written again once the user gives its field a new value.
TEST_F(Settings, AKeptValueIsWrittenOnceItHasANewValue)
{
    WriteUserText(SETTINGS_KEY, "$3A", std::string(16500, 's'));
    WriteUserText(SETTINGS_KEY, "+", std::string(16500, 'f'));
    LoadSettings();
    EXPECT_EQ(settings->accounts[2].kept_values, KEPT_LETTER('A'));
    EXPECT_EQ(settings->kept_values, (uint32_t)KEPT_FILTER_LIST);
    CopyText(settings->accounts[2].server, SERVER_SIZE, "pop.new");
    settings->accounts[2].kept_values &= ~KEPT_LETTER('A');
    SaveSettings();
    EXPECT_EQ(Stored("$3A"), "pop.new");
    EXPECT_EQ(Stored("+").size(), 16500u);
}

// Everything the program can write, it reads back: a filter list that fills
// its block, and the longest paths.
TEST_F(Settings, TheLargestValuesTheProgramWritesLoadBack)
{
    std::string list;
    for (int n = 0; list.size() < FILTER_LIST_SIZE - 1; n++) {
        std::string entry = std::string("\x82\x80\x81\x83\x80") + "SENDER" + std::to_string(n) +
                            "@EXAMPLE.ORG\t";
        list += entry;
    }
    list.resize(FILTER_LIST_SIZE - 2);
    list += '\t';
    ASSERT_EQ(list.size(), (size_t)FILTER_LIST_SIZE - 1);
    CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
    std::string program(PATH_TEXT_LIMIT, 'p');
    CopyText(settings->accounts[0].mail_program, PROGRAM_SIZE, program.c_str());
    for (int save = 0; save < 2; save++) {
        if (save)
            SaveFilterList();
        else
            SaveSettings();
        SpoilState(0);
        LoadSettings();
        EXPECT_TRUE(std::string(filter_list) == list) << "the full list did not load back";
        EXPECT_EQ(settings->kept_values, 0u);
        if (!save)
            EXPECT_EQ(std::string(settings->accounts[0].mail_program), program);
    }
}

TEST_F(Settings, APartialLastEntryIsClosedOnLoad)
{
    // An entry is five flag bytes, a sender and a TAB. One that breaks off within the sender is
    // kept and gets its TAB; one that breaks off within the flags, like "\x82\x80", is dropped
    // whole. A complete or empty list stays as it is.
    const struct {
        std::string stored;
        std::string loaded;
    } cases[] = {
        {std::string("\x80\x80\x80\x80\x80") + "ANN\t\x82\x80\x80\x80\x80" + "BO",
         std::string("\x80\x80\x80\x80\x80") + "ANN\t\x82\x80\x80\x80\x80" + "BO\t"},
        {std::string("\x80\x80\x80\x80\x80") + "ANN\t\x82\x80", std::string("\x80\x80\x80\x80\x80") + "ANN\t"},
        {std::string("\x81\x80\x80\x80\x80") + "X", std::string("\x81\x80\x80\x80\x80") + "X\t"},
        {std::string("\x80\x80\x80\x80\x80") + "ANN\t", std::string("\x80\x80\x80\x80\x80") + "ANN\t"},
        {"", ""},
    };
    for (const auto &c : cases) {
        DeleteUserTree(SETTINGS_KEY);
        WriteUserText(SETTINGS_KEY, "+", c.stored);
        LoadSettings();
        EXPECT_EQ(std::string(filter_list), c.loaded);
    }
    // The next sender added is an entry of its own.
    DeleteUserTree(SETTINGS_KEY);
    WriteUserText(SETTINGS_KEY, "+", cases[0].stored);
    LoadSettings();
    // Without the TAB that the load added, CARL would be joined to BO and neither would be found.
    ASSERT_TRUE(AddFilterEntry("CARL"));
    EXPECT_NE(FindFilterEntry("BO", 1), nullptr);
    EXPECT_NE(FindFilterEntry("CARL", 1), nullptr);
    // The pointer returned is at the first flag byte of the entry; BO was stored with 0x82 there
    // and must still have it.
    EXPECT_EQ((unsigned char)FindFilterEntry("BO", 1)[0], 0x82u);
}

// A password the system will not open (another machine's, another user's,
// a restored backup) stays stored until the user types a new one.
TEST_F(Settings, APasswordThatCannotBeOpenedIsKeptThroughLoadsAndSaves)
{
    const std::string foreign = ProtectedForm("secret", "another machine");
    FillSettings();
    settings->installed = 1;
    SaveSettings();
    WriteUserText(SETTINGS_KEY, "$2C", foreign);
    SpoilState(0);
    EXPECT_NE(LoadSettings(), 0);
    EXPECT_TRUE(settings->accounts[1].password[0] == '\0');
    EXPECT_EQ(settings->accounts[1].kept_values, KEPT_LETTER('C'));
    EXPECT_EQ(settings->accounts[0].kept_values, 0u);
    EXPECT_TRUE(settings->accounts[1].active) << "the account itself stays";
    SaveSettings();
    LoadSettings();
    SaveSettings();
    EXPECT_TRUE(Stored("$2C") == foreign) << "the stored password was overwritten";
    std::string opened;
    EXPECT_TRUE(OpenProtectedForm(Stored("$1C"), PASSWORD_ENTROPY, &opened));

    // A new password replaces it with a protected form of the program's own.
    CopyText(settings->accounts[1].password, PASSWORD_SIZE, "new secret");
    settings->accounts[1].kept_values &= ~KEPT_LETTER('C');
    SaveSettings();
    EXPECT_TRUE(OpenProtectedForm(Stored("$2C"), PASSWORD_ENTROPY, &opened));
    EXPECT_TRUE(opened == "new secret");
    LoadSettings();
    EXPECT_EQ(settings->accounts[1].kept_values, 0u);
}

TEST_F(Settings, ARefreshTokenThatCannotBeOpenedIsKeptUntilTheNextSignIn)
{
    const std::string foreign = ProtectedForm("refresh-token", "another machine");
    FillSettings();
    settings->installed = 1;
    SaveSettings();
    WriteUserText(SETTINGS_KEY, "$2I", foreign);
    SpoilState(0);
    EXPECT_NE(LoadSettings(), 0);
    EXPECT_TRUE(settings->accounts[1].refresh_token[0] == '\0');
    EXPECT_EQ(settings->accounts[1].kept_values, KEPT_LETTER('I'));
    EXPECT_EQ(settings->accounts[1].sign_in, SIGN_IN_MICROSOFT);
    SaveSettings();
    LoadSettings();
    SaveSettings();
    EXPECT_TRUE(Stored("$2I") == foreign) << "the stored refresh token was overwritten";

    // A new sign-in stores its own token.
    CopyText(settings->accounts[1].refresh_token, REFRESH_TOKEN_SIZE, "new-refresh-token");
    SaveSignIn(1);
    std::string opened;
    EXPECT_TRUE(OpenProtectedForm(Stored("$2I"), REFRESH_TOKEN_ENTROPY, &opened));
    EXPECT_TRUE(opened == "new-refresh-token");
    LoadSettings();
    EXPECT_EQ(settings->accounts[1].kept_values, 0u);
}

// Byte-exact values keep every byte whatever the process's ANSI code page.
// The test runs under several code pages (see the build file): the run
// tells which one through QUORVEL_EXPECT_CODE_PAGE.
class SettingsCodePage : public Settings {};

std::string EveryFlagCombination()
{
    std::string list;
    // Five accounts with four flag values each make 4 to the power of 5, or 1024, combinations.
    // Each account takes two bits from the lowest up: 6 is binary 0110, which gives 0x82 for
    // account 1, 0x81 for account 2 and 0x80 for the rest.
    for (int combination = 0; combination < 1024; combination++) {
        for (int a = 0; a < MAX_ACCOUNTS; a++)
            list += (char)(0x80 | ((combination >> (2 * a)) & 3));
        // Keys of bytes 0x80-0xFF, each one different.
        list += (char)(0x80 + (combination >> 7));
        // With the byte before it, this writes the combination in base 128, which makes every key
        // different: 300 is 2 * 128 + 44 and gives 0x82 0xAC.
        list += (char)(0x80 + (combination & 127));
        // Counts on from entry to entry, 0 to 4, then 5 to 9, and wraps at 128, so the keys
        // together use every byte from 0x80 to 0xFF.
        for (int k = 0; k < 5; k++)
            list += (char)(0x80 + (combination * 5 + k) % 128);
        list += '\t';
    }
    return list;
}

TEST_F(SettingsCodePage, TheFilterListKeepsEveryByte)
{
    const char *expected_page = getenv("QUORVEL_EXPECT_CODE_PAGE");
    // Without the variable the test runs under whatever code page the process has.
    if (expected_page)
        ASSERT_EQ(GetACP(), (UINT)atoi(expected_page)) << "the run did not get its code page";
    const std::string list = EveryFlagCombination();
    // Each entry has 5 flags, 7 key bytes and a TAB, so the list is 1024 * 13 = 13312 bytes long.
    ASSERT_LT(list.size(), (size_t)FILTER_TEXT_LIMIT);
    for (int save = 0; save < 2; save++) {
        DeleteUserTree(SETTINGS_KEY);
        CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
        if (save)
            SaveFilterList();
        else
            SaveSettings();
        // Stored as a Western system has always stored it: flag bytes 0x80,
        // 0x81, 0x82, 0x83 as these characters of code page 1252.
        std::wstring stored = ReadUserWide(SETTINGS_KEY, "+");
        // One unit for each byte. A code page that joined two bytes into one character would make
        // the stored text shorter.
        ASSERT_EQ(stored.size(), list.size());
        // The first entry is combination 0, with all five flags 0x80, which is the euro sign in
        // code page 1252.
        EXPECT_TRUE(stored.compare(0, 5, L"\u20ac\u20ac\u20ac\u20ac\u20ac") == 0);
        // The last 13 units are the last entry, combination 1023, with all five flags 0x83.
        EXPECT_TRUE(stored.compare(stored.size() - 13, 5, L"\u0192\u0192\u0192\u0192\u0192") == 0);
        // Combination 2: 0x82 for account 1 and 0x80 for the others.
        EXPECT_TRUE(stored.find(L"\u201a\u20ac\u20ac\u20ac\u20ac") != std::wstring::npos);
        // Combination 1. Code page 1252 has no character for 0x81, so it is stored as the control
        // character of the same number.
        EXPECT_TRUE(stored.find(L"\u0081\u20ac\u20ac\u20ac\u20ac") != std::wstring::npos);
        SpoilState(0);
        LoadSettings();
        std::string loaded = filter_list;
        EXPECT_TRUE(loaded == list) << "the list changed in a save and load";
    }
}

TEST_F(SettingsCodePage, AListStoredOnAWesternSystemLoadsWhole)
{
    // What a Western system's program wrote: flags and a key with é and ü.
    WriteUserWide(SETTINGS_KEY, "+", L"\u20ac\u0081\u201a\u0192\u20acJOS\u00c9 <J@\u00dc.DE>\t"
                                     L"\u0081\u0081\u0081\u0081\u0081\u00ff\u00a0\u0152\t");
    // Characters from U+00A0 to U+00FF become the byte of the same number, so U+00C9 gives 0xC9.
    // Others need the table of code page 1252: U+0152 comes back as 0x8C and the euro sign as
    // 0x80.
    LoadSettings();
    EXPECT_TRUE(std::string(filter_list) ==
                "\x80\x81\x82\x83\x80JOS\xc9 <J@\xdc.DE>\t\x81\x81\x81\x81\x81\xff\xa0\x8c\t");
}

}  // namespace
