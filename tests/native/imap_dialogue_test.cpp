// The IMAP dialogue's steps against the scripted server's transcripts,
// played in process.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/imap_dialogue.h"
#include "mail/imap_watch.h"
#include "native/imap_replay.h"

namespace {

const uint32_t RECEIVE_WAIT_MS = 30000;
const uint32_t RESPONSE_TIME_MS = 120000;

struct CheckOptions {
    int starttls = 0;
    int must_be_protected = 0;
    const char *user = "user";
    const char *password = "password";
    uint32_t connection = 1;
    int login_only = 0;          // log out right after the login
};

// A check's steps as the account check will run them, up to the first that fails.
struct Check {
    std::string failed_at;              // empty when every step succeeded
    int failure = IMAP_FAILED_NOT;
    std::string failure_text;
    std::vector<uint64_t> unread;
    uint32_t unread_total = 0;
    uint64_t uidvalidity = 0;
    uint32_t exists = 0;
    int read_only = 0;
    uint32_t capabilities = 0;
    std::vector<std::string> subjects;  // of each unread message's header, "-" when none came
    std::vector<std::string> client_lines;
    std::string mismatch;
    uint32_t handshakes = 0;
};

Check PlayCheck(const std::string &transcript, const CheckOptions &options = CheckOptions())
{
    Check check;
    ImapReplay replay;
    std::string why;
    if (!LoadImapReplay(std::string(QUORVEL_IMAP_TRANSCRIPTS) + "/" + transcript + ".imap", &replay, &why)) {
        check.failed_at = why;
        return check;
    }
    replay.connection = options.connection;
    ImapPeer peer = ImapReplayPeer(&replay);
    std::unique_ptr<ImapSession> session(new ImapSession);
    ImapBeginSession(session.get(), &peer, RECEIVE_WAIT_MS, RESPONSE_TIME_MS, 0);
    std::unique_ptr<HeaderScan[]> scans(new HeaderScan[MAX_MESSAGES]);
    int32_t found[MAX_MESSAGES];

    auto step = [&](const char *name, int done) {
        if (!done && check.failed_at.empty())
            check.failed_at = name;
        return done;
    };
    bool ok = step("greeting", ImapReadGreeting(session.get())) &&
              (!options.starttls || step("starttls", ImapStartTls(session.get()))) &&
              step("login", ImapLogIn(session.get(), options.user, options.password, options.must_be_protected));
    check.capabilities = session->capabilities;
    ok = ok && !options.login_only && step("examine", ImapExamineInbox(session.get())) &&
         step("search", ImapSearchUnseen(session.get()));
    if (ok && session->unread_count > 0) {
        ok = step("fetch", ImapFetchHeaders(session.get(), session->unread, session->unread_count, scans.get(),
                                            found));
        for (uint32_t i = 0; ok && i < session->unread_count; i++)
            check.subjects.push_back(found[i] ? scans[i].subject_value : "-");
    }
    check.unread.assign(session->unread, session->unread + session->unread_count);
    check.unread_total = session->unread_total;
    check.uidvalidity = session->uidvalidity;
    check.exists = session->exists;
    check.read_only = session->read_only;
    check.failure = session->failure;
    check.failure_text = session->failure_text;
    // A check that succeeded logs out; so does one that sent no password.
    if (check.failed_at.empty() || session->failure == IMAP_FAILED_UNSAFE_LOGIN)
        step("logout", ImapLogOut(session.get()));
    check.client_lines = replay.client_lines;
    check.mismatch = replay.mismatch;
    check.handshakes = replay.handshakes;
    return check;
}

std::string AllClientText(const Check &check)
{
    std::string all;
    for (const std::string &line : check.client_lines)
        all += line;
    return all;
}

TEST(ImapDialogue, WholeCheckInOnePieceAndOneByteAtATime)
{
    for (const char *transcript : {"session", "one_byte_at_a_time"}) {
        Check check = PlayCheck(transcript);
        EXPECT_EQ(check.failed_at, "") << transcript << " " << check.mismatch;
        EXPECT_EQ(check.uidvalidity, 7u);
        EXPECT_EQ(check.exists, 2u);
        EXPECT_TRUE(check.read_only);
        EXPECT_EQ(check.unread, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(check.subjects, (std::vector<std::string>{"Message 1", "Message 2"}));
        ASSERT_GE(check.client_lines.size(), 5u);
        EXPECT_EQ(check.client_lines[0], "Q1 LOGIN \"user\" \"password\"\r\n");
        EXPECT_EQ(check.client_lines[1], "Q2 EXAMINE INBOX\r\n");
        EXPECT_EQ(check.client_lines[2], "Q3 UID SEARCH UNSEEN\r\n");
        EXPECT_EQ(check.client_lines[3], "Q4 UID FETCH 1,2 (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE)])\r\n");
        EXPECT_EQ(check.client_lines.back(), "Q5 LOGOUT\r\n");
    }
}

// The login the server's capabilities call for, and what its answer means.
TEST(ImapDialogue, LoginChoiceAndAnswers)
{
    struct LoginCase {
        const char *transcript;
        const char *password;
        const char *failed_at;
        int failure;
        const char *first_line;      // the client's first line, or what it must begin with
        int login_only;
    } cases[] = {
        // "\0user\0password"
        {"login_sasl_ir", "password", "", IMAP_FAILED_NOT, "Q1 AUTHENTICATE PLAIN AHVzZXIAcGFzc3dvcmQ=\r\n"},
        {"no_capability_in_greeting", "password", "", IMAP_FAILED_NOT, "Q1 CAPABILITY\r\n"},
        {"login_literal", "p\xC3\xA4ssword", "", IMAP_FAILED_NOT, "Q1 LOGIN \"user\" {9}\r\n", 1},
        {"login_literal_plus", "p\xC3\xA4ssword", "", IMAP_FAILED_NOT, "Q1 LOGIN \"user\" {9+}\r\n", 1},
        {"login_disabled", "password", "login", IMAP_FAILED_UNSAFE_LOGIN, "Q1 LOGOUT\r\n"},
        {"login_busy", "password", "login", IMAP_FAILED_BUSY, "Q1 LOGIN"},
        {"login_in_use", "password", "login", IMAP_FAILED_BUSY, "Q1 LOGIN"},
        {"login_denied", "password", "login", IMAP_FAILED_LOGIN, "Q1 LOGIN"},
        {"preauth", "password", "greeting", IMAP_FAILED_PROTOCOL, ""},
    };
    for (const LoginCase &c : cases) {
        CheckOptions options;
        options.password = c.password;
        options.login_only = c.login_only;
        Check check = PlayCheck(c.transcript, options);
        EXPECT_EQ(check.failed_at, c.failed_at) << c.transcript << " " << check.mismatch;
        EXPECT_EQ(check.failure, c.failure) << c.transcript;
        EXPECT_EQ(check.mismatch, "") << c.transcript;
        if (*c.first_line) {
            ASSERT_FALSE(check.client_lines.empty()) << c.transcript;
            EXPECT_EQ(check.client_lines[0].rfind(c.first_line, 0), 0u) << c.transcript << ": "
                                                                         << check.client_lines[0];
        } else {
            EXPECT_TRUE(check.client_lines.empty()) << c.transcript;
        }
        if (c.failure == IMAP_FAILED_UNSAFE_LOGIN || c.failure == IMAP_FAILED_PROTOCOL)
            EXPECT_EQ(AllClientText(check).find(c.password), std::string::npos) << c.transcript;
    }
    EXPECT_EQ(PlayCheck("login_denied").failure_text, "Authentication failed.");
    // The login's answer, when it names capabilities, replaces what the greeting said.
    Check sasl = PlayCheck("login_sasl_ir");
    EXPECT_TRUE(sasl.capabilities & IMAP_CAP_IDLE);
    EXPECT_FALSE(sasl.capabilities & IMAP_CAP_SASL_IR);
    Check literal = PlayCheck("login_literal", {0, 0, "user", "p\xC3\xA4ssword", 1, 1});
    EXPECT_EQ(literal.capabilities, (uint32_t)IMAP_CAP_IMAP4REV1);
    ASSERT_GE(literal.client_lines.size(), 3u);
    EXPECT_EQ(literal.client_lines[1], "p\xC3\xA4ssword\r\n");
    EXPECT_EQ(literal.client_lines[2], "Q2 LOGOUT\r\n");
}

// No password over a connection the account wants protected, whatever the server offers.
TEST(ImapDialogue, NoPasswordOverAPlainConnectionTheAccountWantsProtected)
{
    CheckOptions options;
    options.must_be_protected = 1;
    Check check = PlayCheck("session", options);
    EXPECT_EQ(check.failed_at, "login");
    EXPECT_EQ(check.failure, IMAP_FAILED_UNSAFE_LOGIN);
    EXPECT_EQ(AllClientText(check).find("password"), std::string::npos);
}

TEST(ImapDialogue, StartTlsForgetsWhatCameBefore)
{
    CheckOptions options;
    options.starttls = 1;
    options.must_be_protected = 1;
    Check check = PlayCheck("starttls_forgets", options);
    EXPECT_EQ(check.failed_at, "examine") << check.mismatch;   // the transcript ends after the login
    EXPECT_EQ(check.handshakes, 1u);
    ASSERT_GE(check.client_lines.size(), 3u);
    EXPECT_EQ(check.client_lines[0], "Q1 STARTTLS\r\n");
    EXPECT_EQ(check.client_lines[1], "Q2 CAPABILITY\r\n");
    EXPECT_EQ(check.client_lines[2], "Q3 LOGIN \"user\" \"password\"\r\n");

    Check injected = PlayCheck("starttls_injection", options);
    EXPECT_EQ(injected.failed_at, "starttls");
    EXPECT_EQ(injected.failure, IMAP_FAILED_PROTOCOL);
    EXPECT_EQ(injected.handshakes, 0u);

    // A server that does not offer STARTTLS is not asked.
    Check refused = PlayCheck("login_sasl_ir", options);
    EXPECT_EQ(refused.failed_at, "starttls");
    EXPECT_EQ(refused.failure, IMAP_FAILED_TLS);
    EXPECT_TRUE(refused.client_lines.empty());
}

// Where each hostile transcript ends the check, and as what.
TEST(ImapDialogue, HostileServersEndTheCheckCleanly)
{
    struct HostileCase {
        const char *transcript;
        const char *failed_at;
        int failure;
    } cases[] = {
        {"bye_greeting", "greeting", IMAP_FAILED_CLOSED},
        {"bye_login", "login", IMAP_FAILED_CLOSED},
        {"bye_examine", "examine", IMAP_FAILED_CLOSED},
        {"bye_search", "search", IMAP_FAILED_CLOSED},
        {"bye_fetch", "fetch", IMAP_FAILED_CLOSED},
        {"line_1mb", "greeting", IMAP_FAILED_PROTOCOL},
        {"literal_over_limit", "fetch", IMAP_FAILED_PROTOCOL},
        {"literal_larger_than_announced", "fetch", IMAP_FAILED_PROTOCOL},
        {"literal_unterminated", "fetch", IMAP_FAILED_TIMEOUT},
    };
    for (const HostileCase &c : cases) {
        Check check = PlayCheck(c.transcript);
        EXPECT_EQ(check.failed_at, c.failed_at) << c.transcript << " " << check.mismatch;
        EXPECT_EQ(check.failure, c.failure) << c.transcript;
        EXPECT_TRUE(check.subjects.empty()) << c.transcript;
    }
    EXPECT_EQ(PlayCheck("bye_examine").failure_text, "Server shutting down");
}

TEST(ImapDialogue, MailboxFactsFromAnyNumberOfResponses)
{
    Check flood = PlayCheck("exists_flood");
    EXPECT_EQ(flood.failed_at, "fetch") << flood.mismatch;   // the transcript ends after the search
    EXPECT_EQ(flood.exists, 2u);
    EXPECT_EQ(flood.unread, (std::vector<uint64_t>{1, 2}));

    Check first = PlayCheck("uidvalidity_change", {0, 0, "user", "password", 1});
    Check second = PlayCheck("uidvalidity_change", {0, 0, "user", "password", 2});
    EXPECT_EQ(first.uidvalidity, 100u);
    EXPECT_EQ(second.uidvalidity, 200u);

    Check many = PlayCheck("search_many");
    EXPECT_EQ(many.unread_total, 150u);
    std::vector<uint64_t> newest;
    for (uint64_t uid = 51; uid <= 150; uid++)
        newest.push_back(uid);
    EXPECT_EQ(many.unread, newest);
}

// Header answers in any item order, for ids not asked, too long to keep, quoted, or missing.
TEST(ImapDialogue, HeaderAnswersInAnyForm)
{
    Check check = PlayCheck("fetch_orders");
    EXPECT_EQ(check.failed_at, "") << check.mismatch;
    EXPECT_EQ(check.unread, (std::vector<uint64_t>{11, 12, 13, 14}));
    // 12's header was too long to keep: the message is there, its header empty.
    EXPECT_EQ(check.subjects, (std::vector<std::string>{"Body first", "", "Quoted", "-"}));
}

// A replayed session up to its read-only INBOX.
struct IdleReplay {
    ImapReplay replay;
    ImapPeer peer;
    std::unique_ptr<ImapSession> session{new ImapSession};
    bool Open(const std::string &transcript)
    {
        std::string why;
        if (!LoadImapReplay(std::string(QUORVEL_IMAP_TRANSCRIPTS) + "/" + transcript + ".imap", &replay, &why))
            return false;
        peer = ImapReplayPeer(&replay);
        ImapBeginSession(session.get(), &peer, RECEIVE_WAIT_MS, RESPONSE_TIME_MS, 0);
        return ImapReadGreeting(session.get()) && ImapLogIn(session.get(), "user", "password", 0) &&
               ImapExamineInbox(session.get());
    }
};

TEST(ImapDialogue, IdleHearsChangesAndTakesSilenceQuietly)
{
    IdleReplay idle;
    ASSERT_TRUE(idle.Open("idle_changes")) << idle.session->failure << " " << idle.replay.mismatch;
    ASSERT_TRUE(ImapIdleBegin(idle.session.get(), 60000));
    int changed = 0;
    ASSERT_TRUE(ImapIdleWait(idle.session.get(), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(idle.session->exists, 3u);
    ASSERT_TRUE(ImapIdleWait(idle.session.get(), &changed));
    EXPECT_TRUE(changed) << "a flag change";
    ASSERT_TRUE(ImapIdleWait(idle.session.get(), &changed));
    EXPECT_FALSE(changed) << "silence";
    EXPECT_EQ(idle.replay.last_wait_ms, 60000u) << "the IDLE's own wait, not a reply's";
    EXPECT_EQ(idle.session->failure, IMAP_FAILED_NOT);
    ASSERT_TRUE(ImapIdleDone(idle.session.get())) << idle.session->failure;
    EXPECT_TRUE(ImapLogOut(idle.session.get()));
    EXPECT_EQ(idle.replay.mismatch, "");
    ASSERT_GE(idle.replay.client_lines.size(), 5u);
    EXPECT_EQ(idle.replay.client_lines[2], "Q3 IDLE\r\n");
    EXPECT_EQ(idle.replay.client_lines[3], "DONE\r\n");
}

TEST(ImapDialogue, IdleEndsCleanlyWhateverTheServerDoes)
{
    IdleReplay bye;
    ASSERT_TRUE(bye.Open("idle_bye"));
    ASSERT_TRUE(ImapIdleBegin(bye.session.get(), 60000));
    int changed = 0;
    EXPECT_FALSE(ImapIdleWait(bye.session.get(), &changed));
    EXPECT_EQ(bye.session->failure, IMAP_FAILED_CLOSED);

    IdleReplay ended;
    ASSERT_TRUE(ended.Open("idle_ended_by_server"));
    ASSERT_TRUE(ImapIdleBegin(ended.session.get(), 60000));
    ASSERT_TRUE(ImapIdleWait(ended.session.get(), &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(ended.session->idling);
    EXPECT_TRUE(ImapIdleDone(ended.session.get()));
    EXPECT_TRUE(ImapLogOut(ended.session.get())) << "no DONE was sent: " << ended.replay.mismatch;

    // DONE never answered: the usual waits end it.
    IdleReplay never;
    ASSERT_TRUE(never.Open("idle_never_ends"));
    ASSERT_TRUE(ImapIdleBegin(never.session.get(), 60000));
    EXPECT_FALSE(ImapIdleDone(never.session.get()));
    EXPECT_EQ(never.session->failure, IMAP_FAILED_TIMEOUT);

    // A server without IDLE is not asked.
    IdleReplay without;
    ASSERT_TRUE(without.Open("fetch_orders"));
    EXPECT_FALSE(ImapIdleBegin(without.session.get(), 60000));
    EXPECT_EQ(without.session->failure, IMAP_FAILED_REFUSED);
    for (const std::string &line : without.replay.client_lines)
        EXPECT_EQ(line.find("IDLE"), std::string::npos) << line;
}

TEST(ImapDialogue, NoopTellsWhetherTheMailboxChanged)
{
    IdleReplay quiet;
    ASSERT_TRUE(quiet.Open("noop")) << quiet.replay.mismatch;
    int changed = 0;
    ASSERT_TRUE(ImapNoop(quiet.session.get(), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(quiet.session->exists, 3u);
    ASSERT_TRUE(ImapNoop(quiet.session.get(), &changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(ImapLogOut(quiet.session.get()));
    EXPECT_EQ(quiet.replay.mismatch, "");
}

// A connection kept between checks: each change ends the IDLE (DONE
// answered) and the list is asked anew; a silent IDLE is renewed after
// the renewal time with DONE, NOOP and a new IDLE, and never before; a
// BYE drops the connection.
TEST(ImapWatch, ChangesEndTheIdleAndSilenceRenewsIt)
{
    const uint32_t renewal_ms = 5 * 60 * 1000;
    IdleReplay kept;
    ASSERT_TRUE(kept.Open("watch_changes")) << kept.replay.mismatch;
    ImapSession *session = kept.session.get();
    struct Round {
        int outcome;
        std::vector<uint64_t> unread;   // after the change
        uint32_t clock_ms;              // the simulated clock when it was heard
    } expected[] = {
        {WATCH_CHANGED, {1, 2, 3}, 0},
        {WATCH_CHANGED, {2, 3}, 0},
        {WATCH_CHANGED, {3}, renewal_ms},   // NOOP heard the expunge
    };
    for (const Round &round : expected) {
        ASSERT_EQ(ImapWatch(session, renewal_ms), round.outcome) << session->failure << kept.replay.mismatch;
        EXPECT_FALSE(session->idling);
        EXPECT_EQ(kept.replay.clock_ms, round.clock_ms);
        ASSERT_TRUE(ImapSearchUnseen(session)) << session->failure;
        EXPECT_EQ(std::vector<uint64_t>(session->unread, session->unread + session->unread_count), round.unread);
    }
    // Renewed once more, then the BYE.
    EXPECT_EQ(ImapWatch(session, renewal_ms), WATCH_DROPPED);
    EXPECT_EQ(session->failure, IMAP_FAILED_CLOSED);
    EXPECT_STREQ(session->failure_text, "Server shutting down");
    EXPECT_EQ(kept.replay.clock_ms, 2 * renewal_ms);
    EXPECT_EQ(kept.replay.mismatch, "");
    std::vector<std::string> commands;
    for (const std::string &line : kept.replay.client_lines)
        commands.push_back(line[0] == 'Q' ? line.substr(line.find(' ') + 1) : line);
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "LOGIN \"user\" \"password\"\r\n", "EXAMINE INBOX\r\n", "IDLE\r\n", "DONE\r\n",
                            "UID SEARCH UNSEEN\r\n", "IDLE\r\n", "DONE\r\n", "UID SEARCH UNSEEN\r\n",
                            "IDLE\r\n", "DONE\r\n", "NOOP\r\n", "UID SEARCH UNSEEN\r\n", "IDLE\r\n",
                            "DONE\r\n", "NOOP\r\n", "IDLE\r\n"}));
}

// The owner's wake ends the wait with the IDLE still running; the owner
// then ends it to bring the list up to date or to log out.
TEST(ImapWatch, TheOwnersWakeLeavesTheIdleToIt)
{
    IdleReplay kept;
    ASSERT_TRUE(kept.Open("watch_orders")) << kept.replay.mismatch;
    ImapSession *session = kept.session.get();
    kept.replay.wakes = 1;
    // The first wait starts the IDLE and is woken.
    ASSERT_EQ(ImapWatch(session, IDLE_RENEWAL_MS), WATCH_WOKEN);
    EXPECT_TRUE(session->idling);
    ASSERT_TRUE(ImapIdleDone(session));
    ASSERT_TRUE(ImapSearchUnseen(session));
    EXPECT_EQ(session->unread_count, 2u);
    kept.replay.wakes = 1;
    ASSERT_EQ(ImapWatch(session, IDLE_RENEWAL_MS), WATCH_WOKEN);
    ASSERT_TRUE(ImapIdleDone(session));
    EXPECT_TRUE(ImapLogOut(session));
    EXPECT_EQ(kept.replay.mismatch, "");
    EXPECT_EQ(kept.replay.clock_ms, 0u) << "no wait ran out";
}

// What ends a kept connection, and what does not.
TEST(ImapWatch, AServerThatEndsTheIdleOrNeverAnswersIt)
{
    // The server ends the IDLE itself: a change, and no DONE is sent.
    IdleReplay ended;
    ASSERT_TRUE(ended.Open("idle_ended_by_server"));
    EXPECT_EQ(ImapWatch(ended.session.get(), IDLE_RENEWAL_MS), WATCH_CHANGED);
    EXPECT_FALSE(ended.session->idling);
    EXPECT_TRUE(ImapLogOut(ended.session.get())) << ended.replay.mismatch;

    // DONE at the renewal is never answered: the usual waits drop it.
    IdleReplay never;
    ASSERT_TRUE(never.Open("idle_never_ends"));
    EXPECT_EQ(ImapWatch(never.session.get(), 60000), WATCH_DROPPED);
    EXPECT_EQ(never.session->failure, IMAP_FAILED_TIMEOUT);
    EXPECT_EQ(never.replay.clock_ms, 60000u + RECEIVE_WAIT_MS) << "the renewal, then the reply's wait";

    IdleReplay bye;
    ASSERT_TRUE(bye.Open("idle_bye"));
    EXPECT_EQ(ImapWatch(bye.session.get(), IDLE_RENEWAL_MS), WATCH_DROPPED);
    EXPECT_EQ(bye.session->failure, IMAP_FAILED_CLOSED);
}

// Provider accounts: the mechanism the server offers, the line it gets, and
// a refused token's error challenge answered.
TEST(ImapDialogue, BearerTokenLogin)
{
    struct BearerCase {
        const char *transcript;
        int logged_in;
        std::vector<std::string> lines;
    } cases[] = {
        {"bearer_xoauth2", 1,
         {"Q1 AUTHENTICATE XOAUTH2 dXNlcj11c2VyAWF1dGg9QmVhcmVyIHRva2VuAQE=\r\n", "Q2 LOGOUT\r\n"}},
        {"bearer_oauthbearer", 1,
         {"Q1 AUTHENTICATE OAUTHBEARER\r\n", "bixhPXVzZXIsAWF1dGg9QmVhcmVyIHRva2VuAQE=\r\n", "Q2 LOGOUT\r\n"}},
        {"bearer_refused", 0, {"Q1 AUTHENTICATE XOAUTH2 dXNlcj11c2VyAWF1dGg9QmVhcmVyIHRva2VuAQE=\r\n", "\r\n"}},
    };
    for (const BearerCase &c : cases) {
        ImapReplay replay;
        std::string why;
        ASSERT_TRUE(LoadImapReplay(std::string(QUORVEL_IMAP_TRANSCRIPTS) + "/" + c.transcript + ".imap", &replay, &why))
            << why;
        ImapPeer peer = ImapReplayPeer(&replay);
        std::unique_ptr<ImapSession> session(new ImapSession);
        ImapBeginSession(session.get(), &peer, RECEIVE_WAIT_MS, RESPONSE_TIME_MS, 0);
        ASSERT_TRUE(ImapReadGreeting(session.get()));
        int logged_in = ImapLogInWithToken(session.get(), "user", "token", 0);
        EXPECT_EQ(logged_in, c.logged_in) << c.transcript;
        if (logged_in)
            EXPECT_TRUE(ImapLogOut(session.get())) << c.transcript;
        EXPECT_EQ(replay.client_lines, c.lines) << c.transcript;
        EXPECT_EQ(replay.mismatch, "") << c.transcript;
        if (!c.logged_in) {
            EXPECT_EQ(session->failure, IMAP_FAILED_LOGIN);
            EXPECT_STREQ(session->failure_text, "{\"status\":\"401\",\"schemes\":\"bearer\"}");
        }
    }
    // No token over a plain connection the account wants protected.
    ImapReplay replay;
    std::string why;
    ASSERT_TRUE(LoadImapReplay(std::string(QUORVEL_IMAP_TRANSCRIPTS) + "/bearer_xoauth2.imap", &replay, &why));
    ImapPeer peer = ImapReplayPeer(&replay);
    std::unique_ptr<ImapSession> session(new ImapSession);
    ImapBeginSession(session.get(), &peer, RECEIVE_WAIT_MS, RESPONSE_TIME_MS, 0);
    ASSERT_TRUE(ImapReadGreeting(session.get()));
    EXPECT_FALSE(ImapLogInWithToken(session.get(), "user", "token", 1));
    EXPECT_EQ(session->failure, IMAP_FAILED_UNSAFE_LOGIN);
    EXPECT_TRUE(replay.client_lines.empty());
}

}  // namespace
