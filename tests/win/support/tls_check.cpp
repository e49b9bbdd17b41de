#include "win/support/tls_check.h"

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "win/support/job_check.h"
#include "win/support/servers.h"

void TlsCheckTest::SetUp()
{
    FreshState::SetUp();
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    ASSERT_TRUE(TrustTestCertificateAuthority());
    plain_port = (uint16_t)atoi(RequiredEnvironment("QUORVEL_DOVECOT_PORT").c_str());
    plain_address = RequiredEnvironment("QUORVEL_DOVECOT_ADDRESS");
}

void TlsCheckTest::TearDown()
{
    // The ports are globals, so a test's change would otherwise reach the tests after it.
    pop3_port = POP3_PORT;
    pop3_tls_port = POP3_TLS_PORT;
    WSACleanup();
    FreshState::TearDown();
}

void TlsCheckTest::UseAccount(const char *server, const char *user, int security)
{
    Account *account = &settings->accounts[0];
    WipeText(account, sizeof *account);
    // Nor does the window thread hold a sign-in of the account before.
    SignInState *sign_in = &tray_model->account_runtime[0].sign_in;
    WipeText(sign_in, sizeof *sign_in);
    account->active = 1;
    account->interval_seconds = DEFAULT_INTERVAL_SECONDS;
    account->security = security;
    CopyText(account->server, sizeof account->server, server);
    CopyText(account->user, sizeof account->user, user);
    snprintf(account->password, sizeof account->password, "pw-%s", user);
}

void TlsCheckTest::Check(void)
{
    last_error = 0;
    no_connection = 0;
    new_visible_count = 0;
    CheckAccountHere(0);
}

std::set<std::string> TlsCheckTest::Found(void)
{
    std::set<std::string> found;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot &slot = message_table[i];
        // A fresh message 3 might read "3 id7|Ann|Hello|fresh".
        if (slot.present && slot.account == 0)
            found.insert(std::to_string(slot.number) + " " + slot.uidl + "|" + slot.sender + "|" +
                         slot.summary + (slot.fresh ? "|fresh" : ""));
    }
    return found;
}
