// The scripted IMAP server's transcripts (tests/servers/scripted_imap.py's
// format), played in process to the IMAP dialogue through its peer.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "mail/imap_dialogue.h"

struct ImapReplay {
    struct Step {
        char kind;            // 'S' send, '1' one byte per receive, 'E' expect, 'C', 'H', 'L', 'W'
        std::string text;
    };
    std::vector<Step> steps;
    size_t next = 0;
    uint32_t connection = 1;              // for ${connection}
    std::string tag = "*";
    std::vector<std::pair<std::string, bool>> pending;   // bytes to receive; true: one a receive
    std::string client;                   // sent by the client, not yet taken
    std::vector<std::string> client_lines;
    std::string mismatch;                 // the expected command a client line did not match
    bool closed = false;
    bool tls = false;
    uint32_t clock_ms = 0;
    uint32_t last_wait_ms = 0;            // the wait the last receive was given
    uint32_t handshakes = 0;
    uint32_t wakes = 0;                   // waits still to be answered as woken
    uint32_t waits = 0;                   // waits asked for
};

// Reads DIR/NAME.imap; false with a reason when it cannot be understood.
bool LoadImapReplay(const std::string &path, ImapReplay *replay, std::string *why);
// The peer procedures over the replay.
ImapPeer ImapReplayPeer(ImapReplay *replay);
