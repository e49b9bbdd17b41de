// A fixture for checks of account 0 over TLS against the test run's
// servers: fresh blocks, the socket library, the test CA trusted, and
// Dovecot's plain POP3 listener at hand; the ports go back to their
// defaults after each test.
#pragma once

#include <stdint.h>

#include <set>
#include <string>

#include "unit/test_state.h"

class TlsCheckTest : public FreshState {
protected:
    void SetUp() override;
    void TearDown() override;

    // Account 0 alone, with the test run's password of the user.
    void UseAccount(const char *server, const char *user, int security);
    // One check of account 0 as a cycle runs it.
    void Check(void);
    // What the checks found: each tracked message of account 0 as one comparable text.
    std::set<std::string> Found(void);

    uint16_t plain_port;
    std::string plain_address;
};
