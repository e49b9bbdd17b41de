// What one check of account 1 (server 127.0.0.1, user "tester") concludes
// from each scripted-server transcript. The native build replays the
// transcripts in process; the Windows build plays them over real sockets.
#pragma once

#include <stdint.h>

struct TranscriptCase {
    const char *name;
    const char *error;         // last_error afterwards; nullptr when the check succeeds
    int tracked;               // the account's present slots afterwards
    uint32_t probe_number;     // a message to look at, 0 for none
    const char *probe_sender;
    const char *probe_summary; // nullptr: not looked at
    const char *never_sent;    // a command the client must not have sent, or nullptr
};

// The waits the cases are written for (the program's own are 30 s and 2 min),
// and the TOPs of a pipelined batch, few so that batches show in small lists.
enum { CASE_RECEIVE_TIMEOUT_MS = 1000, CASE_REPLY_TIME_LIMIT_MS = 4000, CASE_TOP_BATCH = 2,
       CASE_CHECK_TIME_LIMIT_MS = 8000 };

#define CASE_SERVER "127.0.0.1"
#define CASE_USER "tester"
#define CASE_PASSWORD "pw-tester"

#define NO_GREETING "Unable to connect POP3 TCP/IP service on " CASE_SERVER
#define NO_LOGIN "Unable to login POP3 account: " CASE_USER " at " CASE_SERVER
#define NO_PASSWORD "Password denied: " CASE_USER " at " CASE_SERVER
#define NO_LIST "Unable to get email list: " CASE_USER "@" CASE_SERVER
#define NO_HEADER "Unable to read email header: " CASE_USER "@" CASE_SERVER
#define TIMED_OUT "TIME-OUT on " CASE_SERVER " "
#define DISCONNECTED "Disconnected: " CASE_SERVER " "
#define BUSY CASE_USER "@" CASE_SERVER " is busy; Quorvel tries again at the next check"

#define SUMMARY_OF(n) "Date: Mon, 2 Jan 2023 10:00:00\nSubject: Message " #n

#define FAILED_REPLIES(step, error, tracked, number, sender, summary, never_sent) \
    {"reply_" step "_empty", error, tracked, number, sender, summary, never_sent}, \
    {"reply_" step "_ok", error, tracked, number, sender, summary, never_sent}, \
    {"reply_" step "_err", error, tracked, number, sender, summary, never_sent}
#define PLUS_REPLY(step, number, sender, summary) \
    {"reply_" step "_plus", nullptr, 2, number, sender, summary, nullptr}

static const TranscriptCase transcript_cases[] = {
    {"greeting_bytewise", nullptr, 2, 1, "Sender 1", SUMMARY_OF(1), nullptr},
    {"crlf_split", nullptr, 2, 1, "Sender 1", SUMMARY_OF(1), nullptr},
    {"bare_lf", nullptr, 2, 2, "Sender 2", SUMMARY_OF(2), nullptr},
    {"greeting_512", nullptr, 2, 0, nullptr, nullptr, nullptr},
    {"greeting_600", nullptr, 2, 0, nullptr, nullptr, nullptr},
    {"greeting_1mb_no_eol", NO_GREETING, 0, 0, nullptr, nullptr, "USER"},

    // The reply table's transcripts (tests/transcripts/make_transcripts.py):
    // the step's status an empty line, "OK" or "-ERR no" fails the check
    // there (but a header refused with -ERR is skipped); a bare "+" is positive.
    FAILED_REPLIES("greeting", NO_GREETING, 0, 0, nullptr, nullptr, "USER"),
    PLUS_REPLY("greeting", 0, nullptr, nullptr),
    FAILED_REPLIES("user", NO_LOGIN, 0, 0, nullptr, nullptr, "PASS"),
    PLUS_REPLY("user", 0, nullptr, nullptr),
    FAILED_REPLIES("pass", NO_PASSWORD, 0, 0, nullptr, nullptr, "UIDL"),
    PLUS_REPLY("pass", 0, nullptr, nullptr),
    FAILED_REPLIES("uidl", NO_LIST, 0, 0, nullptr, nullptr, "TOP"),
    PLUS_REPLY("uidl", 0, nullptr, nullptr),
    // A failed header leaves its message and the later ones to be fetched next time.
    {"reply_top_empty", NO_HEADER, 2, 1, "", "", "TOP 2"},
    {"reply_top_ok", NO_HEADER, 2, 1, "", "", "TOP 2"},
    // A header the server refuses with -ERR is skipped: the check goes on and succeeds.
    {"reply_top_err", nullptr, 2, 2, "Sender 2", SUMMARY_OF(2), nullptr},
    PLUS_REPLY("top", 1, "Sender 1", SUMMARY_OF(1)),
    // Every header refused: the header failure, both messages wait for the next check.
    {"top_err", NO_HEADER, 2, 0, nullptr, nullptr, nullptr},
    {"top_err_first", nullptr, 4, 4, "Sender 4", SUMMARY_OF(4), nullptr},
    {"top_err_alternate", nullptr, 4, 3, "Sender 3", SUMMARY_OF(3), nullptr},

    {"silence_greeting", TIMED_OUT, 0, 0, nullptr, nullptr, "USER"},
    {"silence_after_user", TIMED_OUT, 0, 0, nullptr, nullptr, "PASS"},
    // A list that does not arrive whole changes nothing.
    {"silence_in_uidl", TIMED_OUT, 0, 0, nullptr, nullptr, "TOP"},
    {"trickle_uidl", nullptr, 6, 6, "Sender 6", SUMMARY_OF(6), nullptr},
    {"trickle_forever", NO_LIST, 0, 0, nullptr, nullptr, "TOP"},
    {"close_in_uidl", DISCONNECTED, 0, 0, nullptr, nullptr, "TOP"},
    {"close_in_top", DISCONNECTED, 2, 1, "", "", "TOP 2"},
    // Each reply in time, the whole check not: the list never came whole.
    {"slow_replies", TIMED_OUT, 0, 0, nullptr, nullptr, "TOP"},

    {"terminator_split", nullptr, 5, 5, "Sender 5", SUMMARY_OF(5), nullptr},
    {"dot_stuffed", nullptr, 2, 1, "Real Sender",
     "Date: Mon, 2 Jan 2023 10:00:00\nSubject: Dots before me", nullptr},
    {"extra_after_reply", nullptr, 2, 2, "Sender 2", SUMMARY_OF(2), nullptr},

    {"uidl_no_id", "scanf error", 0, 0, nullptr, nullptr, "TOP"},
    {"uidl_no_id_blank", "scanf error", 0, 0, nullptr, nullptr, "TOP"},
    {"uidl_number_zero", "scanf error", 0, 0, nullptr, nullptr, "TOP"},
    {"uidl_number_huge", "scanf error", 0, 0, nullptr, nullptr, "TOP"},
    {"uidl_long_ids", nullptr, 4, 4, "Sender 4", SUMMARY_OF(4), nullptr},
    {"uidl_shared_prefix", nullptr, 5, 5, "Sender 5", SUMMARY_OF(5), nullptr},
    {"uidl_long_tails", nullptr, 5, 5, "Sender 5", SUMMARY_OF(5), nullptr},
    {"big_list", nullptr, 100, 20000, "Sender 20000", SUMMARY_OF(20000), nullptr},

    {"header_30k", nullptr, 2, 1, "Far Sender",
     "Date: Mon, 2 Jan 2023 10:00:00\nSubject: Found past 16000", nullptr},
    {"header_line_10k", nullptr, 2, 1, "After Long",
     "Date: Mon, 2 Jan 2023 10:00:00\nSubject: After a long line", nullptr},
    // The first body line that comes with a header is read through however
    // long; the part of a header over its limit is read through and dropped,
    // and the message is listed with what the kept part gives.
    {"top_long_body", nullptr, 2, 1, "Sender 1", SUMMARY_OF(1), nullptr},
    {"top_header_over_limit", nullptr, 2, 2, "Sender 2", SUMMARY_OF(2), nullptr},
    // A NUL ends the value it stands in.
    {"header_nul", nullptr, 2, 1, "Nul Sender",
     "Date: Mon, 2 Jan 2023 10:00:00\nSubject: Hello", nullptr},

    // A login the server cannot take just now is not a wrong password.
    {"pass_in_use", BUSY, 0, 0, nullptr, nullptr, "UIDL"},
    {"pass_in_use_lower", BUSY, 0, 0, nullptr, nullptr, "UIDL"},
    {"pass_sys_temp", BUSY, 0, 0, nullptr, nullptr, "UIDL"},
    {"pass_sys_temp_deeper", BUSY, 0, 0, nullptr, nullptr, "UIDL"},
    {"user_login_delay", BUSY, 0, 0, nullptr, nullptr, "PASS"},
    {"pass_auth", NO_PASSWORD, 0, 0, nullptr, nullptr, "UIDL"},
    {"pass_sys_perm", NO_PASSWORD, 0, 0, nullptr, nullptr, "UIDL"},
    {"pass_in_use_later", NO_PASSWORD, 0, 0, nullptr, nullptr, "UIDL"},
    {"pass_in_use_prefix", NO_PASSWORD, 0, 0, nullptr, nullptr, "UIDL"},
    {"uidl_in_use", NO_LIST, 0, 0, nullptr, nullptr, "TOP"},

    // Servers that offer PIPELINING.
    {"pipelined_one_piece", nullptr, 2, 2, "Sender 2", SUMMARY_OF(2), nullptr},
    {"pipelined_split", nullptr, 5, 3, "Sender 3", SUMMARY_OF(3), nullptr},
    {"pipelined_first_only", TIMED_OUT, 0, 0, nullptr, nullptr, "TOP"},
    {"pipelined_pass_err", NO_PASSWORD, 0, 0, nullptr, nullptr, "TOP"},
    {"pipelined_top_err", nullptr, 2, 2, "Sender 2", SUMMARY_OF(2), nullptr},
    // Only the first command of each write reaches the server: the first
    // check times out (the next one goes lock-step: PipeliningFallback).
    {"pipelining_dropped", TIMED_OUT, 0, 0, nullptr, nullptr, "TOP"},
};
#undef FAILED_REPLIES
#undef PLUS_REPLY

// Checks with STARTTLS of account 1 with the server STLS_SERVER, whose
// certificate the test CA gives: played by the scripted server under Wine
// only, since the replay has no TLS.
#define STLS_SERVER "localhost"

static const TranscriptCase stls_transcript_cases[] = {
    {"stls_extra_lines", nullptr, 2, 2, "Sender 2", SUMMARY_OF(2), nullptr},
    {"stls_refused", "STLS refused by " STLS_SERVER, 0, 0, nullptr, nullptr, "USER"},
};
