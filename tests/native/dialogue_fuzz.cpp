// Fuzzes a whole account check: the input is the server's side of the
// connection, cut into pieces where the fuzzer says. It runs through the
// exchange, the reply reader, the UIDL window and slot rules, the header scan
// and the filter list. Each input is played twice, so the second check meets
// the slots and filter entries that the first one made.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "mail/access_token.h"
#include "mail/pop_dialogue.h"
#include "mail/pop_exchange.h"
#include "native/transcript.h"
#include "unit/test_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int active_accounts = 1 + data[0] % MAX_ACCOUNTS;
    // A bit of the first byte makes the first account sign in with a token
    // (over a replayed TLS), whose renewal succeeds once.
    bool bearer = (data[0] & 0x80) != 0;
    data++;
    size--;

    // Pieces: a length byte, then that many bytes of the server's stream.
    std::vector<TranscriptStep> steps;
    while (size > 0) {
        size_t length = data[0];
        data++;
        size--;
        if (length > size)
            length = size;
        steps.push_back({STEP_SEND, std::string((const char *)data, length), 0});
        data += length;
        size -= length;
    }
    steps.push_back({STEP_CLOSE, "", 0});

    TestStateBegin();
    for (int a = 0; a < active_accounts; a++) {
        Account *account = &settings->accounts[a];
        account->active = 1;
        CopyText(account->server, sizeof account->server, "127.0.0.1");
        CopyText(account->user, sizeof account->user, "fuzz");
        CopyText(account->password, sizeof account->password, "pw-fuzz");
    }
    if (bearer) {
        Account *account = &settings->accounts[0];
        account->sign_in = SIGN_IN_MICROSOFT;
        account->security = SECURITY_STARTTLS;
        SignInState *sign_in = &tray_model->account_runtime[0].sign_in;
        CopyText(sign_in->access_token, sizeof sign_in->access_token, "fuzz-token");
    }
    for (int round = 0; round < 2; round++) {
        ReplayBegin(steps);
        replay_server.tls_passes = bearer;
        replay_tokens = ReplayTokens();
        replay_tokens.results = {TOKEN_RENEWED};
        replay_tokens.next_token = std::string(300, 'T');
        tray_model->account_runtime[0].sign_in.token_refreshed = 0;
        ReplayCheck(round % active_accounts);
    }
    TestStateEnd();
    return 0;
}
