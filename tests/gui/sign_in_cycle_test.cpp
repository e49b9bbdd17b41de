// A check cycle of the tray program with an account whose sign-in was
// revoked at the test run's provider: what the icon and its texts say.
#include "gui/tray_fixture.h"

#include <string.h>

#include "app/check_cycle.h"
#include "gui/gui_driver.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/servers.h"

namespace {

class SignInCycle : public TrayProgram {
protected:
    void SetUp() override
    {
        // Before the program starts: its worker builds a chain at once, and
        // Wine's chain engine keeps the roots it saw then.
        ASSERT_TRUE(TrustTestCertificateAuthority());
        TrayProgram::SetUp();
        saved = sign_in_providers[SIGN_IN_MICROSOFT];
        token_address = RequiredEnvironment("QUORVEL_OAUTH_TOKEN");
        sign_in_providers[SIGN_IN_MICROSOFT] = {"", token_address.c_str(), "quorvel-test-client",
                                                "", "mail", "", ""};
    }
    void TearDown() override
    {
        sign_in_providers[SIGN_IN_MICROSOFT] = saved;
        TrayProgram::TearDown();
    }
    SignInProvider saved;
    std::string token_address;
};

TEST_F(SignInCycle, ARevokedSignInShowsTheErrorIconAndAsksToSignInAgain)
{
    UseAccount(0, "short", "tls.quorvel.test");
    Account *account = &settings->accounts[0];
    account->security = SECURITY_TLS;
    account->sign_in = SIGN_IN_MICROSOFT;
    CopyText(account->refresh_token, sizeof account->refresh_token, "rt-revoked-short");
    for (int cycle = 0; cycle < 2; cycle++) {
        tray_model->account_runtime[0].elapsed_seconds = account->interval_seconds;
        RunCheckCycle();
        ASSERT_NE(last_error, nullptr);
        EXPECT_STREQ(last_error, "Sign in to short again in Account Setup");
        EXPECT_STREQ(TrayIconName(), IDI_FAILED);
        EXPECT_STREQ(TrayIconTip(), "Sign in to short again in Account Setup");
        EXPECT_STREQ(tray_model->status_help, "Sign in to short again in Account Setup");
    }
}

// The dialog opened after such a check does not say the account is signed in.
TEST_F(SignInCycle, ARefusedRenewalLeavesTheDialogSayingNotSignedIn)
{
    UseAccount(0, "short", "tls.quorvel.test");
    Account *account = &settings->accounts[0];
    account->security = SECURITY_TLS;
    account->sign_in = SIGN_IN_MICROSOFT;
    CopyText(account->refresh_token, sizeof account->refresh_token, "rt-revoked-short");
    CopyText(account->signed_in_address, sizeof account->signed_in_address, "short@quorvel.test");
    tray_model->account_runtime[0].elapsed_seconds = account->interval_seconds;
    RunCheckCycle();
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "Sign in to short again in Account Setup");
    std::string status;
    INT_PTR result = RunAccountDialog(
        [&](HWND dialog) {
            status = ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS);
            SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_CANCEL, 0);
        },
        30000);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(status, "Not signed in");
}

}  // namespace
