// The pauses before a dropped kept connection is opened again: a few
// seconds, doubling while the server cannot be reached and while each new
// connection drops again soon, never past the account's interval; a
// connection that lasted, or a check that reached the server otherwise,
// starts them anew.
#include "gui/tray_fixture.h"

#include <vector>

#include "app/reconnect_pause.h"
#include "mail/check_result.h"

namespace {

class ReconnectPause : public TrayProgram {};

enum Outcome { KEPT, DROPPED, UNREACHED, REFUSED, LOGGED_OUT };

struct Step {
    Outcome outcome;
    unsigned at_seconds;    // the clock as the result is applied
    unsigned next_check;    // what NoteReconnect gives: seconds to the next check
};

unsigned Apply(Outcome outcome, unsigned at_seconds)
{
    static CheckResult result;
    result = CheckResult();
    result.account = 0;
    result.list_read = outcome == KEPT;
    result.connection_kept = outcome == KEPT;
    result.failed = outcome == DROPPED || outcome == UNREACHED || outcome == REFUSED;
    result.no_connection = outcome == DROPPED || outcome == UNREACHED;
    if (outcome == LOGGED_OUT) {
        NoteLoggedOut(0);
        return 0;
    }
    // 77: what the retry rule would give; the pause replaces it while it runs.
    return NoteReconnect(&result, outcome == DROPPED, 77, 1000000ull + at_seconds * 1000ull);
}

TEST_F(ReconnectPause, GrowsWhileReconnectsFailOrDropSoonAndStartsAnewAfterAGoodConnection)
{
    struct Case {
        const char *what;
        unsigned interval;
        std::vector<Step> steps;
    } cases[] = {
        {"a drop, then the server cannot be reached: 5, 10, 20, then the interval",
         30,
         {{KEPT, 0, 77}, {DROPPED, 100, 5}, {UNREACHED, 105, 10}, {UNREACHED, 115, 20},
          {UNREACHED, 135, 30}, {UNREACHED, 165, 30}, {KEPT, 195, 77}}},
        {"each new connection drops within a minute: 5, 10, 20, 40",
         900,
         {{KEPT, 0, 77}, {DROPPED, 1, 5}, {KEPT, 6, 77}, {DROPPED, 7, 10}, {KEPT, 17, 77},
          {DROPPED, 18, 20}, {KEPT, 38, 77}, {DROPPED, 40, 40}}},
        {"a connection that lasted starts the pauses anew",
         900,
         {{KEPT, 0, 77}, {DROPPED, 1, 5}, {KEPT, 6, 77}, {DROPPED, 7, 10}, {KEPT, 17, 77},
          {DROPPED, 17 + STEADY_CONNECTION_SECONDS, 5}}},
        {"a refused login ends the pauses: the retry rule's wait",
         900,
         {{KEPT, 0, 77}, {DROPPED, 1, 5}, {REFUSED, 6, 77}, {KEPT, 100, 77}, {DROPPED, 500, 5}}},
        {"a logout the user asked for is no drop: the next connection is a new one",
         900,
         {{KEPT, 0, 77}, {DROPPED, 1, 5}, {KEPT, 6, 77}, {LOGGED_OUT, 8, 0}, {KEPT, 400, 77},
          {DROPPED, 401, 10}, {KEPT, 411, 77}, {DROPPED, 411 + STEADY_CONNECTION_SECONDS, 5}}},
        {"never past a short interval",
         60,
         {{KEPT, 0, 77}, {DROPPED, 1, 5}, {KEPT, 6, 77}, {DROPPED, 7, 10}, {KEPT, 17, 77},
          {DROPPED, 18, 20}, {KEPT, 38, 77}, {DROPPED, 39, 40}, {KEPT, 79, 77}, {DROPPED, 80, 60},
          {KEPT, 140, 77}, {DROPPED, 141, 60}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ForgetReconnects();
        settings->accounts[0].interval_seconds = c.interval;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &step = c.steps[i];
            unsigned next = Apply(step.outcome, step.at_seconds);
            if (step.outcome != LOGGED_OUT)
                EXPECT_EQ(next, step.next_check) << "step " << i;
        }
    }
    ForgetReconnects();
}

}  // namespace
