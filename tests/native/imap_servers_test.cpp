// The IMAP test servers, spoken to over loopback sockets through the IMAP
// reader: Dovecot (plain, STARTTLS, IDLE with mail delivered, marked and
// expunged by a second session) and the scripted server's hostile transcripts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cases/modern_table.h"
#include "mail/header_scan.h"
#include "mail/imap_dialogue.h"
#include "mail/imap_reader.h"
#include "mail/imap_watch.h"
#include "mail/transport.h"
#include "unit/imap_events.h"

namespace {

// Generous: the machine is shared and loaded.
const int ANSWER_WAIT_MS = 20000;
// For the servers that never answer: long enough to show that nothing comes.
const int SILENCE_WAIT_MS = 3000;

enum Ending { ENDED_TAGGED, ENDED_BYE, ENDED_CLOSED, ENDED_SILENT, ENDED_OVERSIZE, ENDED_MALFORMED };

const char *EndingName(Ending ending)
{
    static const char *const names[] = {"tagged", "bye", "closed", "silent", "oversize", "malformed"};
    return names[ending];
}

// What the responses to one command held, as far as the tests look.
struct Answer {
    Ending ending = ENDED_SILENT;
    int status = IMAP_STATUS_NONE;          // of the tagged response
    std::string events;                     // every response, as ImapEventText writes them
    std::vector<std::string> literals;      // kept whole
    int dropped_literals = 0;
    std::vector<uint64_t> exists;           // every "* n EXISTS"
    std::vector<uint64_t> expunged;
    std::vector<uint64_t> search;
    uint64_t uidvalidity = 0;
    std::vector<std::string> fetch_flags;   // the flag lists of untagged FETCH responses, blank-separated
};

class ImapClient {
public:
    ~ImapClient()
    {
        if (socket_ >= 0)
            close(socket_);
    }

    bool Connect(const std::string &address, uint16_t port)
    {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (socket_ < 0 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
            connect(socket_, (sockaddr *)&to, sizeof to) != 0)
            return false;
        ImapReaderReset(&reader_, buffer_, sizeof buffer_, value_, sizeof value_);
        return true;
    }

    // A search or a fetch may answer with more than a status response may.
    void AllowLongResponses(bool allow)
    {
        ImapSetResponseLimit(&reader_, allow ? 4 << 20 : IMAP_STATUS_RESPONSE_LIMIT);
    }

    void Send(const std::string &bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = send(socket_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += (size_t)n;
        }
    }

    // Sends "<tag> <command>" and reads up to its tagged response, or with
    // continuation up to the server's continuation request.
    Answer Command(const std::string &command, int wait_ms = ANSWER_WAIT_MS, bool continuation = false)
    {
        last_tag_ = "q" + std::to_string(++tags_);
        Send(last_tag_ + " " + command + "\r\n");
        return Read(continuation ? "+" : last_tag_, wait_ms);
    }

    const std::string &LastTag() const { return last_tag_; }

    // Reads responses until the one tagged until ("" or "*": the first
    // untagged one, "+": a continuation request), a BYE, a malformed
    // response, the close, the limit, or wait_ms of silence.
    Answer Read(const std::string &until, int wait_ms = ANSWER_WAIT_MS)
    {
        Answer answer;
        std::vector<std::string> words;   // the current response's atoms so far, in capitals
        std::string flags;
        int flag_depth = -1;              // the depth of the FLAGS list being read
        int depth = 0;
        bool malformed = false;
        for (;;) {
            ImapEvent event = ImapNext(&reader_);
            if (event == IMAP_MORE) {
                pollfd wait = {socket_, POLLIN, 0};
                if (poll(&wait, 1, wait_ms) <= 0) {
                    answer.ending = ENDED_SILENT;
                    return answer;
                }
                uint32_t room;
                char *space = ImapSpace(&reader_, &room);
                ssize_t n = recv(socket_, space, room, 0);
                if (n <= 0) {
                    answer.ending = ENDED_CLOSED;
                    return answer;
                }
                ImapReceived(&reader_, (uint32_t)n);
                continue;
            }
            answer.events += (answer.events.empty() ? "" : " ") + ImapEventText(reader_, event);
            uint64_t number = 0;
            switch (event) {
            case IMAP_OVERSIZE:
                answer.ending = ENDED_OVERSIZE;
                return answer;
            case IMAP_MALFORMED:
                malformed = true;
                break;
            case IMAP_BEGIN:
                words.clear();
                depth = 0;
                flag_depth = -1;
                break;
            case IMAP_LIST_OPEN:
                if (words.size() >= 3 && words[1] == "FETCH" && words.back() == "FLAGS" && flag_depth == -1) {
                    flag_depth = depth;
                    flags.clear();
                }
                depth++;
                break;
            case IMAP_LIST_CLOSE:
                if (--depth == flag_depth) {
                    answer.fetch_flags.push_back(flags);
                    flag_depth = -2;
                }
                break;
            case IMAP_ATOM: {
                std::string word(reader_.value, reader_.value_length);
                if (flag_depth >= 0 && depth == flag_depth + 1)
                    flags += (flags.empty() ? "" : " ") + word;
                if (words.size() == 2 && words[1] == "UIDVALIDITY" && ImapValueNumber(&reader_, &number))
                    answer.uidvalidity = number;
                if (reader_.kind == IMAP_UNTAGGED && words.size() == 1 && NumberOf(words[0], &number)) {
                    if (ImapValueIs(&reader_, "EXISTS"))
                        answer.exists.push_back(number);
                    if (ImapValueIs(&reader_, "EXPUNGE"))
                        answer.expunged.push_back(number);
                }
                if (!words.empty() && words[0] == "SEARCH" && ImapValueNumber(&reader_, &number))
                    answer.search.push_back(number);
                for (char &c : word)
                    c = (char)toupper((unsigned char)c);
                words.push_back(word);
                break;
            }
            case IMAP_STRING:
                if (reader_.value_dropped)
                    answer.dropped_literals++;
                else if (reader_.value_literal)
                    answer.literals.push_back(std::string(reader_.value, reader_.value_length));
                break;
            case IMAP_END:
                if (malformed) {
                    answer.ending = ENDED_MALFORMED;
                    return answer;
                }
                // A BYE ends the session, except the one that comes before LOGOUT's answer.
                if (reader_.status == IMAP_BYE && !logging_out_) {
                    answer.ending = ENDED_BYE;
                    return answer;
                }
                if ((reader_.kind == IMAP_TAGGED && reader_.tag == until) ||
                    (reader_.kind == IMAP_UNTAGGED && (until.empty() || until == "*")) ||
                    (reader_.kind == IMAP_CONTINUATION && until == "+")) {
                    answer.ending = ENDED_TAGGED;
                    answer.status = reader_.kind == IMAP_CONTINUATION ? IMAP_OK : reader_.status;
                    return answer;
                }
                break;
            default:
                break;
            }
        }
    }

    Answer Logout()
    {
        logging_out_ = true;
        return Command("LOGOUT");
    }

private:
    static bool NumberOf(const std::string &text, uint64_t *number)
    {
        if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *number = strtoull(text.c_str(), nullptr, 10);
        return true;
    }

    int socket_ = -1;
    int tags_ = 0;
    std::string last_tag_;
    bool logging_out_ = false;
    ImapReader reader_;
    char buffer_[4096];
    char value_[16384];
};

std::string Environment(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

// The servers exist inside the test run; elsewhere these tests have nothing to speak to.
#define NEED_ENVIRONMENT(name)                                                                  \
    do {                                                                                        \
        if (Environment(name).empty()) {                                                        \
            if (!Environment("QUORVEL_ISOLATED_NETWORK").empty())                               \
                FAIL() << name " is not set inside the test run";                               \
            GTEST_SKIP() << name " is not set: run through scripts/test.sh";                    \
        }                                                                                       \
    } while (0)

// "address:port" words of a list.
std::vector<std::pair<std::string, uint16_t>> Listeners(const std::string &list)
{
    std::vector<std::pair<std::string, uint16_t>> out;
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
        size_t colon = word.rfind(':');
        out.push_back({word.substr(0, colon), (uint16_t)atoi(word.c_str() + colon + 1)});
    }
    return out;
}

// Untagged responses, one at a time, until one holds what is waited for
// (each within the answer wait; a server that sends other responses meanwhile
// is bounded by their count).
template <typename Wanted>
Answer WaitForUntagged(ImapClient *client, Wanted wanted)
{
    Answer answer;
    for (int responses = 0; responses < 100; responses++) {
        answer = client->Read("*");
        if (answer.ending != ENDED_TAGGED || wanted(answer))
            return answer;
    }
    return answer;
}

bool Has(const std::string &events, const std::string &event)
{
    return (" " + events + " ").find(" " + event + " ") != std::string::npos;
}

// The check's peer over a connected socket, for the real server.
struct SocketPeer {
    int socket = -1;
    ~SocketPeer()
    {
        if (socket >= 0)
            close(socket);
    }
    bool Connect(const std::string &address, uint16_t port)
    {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        return socket >= 0 && inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1 &&
               connect(socket, (sockaddr *)&to, sizeof to) == 0;
    }
    static void Send(void *context, const char *data, uint32_t length)
    {
        SocketPeer *peer = (SocketPeer *)context;
        while (length > 0) {
            ssize_t n = send(peer->socket, data, length, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            data += n;
            length -= (uint32_t)n;
        }
    }
    static int Receive(void *context, char *buffer, uint32_t room, uint32_t wait_ms)
    {
        SocketPeer *peer = (SocketPeer *)context;
        pollfd wait = {peer->socket, POLLIN, 0};
        int ready = poll(&wait, 1, (int)wait_ms);
        if (ready == 0)
            return PIECE_TIMEOUT;
        if (ready < 0)
            return PIECE_WAIT_ERROR;
        ssize_t n = recv(peer->socket, buffer, room, 0);
        return n > 0 ? (int)n : n == 0 ? PIECE_CLOSED : PIECE_RECEIVE_ERROR;
    }
    static int StartTls(void *) { return 0; }
    static uint32_t Ticks(void *)
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
    }
    // The kept connection's wait: poll, as the program waits on its socket
    // event, woken when a test asks for it.
    static int Wait(void *context, uint32_t wait_ms)
    {
        SocketPeer *peer = (SocketPeer *)context;
        if (peer->wakes > 0) {
            peer->wakes--;
            return IMAP_WAIT_WOKEN;
        }
        pollfd wait = {peer->socket, POLLIN, 0};
        int ready = poll(&wait, 1, (int)wait_ms);
        return ready > 0 ? IMAP_WAIT_BYTES : ready == 0 ? IMAP_WAIT_QUIET : IMAP_WAIT_FAILED;
    }
    ImapPeer Peer() { return {this, Send, Receive, StartTls, Ticks, Wait}; }
    int wakes = 0;
};

// The modern mailbox's expected fields, as the test run writes them.
struct ModernRow {
    std::string from, subject, date, sender, summary;
};

std::vector<ModernRow> ModernRows()
{
    std::ifstream file(Environment("QUORVEL_DOVECOT_MAIL") + "/modern.tsv", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<ModernRow> rows;
    for (const std::vector<std::string> &fields : ModernTableRows(text.str()))
        rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    return rows;
}

class DovecotImap : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_ENVIRONMENT("QUORVEL_DOVECOT_IMAP");
        plain = Listeners(Environment("QUORVEL_DOVECOT_IMAP"));
        ASSERT_FALSE(plain.empty());
        // The TLS addresses, one blank apart; the first has the good certificate.
        std::istringstream tls_addresses(Environment("QUORVEL_DOVECOT_IMAP_TLS"));
        tls_addresses >> tls_address;
    }

    void LogIn(ImapClient *client, const std::string &user)
    {
        ASSERT_TRUE(client->Connect(plain[0].first, plain[0].second));
        ASSERT_EQ(client->Read("").status, IMAP_OK);
        Answer login = client->Command("LOGIN \"" + user + "\" \"pw-" + user + "\"");
        ASSERT_EQ(login.status, IMAP_OK) << login.events;
    }

    std::vector<std::pair<std::string, uint16_t>> plain;
    std::string tls_address;
};

// Every listener greets with its capabilities, IDLE and the login kinds among them.
TEST_F(DovecotImap, EveryListenerGreetsWithItsCapabilities)
{
    auto listeners = plain;
    if (!tls_address.empty())
        listeners.push_back({tls_address, 143});
    for (const auto &listener : listeners) {
        ImapClient client;
        ASSERT_TRUE(client.Connect(listener.first, listener.second)) << listener.first << ":" << listener.second;
        Answer greeting = client.Read("");
        EXPECT_EQ(greeting.status, IMAP_OK) << greeting.events;
        for (const char *capability : {"IMAP4rev1", "IDLE", "LITERAL+", "SASL-IR", "AUTH=PLAIN"})
            EXPECT_TRUE(Has(greeting.events, std::string("A<") + capability + ">"))
                << capability << " in " << greeting.events;
        EXPECT_FALSE(Has(greeting.events, "A<LOGINDISABLED>")) << greeting.events;
        if (listener.first == tls_address)
            EXPECT_TRUE(Has(greeting.events, "A<STARTTLS>")) << greeting.events;
        EXPECT_EQ(client.Logout().status, IMAP_OK);
    }
}

// The dialogue the check will speak: the unread messages of INBOX, opened
// read-only, and their three header fields, without a flag changed.
TEST_F(DovecotImap, ReadOnlyInboxListsUnreadMessagesAndTheirHeaders)
{
    ImapClient client;
    LogIn(&client, "short");
    Answer examine = client.Command("EXAMINE INBOX");
    ASSERT_EQ(examine.status, IMAP_OK) << examine.events;
    EXPECT_EQ(examine.exists, std::vector<uint64_t>{3});
    EXPECT_GT(examine.uidvalidity, 0u);
    EXPECT_NE(examine.events.find("[ A<READ-ONLY> ]"), std::string::npos) << examine.events;

    Answer search = client.Command("UID SEARCH UNSEEN");
    ASSERT_EQ(search.status, IMAP_OK);
    ASSERT_EQ(search.search, (std::vector<uint64_t>{1, 2, 3}));

    Answer fetch = client.Command("UID FETCH 1:3 (UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])");
    ASSERT_EQ(fetch.status, IMAP_OK) << fetch.events;
    ASSERT_EQ(fetch.literals.size(), 3u) << fetch.events;
    const char *senders[] = {"Alice Example <alice@example.test>", "Bob O'Neil <bob@example.test>",
                             "Carol Jones <carol.jones@example.test>"};
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(fetch.literals[n].rfind(std::string("From: ") + senders[n] + "\r\nSubject: Short note " +
                                              std::to_string(n + 1) + "\r\nDate: ",
                                          0),
                  0u)
            << fetch.literals[n];
        EXPECT_EQ(fetch.literals[n].substr(fetch.literals[n].size() - 4), "\r\n\r\n");
    }
    EXPECT_EQ(fetch.fetch_flags, (std::vector<std::string>{"", "", ""}));
    // Still unread: the header fetch did not mark them.
    EXPECT_EQ(client.Command("UID SEARCH UNSEEN").search, (std::vector<uint64_t>{1, 2, 3}));
    Answer logout = client.Logout();
    EXPECT_EQ(logout.status, IMAP_OK);
    EXPECT_TRUE(Has(logout.events, "END BYE")) << logout.events;
}

// The login kinds the check chooses between: SASL PLAIN with its initial
// response, LOGIN with literals, and a wrong password refused.
TEST_F(DovecotImap, LoginKinds)
{
    struct LoginCase {
        const char *name;
        std::string command;
        int status;
    } cases[] = {
        // "\0short\0pw-short" in base64.
        {"SASL-IR", "AUTHENTICATE PLAIN AHNob3J0AHB3LXNob3J0", IMAP_OK},
        {"literals", "LOGIN {5+}\r\nshort {8+}\r\npw-short", IMAP_OK},
        {"quoted", "LOGIN \"short\" \"pw-short\"", IMAP_OK},
        {"wrong password", "LOGIN \"short\" \"pw-wrong\"", IMAP_NO},
    };
    for (const LoginCase &c : cases) {
        ImapClient client;
        ASSERT_TRUE(client.Connect(plain[0].first, plain[0].second));
        ASSERT_EQ(client.Read("").status, IMAP_OK);
        Answer login = client.Command(c.command);
        EXPECT_EQ(login.status, c.status) << c.name << ": " << login.events;
        if (c.status == IMAP_OK)
            EXPECT_TRUE(Has(login.events, "A<IDLE>")) << c.name << ": capabilities in the answer: " << login.events;
        else
            EXPECT_NE(login.events.find("[ A<AUTHENTICATIONFAILED> ]"), std::string::npos) << login.events;
    }
}

// The check's own steps against the real server: the modern mailbox's From,
// Subject and Date come as the POP3 check reads them (the scan unfolds them),
// and where no encoded word needs the platform's code pages, which a native
// build lacks, the sender and summary are those the POP3 check shows.
TEST_F(DovecotImap, CheckStepsShowModernMailAsPop3Does)
{
    NEED_ENVIRONMENT("QUORVEL_DOVECOT_MAIL");
    std::vector<ModernRow> rows = ModernRows();
    ASSERT_EQ(rows.size(), 20u);
    SocketPeer socket;
    ASSERT_TRUE(socket.Connect(plain[0].first, plain[0].second));
    ImapPeer peer = socket.Peer();
    std::unique_ptr<ImapSession> session(new ImapSession);
    ImapBeginSession(session.get(), &peer, ANSWER_WAIT_MS, 2 * ANSWER_WAIT_MS, 0);
    ASSERT_TRUE(ImapReadGreeting(session.get())) << session->failure;
    EXPECT_TRUE(session->capabilities & IMAP_CAP_SASL_IR);
    ASSERT_TRUE(ImapLogIn(session.get(), "modern", "pw-modern", 0)) << session->failure << session->failure_text;
    ASSERT_TRUE(ImapExamineInbox(session.get())) << session->failure;
    EXPECT_EQ(session->exists, 20u);
    EXPECT_TRUE(session->read_only);
    EXPECT_GT(session->uidvalidity, 0u);
    ASSERT_TRUE(ImapSearchUnseen(session.get())) << session->failure;
    ASSERT_EQ(session->unread_count, 20u);
    std::unique_ptr<HeaderScan[]> scans(new HeaderScan[MAX_MESSAGES]);
    int32_t found[MAX_MESSAGES];
    ASSERT_TRUE(ImapFetchHeaders(session.get(), session->unread, session->unread_count, scans.get(), found))
        << session->failure;
    int decoded = 0;
    for (uint32_t i = 0; i < 20; i++) {
        SCOPED_TRACE(rows[i].sender);
        ASSERT_TRUE(found[i]);
        EXPECT_EQ(std::string(scans[i].from_value), rows[i].from);
        EXPECT_EQ(std::string(scans[i].subject_value), rows[i].subject);
        EXPECT_EQ(std::string(scans[i].date_value), rows[i].date);
        if ((rows[i].from + rows[i].subject).find("=?") != std::string::npos)
            continue;
        decoded++;
        MessageSlot slot;
        memset(&slot, 0, sizeof slot);
        StoreHeaderFields(&scans[i], &slot);
        EXPECT_EQ(std::string(slot.sender), rows[i].sender);
        EXPECT_EQ(std::string(slot.summary), rows[i].summary);
    }
    EXPECT_GE(decoded, 8);
    EXPECT_TRUE(ImapLogOut(session.get()));

    // A wrong password is the login's refusal, with the server's words.
    SocketPeer again;
    ASSERT_TRUE(again.Connect(plain[0].first, plain[0].second));
    peer = again.Peer();
    ImapBeginSession(session.get(), &peer, ANSWER_WAIT_MS, 2 * ANSWER_WAIT_MS, 0);
    ASSERT_TRUE(ImapReadGreeting(session.get()));
    EXPECT_FALSE(ImapLogIn(session.get(), "modern", "pw-wrong", 0));
    EXPECT_EQ(session->failure, IMAP_FAILED_LOGIN);
    EXPECT_STRNE(session->failure_text, "");
}

// An access token from the test run's own provider, renewed with the refresh token.
std::string AccessToken(const std::string &refresh_token)
{
    std::string command =
        "python3 -c 'import json, ssl, sys, urllib.parse, urllib.request; "
        "form = urllib.parse.urlencode({\"grant_type\": \"refresh_token\", \"refresh_token\": sys.argv[2], "
        "\"client_id\": \"quorvel-test-client\"}).encode(); "
        "answer = urllib.request.urlopen(sys.argv[1], form, timeout=20, context=ssl._create_unverified_context()); "
        "print(json.load(answer)[\"access_token\"])' " +
        Environment("QUORVEL_OAUTH_TOKEN") + " " + refresh_token;
    FILE *output = popen(command.c_str(), "r");
    if (!output)
        return "";
    char token[4096] = "";
    if (!fgets(token, sizeof token, output))
        token[0] = '\0';
    pclose(output);
    std::string text(token);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Provider accounts over IMAP: Dovecot checks the token with the test run's
// provider; a token that has run out gets the error challenge and a refusal.
TEST_F(DovecotImap, CheckStepsLogInWithABearerToken)
{
    NEED_ENVIRONMENT("QUORVEL_OAUTH_TOKEN");
    std::string token = AccessToken("rt-second");
    ASSERT_EQ(token.rfind("at-", 0), 0u) << token;
    struct TokenCase {
        std::string token;
        int logged_in;
    } cases[] = {{token, 1}, {"at-expired-second", 0}};
    for (const TokenCase &c : cases) {
        SocketPeer socket;
        ASSERT_TRUE(socket.Connect(plain[0].first, plain[0].second));
        ImapPeer peer = socket.Peer();
        std::unique_ptr<ImapSession> session(new ImapSession);
        ImapBeginSession(session.get(), &peer, ANSWER_WAIT_MS, 2 * ANSWER_WAIT_MS, 0);
        ASSERT_TRUE(ImapReadGreeting(session.get()));
        ASSERT_TRUE(session->capabilities & IMAP_CAP_AUTH_XOAUTH2);
        EXPECT_EQ(ImapLogInWithToken(session.get(), "second", c.token.c_str(), 0), c.logged_in)
            << session->failure << " " << session->failure_text;
        if (c.logged_in) {
            ASSERT_TRUE(ImapExamineInbox(session.get()));
            EXPECT_EQ(session->exists, 7u);
            EXPECT_TRUE(ImapLogOut(session.get()));
        } else {
            EXPECT_EQ(session->failure, IMAP_FAILED_LOGIN);
            EXPECT_NE(std::string(session->failure_text).find("\"status\""), std::string::npos)
                << session->failure_text;
        }
    }
}

TEST_F(DovecotImap, StartTlsIsOfferedAndBegins)
{
    if (tls_address.empty())
        GTEST_SKIP() << "no IMAP TLS address";
    ImapClient client;
    ASSERT_TRUE(client.Connect(tls_address, 143));
    ASSERT_EQ(client.Read("").status, IMAP_OK);
    Answer starttls = client.Command("STARTTLS");
    EXPECT_EQ(starttls.status, IMAP_OK) << starttls.events;
}

// A session in IDLE hears of a delivery, of a message marked read and unread
// by another session, and of its expunge; the mailbox ends as it began.
TEST_F(DovecotImap, IdleHearsDeliveryFlagsAndExpunge)
{
    NEED_ENVIRONMENT("QUORVEL_DOVECOT_MAIL");
    ImapClient idler;
    LogIn(&idler, "push");
    Answer examine = idler.Command("EXAMINE INBOX");
    ASSERT_EQ(examine.exists, std::vector<uint64_t>{3});
    ASSERT_EQ(idler.Command("IDLE", ANSWER_WAIT_MS, true).status, IMAP_OK);
    std::string idle_tag = idler.LastTag();
    std::string message_file = Environment("QUORVEL_DOVECOT_MAIL") + "/push/Maildir/new/1900000000.M1P1.imap-test";
    {
        std::ofstream message(message_file, std::ios::binary);
        message << "From: Late Sender <late@example.test>\nSubject: Arrived in IDLE\n"
                   "Date: Mon, 2 Jan 2023 12:00:00 +0000\n\nBody.\n";
    }
    Answer delivered = WaitForUntagged(&idler, [](const Answer &a) { return !a.exists.empty(); });
    EXPECT_EQ(delivered.exists, std::vector<uint64_t>{4}) << delivered.events;

    ImapClient other;
    LogIn(&other, "push");
    ASSERT_EQ(other.Command("SELECT INBOX").status, IMAP_OK);
    ASSERT_EQ(other.Command("UID STORE 1 +FLAGS.SILENT (\\Seen)").status, IMAP_OK);
    Answer read = WaitForUntagged(&idler, [](const Answer &a) { return !a.fetch_flags.empty(); });
    ASSERT_FALSE(read.fetch_flags.empty()) << read.events;
    EXPECT_NE(read.fetch_flags.back().find("\\Seen"), std::string::npos) << read.events;
    ASSERT_EQ(other.Command("UID STORE 1 -FLAGS.SILENT (\\Seen)").status, IMAP_OK);
    Answer unread = WaitForUntagged(&idler, [](const Answer &a) { return !a.fetch_flags.empty(); });
    ASSERT_FALSE(unread.fetch_flags.empty()) << unread.events;
    EXPECT_EQ(unread.fetch_flags.back().find("\\Seen"), std::string::npos) << unread.events;

    Answer search = other.Command("UID SEARCH SUBJECT \"Arrived in IDLE\"");
    ASSERT_EQ(search.search.size(), 1u) << search.events;
    std::string uid = std::to_string(search.search[0]);
    ASSERT_EQ(other.Command("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)").status, IMAP_OK);
    ASSERT_EQ(other.Command("UID EXPUNGE " + uid).status, IMAP_OK);
    Answer expunged = WaitForUntagged(&idler, [](const Answer &a) { return !a.expunged.empty(); });
    EXPECT_EQ(expunged.expunged, std::vector<uint64_t>{4}) << expunged.events;
    EXPECT_EQ(other.Logout().status, IMAP_OK);

    idler.Send("DONE\r\n");
    Answer done = idler.Read(idle_tag);
    EXPECT_EQ(done.status, IMAP_OK) << done.events;
    EXPECT_EQ(idler.Command("UID SEARCH UNSEEN").search, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(idler.Logout().status, IMAP_OK);
    unlink(message_file.c_str());

    // The check's own IDLE steps hear the next delivery, and find it unread.
    SocketPeer socket;
    ASSERT_TRUE(socket.Connect(plain[0].first, plain[0].second));
    ImapPeer peer = socket.Peer();
    std::unique_ptr<ImapSession> session(new ImapSession);
    ImapBeginSession(session.get(), &peer, ANSWER_WAIT_MS, 2 * ANSWER_WAIT_MS, 0);
    ASSERT_TRUE(ImapReadGreeting(session.get()) && ImapLogIn(session.get(), "push", "pw-push", 0) &&
                ImapExamineInbox(session.get()))
        << session->failure;
    ASSERT_EQ(session->exists, 3u);
    ASSERT_TRUE(ImapIdleBegin(session.get(), ANSWER_WAIT_MS)) << session->failure;
    {
        std::ofstream message(message_file, std::ios::binary);
        message << "From: Second Sender <second@example.test>\nSubject: Heard by the check\n\nBody.\n";
    }
    int changed = 0;
    ASSERT_TRUE(ImapIdleWait(session.get(), &changed)) << session->failure;
    EXPECT_TRUE(changed);
    EXPECT_EQ(session->exists, 4u);
    ASSERT_TRUE(ImapIdleDone(session.get())) << session->failure;
    ASSERT_TRUE(ImapSearchUnseen(session.get()));
    EXPECT_EQ(session->unread_count, 4u);
    uint64_t newest = session->unread[session->unread_count - 1];
    EXPECT_TRUE(ImapLogOut(session.get()));

    ImapClient cleaner;
    LogIn(&cleaner, "push");
    ASSERT_EQ(cleaner.Command("SELECT INBOX").status, IMAP_OK);
    ASSERT_EQ(cleaner.Command("UID STORE " + std::to_string(newest) + " +FLAGS.SILENT (\\Deleted)").status, IMAP_OK);
    ASSERT_EQ(cleaner.Command("UID EXPUNGE " + std::to_string(newest)).status, IMAP_OK);
    EXPECT_EQ(cleaner.Command("UID SEARCH ALL").search, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(cleaner.Logout().status, IMAP_OK);
    unlink(message_file.c_str());
}

// A connection kept in IDLE between checks hears a delivery, the message
// marked read by another session, and its expunge, each as a change after
// which the list is right; the owner's wake ends the wait. The mailbox ends
// as it began.
TEST_F(DovecotImap, KeptConnectionHearsDeliveryReadAndExpunge)
{
    NEED_ENVIRONMENT("QUORVEL_DOVECOT_MAIL");
    SocketPeer socket;
    ASSERT_TRUE(socket.Connect(plain[0].first, plain[0].second));
    ImapPeer peer = socket.Peer();
    std::unique_ptr<ImapSession> session(new ImapSession);
    ImapBeginSession(session.get(), &peer, ANSWER_WAIT_MS, 2 * ANSWER_WAIT_MS, 0);
    ASSERT_TRUE(ImapReadGreeting(session.get()) && ImapLogIn(session.get(), "watch", "pw-watch", 0) &&
                ImapExamineInbox(session.get()) && ImapSearchUnseen(session.get()))
        << session->failure;
    ASSERT_EQ(session->unread_count, 3u);
    auto unread = [&session]() {
        return std::vector<uint64_t>(session->unread, session->unread + session->unread_count);
    };
    const uint32_t renewal_ms = 60000;

    // Each change is made once the IDLE runs, so that only the IDLE can hear it.
    ASSERT_TRUE(ImapIdleBegin(session.get(), ANSWER_WAIT_MS));
    std::string message_file = Environment("QUORVEL_DOVECOT_MAIL") + "/watch/Maildir/new/1900000001.M1P1.watch-test";
    {
        std::ofstream message(message_file, std::ios::binary);
        message << "From: Pushed Sender <pushed@example.test>\nSubject: Heard while kept\n\nBody.\n";
    }
    ASSERT_EQ(ImapWatch(session.get(), renewal_ms), WATCH_CHANGED) << session->failure;
    ASSERT_TRUE(ImapSearchUnseen(session.get()));
    ASSERT_EQ(session->unread_count, 4u);
    uint64_t newest = session->unread[3];
    std::string uid = std::to_string(newest);

    ImapClient other;
    LogIn(&other, "watch");
    ASSERT_EQ(other.Command("SELECT INBOX").status, IMAP_OK);
    ASSERT_TRUE(ImapIdleBegin(session.get(), ANSWER_WAIT_MS));
    ASSERT_EQ(other.Command("UID STORE " + uid + " +FLAGS.SILENT (\\Seen)").status, IMAP_OK);
    ASSERT_EQ(ImapWatch(session.get(), renewal_ms), WATCH_CHANGED) << session->failure;
    ASSERT_TRUE(ImapSearchUnseen(session.get()));
    EXPECT_EQ(unread(), (std::vector<uint64_t>{1, 2, 3})) << "read elsewhere";

    ASSERT_TRUE(ImapIdleBegin(session.get(), ANSWER_WAIT_MS));
    ASSERT_EQ(other.Command("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)").status, IMAP_OK);
    ASSERT_EQ(other.Command("UID EXPUNGE " + uid).status, IMAP_OK);
    ASSERT_EQ(ImapWatch(session.get(), renewal_ms), WATCH_CHANGED) << session->failure;
    EXPECT_EQ(session->exists, 4u) << "EXPUNGE counts down only what EXISTS said";
    ASSERT_TRUE(ImapSearchUnseen(session.get()));
    EXPECT_EQ(unread(), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(other.Command("UID SEARCH ALL").search, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(other.Logout().status, IMAP_OK);

    socket.wakes = 1;
    EXPECT_EQ(ImapWatch(session.get(), renewal_ms), WATCH_WOKEN);
    EXPECT_TRUE(session->idling);
    EXPECT_TRUE(ImapIdleDone(session.get())) << session->failure;
    EXPECT_TRUE(ImapLogOut(session.get()));
    unlink(message_file.c_str());
}

// The scripted server's transcripts, each played through the session the
// transcripts assume, up to the step where it must end and how.
class ScriptedImap : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_ENVIRONMENT("QUORVEL_SCRIPTED_IMAP_MAP");
        std::ifstream map(Environment("QUORVEL_SCRIPTED_IMAP_MAP"));
        std::string name;
        unsigned port;
        while (map >> name >> port)
            ports[name] = (uint16_t)port;
    }

    struct Session {
        std::string step;       // where it ended
        Ending ending = ENDED_SILENT;
        int status = IMAP_STATUS_NONE;
        std::vector<uint64_t> exists;
        std::vector<uint64_t> uids;
        uint64_t uidvalidity = 0;
        std::vector<std::string> headers;
        int dropped = 0;
        std::string events;
    };

    // The session's steps of the list (all of them when empty), up to and
    // including last_step; it stops early at the first step that does not
    // end in a tagged OK.
    Session Play(const std::string &transcript, const std::string &last_step = "logout",
                 int wait_ms = ANSWER_WAIT_MS, const std::vector<std::string> &only = {})
    {
        Session session;
        ImapClient client;
        if (ports.count(transcript) == 0 || !client.Connect("127.0.0.1", ports[transcript])) {
            session.step = "no server for " + transcript;
            return session;
        }
        struct Step {
            const char *name;
            std::string command;
        } steps[] = {
            {"greeting", ""},
            {"login", "LOGIN \"user\" \"password\""},
            {"examine", "EXAMINE INBOX"},
            {"search", "UID SEARCH UNSEEN"},
            {"fetch", "UID FETCH 1:2 (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])"},
            {"idle", "IDLE"},
            {"done", "DONE"},
            {"logout", "LOGOUT"},
        };
        for (const Step &step : steps) {
            if (!only.empty() && std::find(only.begin(), only.end(), step.name) == only.end())
                continue;
            Answer answer;
            client.AllowLongResponses(step.name == std::string("search") || step.name == std::string("fetch"));
            if (step.command.empty()) {
                answer = client.Read("", wait_ms);
            } else if (step.command == "IDLE") {
                answer = client.Command("IDLE", wait_ms, true);
            } else if (step.command == "DONE") {
                client.Send("DONE\r\n");
                answer = client.Read(client.LastTag(), wait_ms);
            } else if (step.command == "LOGOUT") {
                answer = client.Logout();
            } else {
                answer = client.Command(step.command, wait_ms);
            }
            session.step = step.name;
            session.ending = answer.ending;
            session.status = answer.status;
            // Enough to see what went wrong, not a megabyte of it.
            session.events += answer.events.substr(0, 1000) + "\n";
            session.exists.insert(session.exists.end(), answer.exists.begin(), answer.exists.end());
            session.uids.insert(session.uids.end(), answer.search.begin(), answer.search.end());
            session.headers.insert(session.headers.end(), answer.literals.begin(), answer.literals.end());
            session.dropped += answer.dropped_literals;
            if (answer.uidvalidity)
                session.uidvalidity = answer.uidvalidity;
            if (answer.ending != ENDED_TAGGED || answer.status != IMAP_OK || step.name == last_step)
                break;
        }
        return session;
    }

    std::map<std::string, uint16_t> ports;
};

TEST_F(ScriptedImap, ByeAtEachStepEndsTheSessionThere)
{
    for (const char *step : {"greeting", "login", "examine", "search", "fetch", "idle", "done"}) {
        Session session = Play(std::string("bye_") + step);
        EXPECT_EQ(session.step, step);
        EXPECT_EQ(EndingName(session.ending), std::string("bye")) << step << "\n" << session.events;
    }
}

TEST_F(ScriptedImap, WholeSessionInOnePieceAndOneByteAtATime)
{
    for (const char *transcript : {"session", "one_byte_at_a_time"}) {
        Session session = Play(transcript);
        EXPECT_EQ(session.step, "logout") << transcript << "\n" << session.events;
        EXPECT_EQ(session.status, IMAP_OK) << transcript;
        EXPECT_EQ(session.uidvalidity, 7u);
        EXPECT_EQ(session.exists, std::vector<uint64_t>{2});
        EXPECT_EQ(session.uids, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(session.headers, (std::vector<std::string>{"Subject: Message 1\r\n\r\n",
                                                             "Subject: Message 2\r\n\r\n"}));
    }
}

// What real servers never do, and where it must end the session.
TEST_F(ScriptedImap, HostileServersEndTheSessionCleanly)
{
    struct HostileCase {
        const char *transcript;
        const char *step;
        Ending ending;
        int wait_ms;
        std::vector<std::string> steps;
    } cases[] = {
        {"line_1mb", "greeting", ENDED_OVERSIZE, ANSWER_WAIT_MS, {}},
        {"literal_over_limit", "fetch", ENDED_OVERSIZE, ANSWER_WAIT_MS, {}},
        {"literal_larger_than_announced", "fetch", ENDED_MALFORMED, ANSWER_WAIT_MS, {}},
        {"literal_unterminated", "fetch", ENDED_SILENT, SILENCE_WAIT_MS, {}},
        {"idle_never_ends", "done", ENDED_SILENT, SILENCE_WAIT_MS, {"greeting", "login", "examine", "idle", "done"}},
    };
    for (const HostileCase &c : cases) {
        Session session = Play(c.transcript, "logout", c.wait_ms, c.steps);
        EXPECT_EQ(session.step, c.step) << c.transcript << "\n" << session.events;
        EXPECT_EQ(EndingName(session.ending), std::string(EndingName(c.ending))) << c.transcript << "\n"
                                                                                  << session.events;
        // Not a byte of a literal that broke its announcement is taken as a header.
        EXPECT_TRUE(session.headers.empty() || std::string(c.transcript) == "literal_larger_than_announced")
            << c.transcript;
    }
}

TEST_F(ScriptedImap, FloodOfExistsIsReadToTheEnd)
{
    Session session = Play("exists_flood", "search");
    EXPECT_EQ(session.step, "search") << session.events.substr(0, 2000);
    EXPECT_EQ(session.status, IMAP_OK);
    ASSERT_EQ(session.exists.size(), 200001u);
    EXPECT_EQ(session.exists.back(), 2u);
    EXPECT_EQ(session.uids, (std::vector<uint64_t>{1, 2}));
}

// A kept connection against a real socket and the server's own timing:
// the changes, the IDLE renewed after a second of silence (DONE, NOOP, a
// new IDLE, in the order the server expects, or it would close), and the
// BYE in IDLE that drops it.
TEST_F(ScriptedImap, KeptConnectionIsRenewedAndDroppedByBye)
{
    ASSERT_EQ(ports.count("watch_changes"), 1u);
    SocketPeer socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", ports["watch_changes"]));
    ImapPeer peer = socket.Peer();
    std::unique_ptr<ImapSession> session(new ImapSession);
    ImapBeginSession(session.get(), &peer, ANSWER_WAIT_MS, 2 * ANSWER_WAIT_MS, 0);
    ASSERT_TRUE(ImapReadGreeting(session.get()) && ImapLogIn(session.get(), "user", "password", 0) &&
                ImapExamineInbox(session.get()))
        << session->failure;
    for (uint32_t left : {3u, 2u, 1u}) {
        ASSERT_EQ(ImapWatch(session.get(), 1000), WATCH_CHANGED) << session->failure;
        ASSERT_TRUE(ImapSearchUnseen(session.get()));
        EXPECT_EQ(session->unread_count, left);
    }
    EXPECT_EQ(ImapWatch(session.get(), 1000), WATCH_DROPPED);
    EXPECT_EQ(session->failure, IMAP_FAILED_CLOSED);
    EXPECT_STREQ(session->failure_text, "Server shutting down") << "the BYE, not a close for a wrong line";
}

TEST_F(ScriptedImap, UidValidityDiffersBetweenConnections)
{
    Session first = Play("uidvalidity_change", "search");
    Session second = Play("uidvalidity_change", "search");
    EXPECT_EQ(first.status, IMAP_OK) << first.events;
    EXPECT_EQ(second.status, IMAP_OK) << second.events;
    EXPECT_EQ(first.uidvalidity % 100, 0u);
    EXPECT_GT(first.uidvalidity, 0u);
    EXPECT_NE(first.uidvalidity, second.uidvalidity);
}

}  // namespace
