// The account page's "Test this account" against the test run's Dovecot and
// a silent scripted server, clicked with real input inside the running
// program: the outcome comes back into the dialog while it stays usable, and
// nothing the program shows, tracks or stores changes, also when the dialog
// is cancelled while a test still runs.
#include "gui/tray_fixture.h"

#include <commctrl.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "config/account_dialog.h"
#include "config/settings.h"
#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "res/resource.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

std::map<std::string, std::string> StoredSettings()
{
    std::map<std::string, std::string> values;
    for (const std::string &name : EnumeratedNames(SETTINGS_KEY))
        values[name] = ReadUserText(SETTINGS_KEY, name.c_str());
    return values;
}

std::vector<MessageSlot> TableNow()
{
    return std::vector<MessageSlot>(message_table, message_table + MAX_MESSAGES);
}

bool SameTable(const std::vector<MessageSlot> &a, const std::vector<MessageSlot> &b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(MessageSlot)) == 0;
}

// The security list's entry for plain POP3, as the tests' Dovecot speaks it
// on its plain port.
void ChooseNoSecurity(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_ACCOUNT_SECURITY);
    for (LRESULT i = 0; i < SendMessageA(list, CB_GETCOUNT, 0, 0); i++)
        if (ListEntryText(list, i).rfind("None", 0) == 0)
            SendMessageA(list, CB_SETCURSEL, i, 0);
}

void FillPage(HWND dialog, const std::string &server, const char *user, const char *password)
{
    SetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER, server.c_str());
    SetDlgItemTextA(dialog, IDC_ACCOUNT_USER, user);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_PASSWORD, password);
    ChooseNoSecurity(dialog);
}

std::string Outcome(HWND dialog)
{
    return ControlText(dialog, IDC_ACCOUNT_TEST_OUTCOME);
}

// Clicks the button as a user does and waits for an outcome in place of the
// empty text the page opens with; the button is usable again then.
std::string ClickTestAndWait(HWND dialog)
{
    HWND button = GetDlgItem(dialog, IDC_ACCOUNT_TEST);
    EXPECT_TRUE(IsWindowVisible(button));
    ClickWindow(button);
    EXPECT_TRUE(PumpUntil([&] {
        std::string now = Outcome(dialog);
        return !now.empty() && now != "Testing the account...";
    }, 30000)) << "no outcome came";
    EXPECT_TRUE(IsWindowEnabled(button));
    return Outcome(dialog);
}

class AccountTestButton : public TrayProgram {
protected:
    void SetUp() override
    {
        TrayProgram::SetUp();
        if (HasFatalFailure())
            return;
        SaveSettings();
    }
};

TEST_F(AccountTestButton, ConnectsAsTypedAndCountsEveryMessageNewToTheProgram)
{
    std::map<std::string, std::string> stored = StoredSettings();
    std::vector<MessageSlot> table = TableNow();
    int logins = DovecotLogins("second", dovecot_address);
    std::string outcome;
    INT_PTR result = RunAccountDialog([&](HWND dialog) {
        FillPage(dialog, dovecot_address, "second", "pw-second");
        outcome = ClickTestAndWait(dialog);
        // Typed, not taken: the page's account is still the empty one.
        EXPECT_STREQ(AccountDialogContextOf(dialog)->accounts[0].server, "");
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 60000);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(outcome, "Connected: 7 messages, 7 new");
    EXPECT_EQ(DovecotLogins("second", dovecot_address), logins + 1);
    EXPECT_EQ(StoredSettings(), stored);
    EXPECT_TRUE(SameTable(TableNow(), table));
    EXPECT_FALSE(settings->accounts[0].active);
    EXPECT_STREQ(settings->accounts[0].server, "");
}

TEST_F(AccountTestButton, MessagesTheProgramTracksAreNotNewAndItsTableStaysAsItWas)
{
    UseAccount(0, "short");
    settings->accounts[0].security = SECURITY_NONE;
    SaveSettings();
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    std::vector<MessageSlot> table = TableNow();
    std::map<std::string, std::string> stored = StoredSettings();
    std::string outcome;
    RunAccountDialog([&](HWND dialog) {
        outcome = ClickTestAndWait(dialog);
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 60000);
    EXPECT_EQ(outcome, "Connected: 3 messages, 0 new");
    EXPECT_TRUE(SameTable(TableNow(), table));
    EXPECT_EQ(StoredSettings(), stored);
}

TEST_F(AccountTestButton, AWrongPasswordShowsTheTextACheckGives)
{
    std::string outcome;
    RunAccountDialog([&](HWND dialog) {
        FillPage(dialog, dovecot_address, "short", "not-the-password");
        outcome = ClickTestAndWait(dialog);
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 60000);
    // The same account checked by the program.
    UseAccount(0, "short", nullptr, "not-the-password");
    settings->accounts[0].security = SECURITY_NONE;
    RunCheckCycle();
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(outcome, last_error);
    EXPECT_EQ(outcome.rfind("Connected", 0), std::string::npos);
}

// While a test waits on a server that never greets, the dialog answers its
// user; Cancel then ends it at once, and the test's late end changes nothing.
TEST_F(AccountTestButton, CancelWhileATestWaitsLeavesEverythingAsItWas)
{
    UseAccount(0, "short");
    settings->accounts[0].security = SECURITY_NONE;
    SaveSettings();
    std::map<std::string, std::string> stored = StoredSettings();
    std::vector<MessageSlot> table = TableNow();
    uint16_t dovecot_port = pop3_port;
    uint16_t silent_port = ScriptedPort("silence_greeting");
    ASSERT_NE(silent_port, 0);
    int connections = ScriptedConnections("silence_greeting");
    bool waited = false, page_changed = false;
    INT_PTR result = RunAccountDialog([&](HWND dialog) {
        pop3_port = silent_port;
        FillPage(dialog, "127.0.0.1", "silent", "pw-silent");
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_TEST));
        waited = PumpUntil([&] { return ScriptedConnections("silence_greeting") > connections; }, 15000);
        // The port is read as the connection is made.
        pop3_port = dovecot_port;
        EXPECT_EQ(Outcome(dialog), "Testing the account...");
        // The second tab, clicked while the test waits.
        HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
        RECT place;
        SendMessageA(tabs, TCM_GETITEMRECT, 1, (LPARAM)&place);
        MapWindowPoints(tabs, 0, (POINT *)&place, 2);
        ClickAt((place.left + place.right) / 2, (place.top + place.bottom) / 2);
        page_changed = PumpUntil([&] { return SendMessageA(tabs, TCM_GETCURSEL, 0, 0) == 1; }, 10000);
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 60000);
    pop3_port = dovecot_port;
    ASSERT_TRUE(waited) << "the test did not reach the silent server";
    EXPECT_TRUE(page_changed);
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(settings->accounts[0].server, dovecot_address.c_str());
    EXPECT_STREQ(settings->accounts[0].user, "short");
    EXPECT_TRUE(SameTable(TableNow(), table));
    EXPECT_EQ(StoredSettings(), stored);

    // A check made now waits for the test's end on the worker, and then
    // runs on the program's own state as before.
    tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
    RunCheckCycle();
    EXPECT_EQ(last_error, nullptr);
    int tracked = 0;
    for (const MessageSlot &slot : TableNow())
        tracked += slot.present && slot.account == 0;
    EXPECT_EQ(tracked, 3);
}

// Cancel gives up a test that still waits: its connection is closed then,
// not at the end of the server's wait, and the program's own checks go on
// at once.
TEST_F(AccountTestButton, CancelEndsATestThatStillWaits)
{
    UseAccount(0, "short");
    settings->accounts[0].security = SECURITY_NONE;
    SaveSettings();
    uint16_t dovecot_port = pop3_port;
    uint16_t silent_port = ScriptedPort("silence_greeting");
    ASSERT_NE(silent_port, 0);
    int connections = ScriptedConnections("silence_greeting");
    // Longer than any wait of this test: only the Cancel can end the test.
    receive_timeout_ms = 300000;
    bool waited = false;
    RunAccountDialog([&](HWND dialog) {
        pop3_port = silent_port;
        FillPage(dialog, "127.0.0.1", "silent", "pw-silent");
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_TEST));
        waited = PumpUntil([&] { return ScriptedConnections("silence_greeting") > connections; }, 15000);
        pop3_port = dovecot_port;
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 60000);
    pop3_port = dovecot_port;
    ASSERT_TRUE(waited) << "the test did not reach the silent server";

    tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
    StartCheckCycle();
    bool checked = PumpUntil([] { return !check_busy; }, 30000);
    receive_timeout_ms = 10000;
    ASSERT_TRUE(checked) << "the check still waits for the cancelled test";
    EXPECT_EQ(last_error, nullptr);
    int tracked = 0;
    for (const MessageSlot &slot : TableNow())
        tracked += slot.present && slot.account == 0;
    EXPECT_EQ(tracked, 3);
}

// A signed-in account whose access token is due, tested against the test
// run's provider and Dovecot.
class AccountTestSignedIn : public AccountTestButton {
protected:
    void SetUp() override
    {
        // Before the program starts: its worker builds a chain at once, and
        // Wine's chain engine keeps the roots it saw then.
        ASSERT_TRUE(TrustTestCertificateAuthority());
        AccountTestButton::SetUp();
        if (HasFatalFailure())
            return;
        saved = sign_in_providers[SIGN_IN_MICROSOFT];
        token_address = RequiredEnvironment("QUORVEL_OAUTH_TOKEN");
        sign_in_providers[SIGN_IN_MICROSOFT] = {"", token_address.c_str(), "quorvel-test-client",
                                                "", "mail", "", ""};
        UseAccount(0, "short", "tls.quorvel.test");
        Account *account = &settings->accounts[0];
        account->security = SECURITY_TLS;
        account->sign_in = SIGN_IN_MICROSOFT;
        CopyText(account->refresh_token, sizeof account->refresh_token, "rt-short");
        CopyText(account->signed_in_address, sizeof account->signed_in_address, "short@quorvel.test");
        SaveSettings();
    }
    void TearDown() override
    {
        sign_in_providers[SIGN_IN_MICROSOFT] = saved;
        AccountTestButton::TearDown();
    }
    SignInProvider saved = {};
    std::string token_address;
};

bool TokensWiped(const AccountTestOutcome *outcome)
{
    return outcome && outcome->sign_in.access_token[0] == '\0' && outcome->refresh_token[0] == '\0';
}

// The renewal a test makes comes back to the dialog, which keeps it until
// OK or Cancel; the tokens do not stay behind in the test's outcome.
TEST_F(AccountTestSignedIn, ARenewedSignInGoesToTheDialogAndNoTokenStaysBehind)
{
    // A test sent straight to the worker, as the dialog sends one.
    HWND listener = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, 0, 0);
    ASSERT_NE(listener, nullptr);
    SignInState *sign_in = &tray_model->account_runtime[0].sign_in;
    uint32_t number = SendAccountTest(listener, 0, &settings->accounts[0], sign_in);
    ASSERT_NE(number, 0u);
    const AccountTestOutcome *outcome = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (outcome = FinishedAccountTest(number)) != nullptr; }, 30000));
    DestroyWindow(listener);
    ASSERT_NE(outcome, nullptr);
    EXPECT_TRUE(outcome->connected) << outcome->error_text;
    EXPECT_TRUE(outcome->sign_in.token_refreshed);
    EXPECT_EQ(std::string(outcome->refresh_token), "rt-short");
    EXPECT_NE(outcome->sign_in.access_token[0], '\0');
    EndAccountTest(number);
    EXPECT_TRUE(TokensWiped(FinishedAccountTest(number)));

    // Through the dialog: its test is the next number.
    std::string outcome_text, kept_token;
    INT_PTR result = RunAccountDialog([&](HWND dialog) {
        outcome_text = ClickTestAndWait(dialog);
        kept_token = AccountDialogContextOf(dialog)->sign_ins[0].access_token;
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 60000);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(outcome_text.rfind("Connected: 3 messages", 0), 0u) << outcome_text;
    EXPECT_NE(kept_token, "");
    EXPECT_TRUE(TokensWiped(FinishedAccountTest(number + 1)));
    // Cancel forgot the renewal.
    EXPECT_STREQ(sign_in->access_token, "");
    EXPECT_STREQ(settings->accounts[0].refresh_token, "rt-short");

    // A test that renews nothing hands back no token.
    CopyText(sign_in->access_token, sizeof sign_in->access_token, kept_token.c_str());
    sign_in->token_lifetime_ms = 3600000;
    sign_in->token_expiry = GetTickCount() + sign_in->token_lifetime_ms;
    listener = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, 0, 0);
    number = SendAccountTest(listener, 0, &settings->accounts[0], sign_in);
    ASSERT_NE(number, 0u);
    outcome = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (outcome = FinishedAccountTest(number)) != nullptr; }, 30000));
    DestroyWindow(listener);
    ASSERT_NE(outcome, nullptr);
    EXPECT_FALSE(outcome->sign_in.token_refreshed);
    EXPECT_TRUE(TokensWiped(outcome));
}

}  // namespace
