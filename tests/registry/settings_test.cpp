#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build_settings.h"
#include "config/password_store.h"
#include "config/scramble.h"
#include "config/settings.h"
#include "win/support/registry_support.h"
#include "unit/test_state.h"

namespace {

enum Field { NOTHING, SERVER, USER, PASSWORD, INTERVAL, PROGRAM, SOUND, AUTO_HIDE, SECURITY,
             FILTER, ALWAYS, INSTALLED };

// What one stored value is expected to do to the loaded state.
struct Effect {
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

Expected Defaults(int32_t always_connect)
{
    Expected expected;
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
    case PROGRAM:
        CopyText(account->mail_program, sizeof(account->mail_program), effect.text.c_str());
        break;
    case SOUND:
        CopyText(account->sound_file, sizeof(account->sound_file), effect.text.c_str());
        break;
    case AUTO_HIDE: account->auto_hide = (int32_t)effect.number; break;
    case SECURITY: account->security = (int32_t)effect.number; break;
    case FILTER: expected->filter = effect.text; break;
    case ALWAYS: expected->always_connect = (int32_t)effect.number; break;
    case INSTALLED: expected->installed = 1; break;
    }
}

// Fills everything LoadSettings replaces with junk, so that a field it
// forgets to reset shows.
void SpoilState(int32_t always_connect)
{
    memset(app->accounts, 0xA5, sizeof(app->accounts));
    for (Account &account : app->accounts) {
        account.server[SERVER_SIZE - 1] = '\0';
        account.user[USER_SIZE - 1] = '\0';
        account.password[PASSWORD_SIZE - 1] = '\0';
        account.mail_program[PROGRAM_SIZE - 1] = '\0';
        account.sound_file[SOUND_SIZE - 1] = '\0';
    }
    CopyText(filter_list, FILTER_LIST_SIZE, "junk\t");
    app->installed = 1;
    app->always_connect = always_connect;
}

// Compares every field LoadSettings writes except active, which has its own
// test; passwords are compared without being printed.
void ExpectLoaded(const Expected &expected, const std::string &label)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        const Account &want = expected.accounts[a];
        const Account &got = app->accounts[a];
        SCOPED_TRACE(label + ", account " + std::to_string(a + 1));
        EXPECT_STREQ(got.server, want.server);
        EXPECT_STREQ(got.user, want.user);
        EXPECT_TRUE(strcmp(got.password, want.password) == 0) << "password differs";
        EXPECT_EQ(got.interval_seconds, want.interval_seconds);
        EXPECT_STREQ(got.mail_program, want.mail_program);
        EXPECT_STREQ(got.sound_file, want.sound_file);
        EXPECT_EQ(got.auto_hide, want.auto_hide);
        EXPECT_EQ(got.security, want.security);
        EXPECT_EQ(got.elapsed_seconds, 0u);
        EXPECT_EQ(got.has_new_mail, 0);
        EXPECT_EQ(got.program_window, nullptr);
    }
    EXPECT_EQ(std::string(filter_list), expected.filter) << label;
    EXPECT_EQ(app->always_connect, expected.always_connect) << label;
    EXPECT_EQ(app->installed, expected.installed) << label;
}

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
    DATA_BLOB clear = {(DWORD)secret.size(), (BYTE *)secret.data()};
    DATA_BLOB entropy = {(DWORD)strlen(entropy_text), (BYTE *)entropy_text};
    DATA_BLOB blob = {0, 0};
    EXPECT_TRUE(CryptProtectData(&clear, L"", &entropy, 0, 0, CRYPTPROTECT_UI_FORBIDDEN, &blob));
    std::string text = PROTECTED_PREFIX + Hex(blob.pbData, blob.cbData);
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
    DATA_BLOB entropy = {(DWORD)(entropy_text ? strlen(entropy_text) : 0), (BYTE *)entropy_text};
    DATA_BLOB clear = {0, 0};
    if (!CryptUnprotectData(&blob, 0, entropy_text ? &entropy : 0, 0, 0,
                            CRYPTPROTECT_UI_FORBIDDEN, &clear))
        return false;
    secret->assign((const char *)clear.pbData, clear.cbData);
    LocalFree(clear.pbData);
    return true;
}

// Calls to RegSetValueExA and CryptProtectData, watched while a test needs it.
struct Write {
    std::string name;
    DWORD type;
    std::string data;   // exactly the bytes written
};
std::vector<Write> writes;
void *real_set_value;

LONG WINAPI RecordSetValue(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                           DWORD length)
{
    writes.push_back({name ? name : "", type, std::string((const char *)data, length)});
    typedef LONG(WINAPI * SetValue)(HKEY, LPCSTR, DWORD, DWORD, const BYTE *, DWORD);
    return ((SetValue)real_set_value)(key, name, reserved, type, data, length);
}

BOOL WINAPI FailProtection(DATA_BLOB *, LPCWSTR, DATA_BLOB *, PVOID, CRYPTPROTECT_PROMPTSTRUCT *,
                           DWORD, DATA_BLOB *)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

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
        real_set_value = ReplaceImport("RegSetValueExA", (void *)RecordSetValue);
        ASSERT_NE(real_set_value, nullptr);
    }
    void StopWatching() { ReplaceImport("RegSetValueExA", real_set_value); }
    std::string Stored(const char *name, bool *found = 0)
    {
        return ReadUserText(SETTINGS_KEY, name, found);
    }
};

TEST_F(Settings, MissingEmptyOrForeignKeyLoadsTheDefaults)
{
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
        {"+", REG_SZ, std::string(15998, 'f'), {0, FILTER, std::string(15998, 'f'), 0}},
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
        {"$1", REG_SZ, "x", {0, NOTHING, "", 0}},
        // Data that is not a terminated text: the type is not examined.
        {"$1A", REG_BINARY, std::string(50, 'x'), {0, SERVER, std::string(40, 'x'), 0}},
        {"$1A", REG_BINARY, std::string("ab\0cd", 5), {0, SERVER, "ab", 0}},
        {"$1A", REG_SZ + 100, "pop.odd", {0, SERVER, "pop.odd", 0}},
        {"$1B", REG_SZ, std::string("abc", 3) + '\x01', {0, USER, "abc\x01", 0}},
        {"$1D", REG_DWORD, std::string("72\0\0", 4), {0, INTERVAL, "", 72}},
        {"$1D", REG_BINARY, std::string("\xff\xfe\x00", 3), {0, INTERVAL, "", 60}},
        {"+", REG_BINARY, std::string(15999, 'g'), {0, FILTER, std::string(15999, 'g'), 0}},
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
    EXPECT_STREQ(app->accounts[4].server, order[1] == "$5A" ? "pop.five" : "pop.six");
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
            EXPECT_EQ(app->accounts[0].active, c.active) << label;
            EXPECT_EQ(app->accounts[2].active, spare ? 1 : 0) << label;
            for (int a : {1, 3, 4})
                EXPECT_EQ(app->accounts[a].active, 0) << label;
            EXPECT_EQ(result != 0, c.active || spare) << label;
        }
    }
}

// Puts a full set of distinct settings into memory.
void FillSettings()
{
    const char *servers[] = {"pop.one.example", "10.0.0.2", "", "pop.four.example",
                             "pop.five.example"};
    const char *users[] = {"ann", "bob@two.example", "", "dora",
                           "a.user.name.of.forty.characters@five.xyz"};
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        Account *account = &app->accounts[a];
        CopyText(account->server, sizeof(account->server), servers[a]);
        CopyText(account->user, sizeof(account->user), users[a]);
        account->interval_seconds = 600 + 60 * a;
        account->elapsed_seconds = 10;
        snprintf(account->mail_program, sizeof(account->mail_program),
                 "\"C:\\Program Files\\Mail %d\\mail.exe\" /check", a + 1);
        snprintf(account->sound_file, sizeof(account->sound_file), "C:\\Sounds\\ring%d.wav", a + 1);
        account->auto_hide = a % 2;
        account->security = a % 3;
    }
    // A 40-character password with bytes above 127, one of 1, an empty one.
    std::string password;
    for (int i = 0; i < 40; i++)
        password += (char)(i % 2 ? 0xe9 - i : 'a' + i % 26);
    CopyText(app->accounts[0].password, PASSWORD_SIZE, password.c_str());
    CopyText(app->accounts[1].password, PASSWORD_SIZE, "q");
    CopyText(app->accounts[3].password, PASSWORD_SIZE, "with blank and ; = \" signs");
    CopyText(app->accounts[4].password, PASSWORD_SIZE, "five");
    app->accounts[2].interval_seconds = 45;      // saved as 60
    app->accounts[3].elapsed_seconds = 5000;     // lowered to its interval
    CopyText(filter_list, FILTER_LIST_SIZE,
             "\x80\x80\x80\x80\x80" "ANN@EXAMPLE.ORG\t\x81\x82\x80\x80\x81" "\"SPAM\" <X@Y>\t");
    app->filter_dirty = 1;
}

TEST_F(Settings, SaveThenLoadGivesEveryFieldBack)
{
    for (int32_t installed : {0, 1}) {
        for (int32_t always : {1, 0}) {
            DeleteUserTree(SETTINGS_KEY);
            FillSettings();
            app->always_connect = always;
            app->installed = installed;
            Account saved[MAX_ACCOUNTS];
            memcpy(saved, app->accounts, sizeof(saved));
            std::string filter = filter_list;

            SaveSettings();
            std::string label = "installed " + std::to_string(installed) + ", always " +
                                std::to_string(always);
            EXPECT_EQ(app->filter_dirty, 0) << label;
            EXPECT_EQ(app->installed, installed) << label;
            EXPECT_EQ(app->accounts[2].interval_seconds, 45u) << "memory keeps 45";
            EXPECT_EQ(Stored("$3D"), "60");
            EXPECT_EQ(app->accounts[3].elapsed_seconds, app->accounts[3].interval_seconds);
            EXPECT_EQ(app->accounts[0].elapsed_seconds, 10u);
            EXPECT_EQ(Stored("$3C"), "") << "an empty password is stored empty";

            SpoilState(!always);
            int result = LoadSettings();
            Expected expected = Defaults(always);
            memcpy(expected.accounts, saved, sizeof(saved));
            for (Account &account : expected.accounts) {
                account.elapsed_seconds = 0;
                account.active = 0;
            }
            expected.accounts[2].interval_seconds = 60;
            expected.filter = filter;
            expected.installed = !installed;   // the marker is written only while clear
            ExpectLoaded(expected, label);
            EXPECT_NE(result, 0);
            for (int a = 0; a < MAX_ACCOUNTS; a++)
                EXPECT_EQ(app->accounts[a].active, a == 2 ? 0 : 1) << "account " << a + 1;
        }
    }
}

TEST_F(Settings, SaveWritesTheValuesInOrderAsTexts)
{
    std::vector<std::string> names;
    for (char digit = '1'; digit <= '5'; digit++)
        for (char letter = 'A'; letter <= 'H'; letter++)
            names.push_back(std::string("$") + digit + letter);
    names.push_back("+");
    names.push_back("#");

    std::vector<std::string> markers;
    for (int32_t installed : {0, 0, 1}) {
        FillSettings();
        app->installed = installed;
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
            EXPECT_EQ(write.data.find('\0'), write.data.size() - 1)
                << write.name << " is written with exactly one NUL, at its end";
        }
        EXPECT_EQ(written, expected);
        if (!installed) {
            std::string marker = writes.back().data.c_str();
            EXPECT_EQ(marker.size(), 165u);
            EXPECT_TRUE(std::all_of(marker.begin(), marker.end(),
                                    [](char c) { return c >= 'A' && c <= 'Z'; }));
            // The letters come from b-q and B-Q scrambled.
            std::string clear = Unscramble(marker.c_str(), SCRAMBLE_KEY);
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
    for (const auto &row : legacy) {
        const std::string &password = row.password;
        SCOPED_TRACE("password of " + std::to_string(password.size()) + " characters");
        DeleteUserTree(SETTINGS_KEY);
        std::string scrambled = row.stored;
        WriteUserText(SETTINGS_KEY, "$1A", "pop.example");
        WriteUserText(SETTINGS_KEY, "$1B", "ann");
        WriteUserText(SETTINGS_KEY, "$1C", scrambled);
        LoadSettings();
        EXPECT_TRUE(password == app->accounts[0].password) << "legacy password not restored";
        EXPECT_EQ(strlen(app->scramble_buffer), 0u) << "the restored text is wiped";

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

        memset(app->accounts[0].password, 0, PASSWORD_SIZE);
        LoadSettings();
        EXPECT_TRUE(password == app->accounts[0].password) << "protected form not restored";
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
        EXPECT_TRUE(app->accounts[0].password[0] == '\0') << "case " << i << " gave a password";
        EXPECT_STREQ(app->accounts[0].server, "pop.example") << "case " << i;
    }
    // A protected text longer than a password field is cut to the field.
    DeleteUserTree(SETTINGS_KEY);
    std::string long_secret(60, 'L');
    WriteUserText(SETTINGS_KEY, "$2C", ProtectedForm(long_secret, PASSWORD_ENTROPY));
    LoadSettings();
    EXPECT_TRUE(long_secret.substr(0, 40) == app->accounts[1].password);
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
    EXPECT_TRUE(strlen(app->accounts[0].password) == 40) << "memory keeps the password";
}

// A value that does not fit the reading buffers ends the reading where the
// enumeration meets it: what comes before is loaded, nothing after it.
TEST_F(Settings, OversizedValuesEndTheReadingWithoutHarm)
{
    struct Blocker {
        const char *name;
        DWORD type;
        std::string data;
    };
    const Blocker blockers[] = {
        {"!seven!", REG_SZ, "x"},                      // a 7-character name
        {"Zeven77", REG_SZ, "x"},
        {"+", REG_SZ, std::string(20000, 'f')},
        {"+", REG_SZ, std::string(15999, 'f')},        // 16000 bytes with the NUL
        {"$2E", REG_BINARY, std::string(20000, '\x01')},
        {"$1C", REG_SZ, std::string(16100, 'B')},
    };
    const ValueCase real[] = {
        {"$1A", REG_SZ, "pop.one", {0, SERVER, "pop.one", 0}},
        {"$1B", REG_SZ, "ann", {0, USER, "ann", 0}},
        {"$1C", REG_SZ, std::string(1000, 'C'), {0, PASSWORD, "", 0}},
        {"$5D", REG_SZ, "1200", {4, INTERVAL, "", 1200}},
        {"#", REG_SZ, "Y", {0, ALWAYS, "", 1}},
        {"+", REG_SZ, "LIST\t", {0, FILTER, "LIST\t", 0}},
        {"@", REG_SZ, "M", {0, INSTALLED, "", 0}},
        {"a", REG_SZ, "x", {0, NOTHING, "", 0}},
    };
    // The 1000-letter password restores to whatever its first 120 letters give.
    std::string long_password = Unscramble(std::string(120, 'C').c_str(), SCRAMBLE_KEY);

    for (const Blocker &blocker : blockers) {
        DeleteUserTree(SETTINGS_KEY);
        WriteUserRaw(SETTINGS_KEY, blocker.name, blocker.type,
                     blocker.type == REG_SZ ? blocker.data + '\0' : blocker.data);
        for (const ValueCase &value : real)
            if (strcmp(value.name, blocker.name) != 0)
                WriteUserText(SETTINGS_KEY, value.name, value.data);
        std::vector<std::string> order = EnumeratedNames(SETTINGS_KEY);
        size_t stop = std::find(order.begin(), order.end(), blocker.name) - order.begin();
        ASSERT_LT(stop, order.size());

        SpoilState(0);
        LoadSettings();
        Expected expected = Defaults(0);
        for (size_t i = 0; i < stop; i++)
            for (const ValueCase &value : real)
                if (order[i] == value.name) {
                    Effect effect = value.effect;
                    if (effect.field == PASSWORD)
                        effect.text = long_password;
                    Apply(&expected, effect);
                }
        ExpectLoaded(expected, std::string("blocker ") + blocker.name + " at " +
                                   std::to_string(stop));
        EXPECT_LE(strnlen(app->accounts[0].password, PASSWORD_SIZE), 40u);
    }
}

}  // namespace
