// A fixture for checks of account 0 over TLS against the test run's
// servers: fresh blocks, the socket library, and the test CA trusted.
#pragma once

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
};
