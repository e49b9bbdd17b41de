// A scripted server's transcript, and an in-process server that plays it to
// the dialogue through the transport seam, on a clock of its own.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum StepKind { STEP_SEND, STEP_EXPECT, STEP_WAIT, STEP_CLOSE, STEP_HOLD, STEP_AUTO_TOP, STEP_DROP };

struct TranscriptStep {
    StepKind kind;
    std::string bytes;     // what is sent, or the expected prefix
    uint32_t wait_ms;
};

// A step's argument with its C escapes (\r \n \t \\ \xHH) undone; false when one is bad.
bool UnescapeTranscriptText(const std::string &text, std::string *bytes);

// Reads a .pop file; false with a reason when a line cannot be understood.
bool LoadTranscript(const std::string &path, std::vector<TranscriptStep> *steps, std::string *why);

// The header the scripted server sends for "T n bytes".
std::string MakeHeader(uint32_t number, uint32_t bytes);

// The in-process server the replay transport talks to.
struct ReplayServer {
    std::vector<TranscriptStep> steps;
    size_t next_step = 0;
    std::string pending;            // sent by the server, not yet received
    size_t pending_at = 0;
    std::vector<std::string> client_lines;
    std::vector<std::string> client_writes;   // each send of the client whole
    std::vector<size_t> client_line_writes;   // the send each client line ended in
    std::string client_partial;
    size_t lines_taken = 0;
    bool closed = false;
    bool auto_top = false;
    uint64_t clock_ms = 0;
    uint32_t pieces_sent = 0;       // the server's send steps played
    uint32_t receives = 0;          // the client's receives that took bytes
    uint32_t wait_left_ms = 0;      // of the current W step
    std::vector<std::string> dropped;   // client lines a D step dropped
    bool tls_passes = false;        // a handshake "succeeds" and the replay goes on in the clear
};

extern ReplayServer replay_server;

void ReplayBegin(const std::vector<TranscriptStep> &steps);

struct CheckJob;
// One check of the account over the replay, as the program makes one: a job
// built from the state, its dialogue played to the replay server, and its
// result applied to the state. The dialogue's answer.
int ReplayCheck(int account_index);
// The job of the last ReplayCheck.
CheckJob *ReplayJob(void);

// The token endpoint of the replay: each renewal takes the next result (none
// left: TOKEN_FAILED) and, when renewed, puts next_token into the account.
struct ReplayTokens {
    std::vector<int> results;
    std::string next_token;
    int renewals = 0;
};

extern ReplayTokens replay_tokens;

// The replays' TokenRenewal: the scripted results in turn.
int ReplayRenewAccessToken(CheckJob *job);
