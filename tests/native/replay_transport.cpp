// The transport seam over the in-process scripted server: what the dialogue
// sends is matched against the transcript's expectations, and the server's
// pieces arrive as the transcript sends them, on a simulated clock, so the
// time-outs are exercised without waiting.
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include "mail/check_job.h"
#include "mail/check_result.h"
#include "mail/pop_dialogue.h"
#include "mail/pop_exchange.h"
#include "mail/transport.h"
#include "native/transcript.h"

ReplayServer replay_server;

void ReplayBegin(const std::vector<TranscriptStep> &steps)
{
    replay_server = ReplayServer();
    replay_server.steps = steps;
}

static bool TakeClientLine(std::string *line)
{
    ReplayServer &server = replay_server;
    if (server.lines_taken == server.client_lines.size())
        return false;
    *line = server.client_lines[server.lines_taken++];
    return true;
}

static bool IsCapa(const std::string &text)
{
    return text.size() >= 4 && strncasecmp(text.c_str(), "CAPA", 4) == 0;
}

// Runs the server until it has bytes for the client, closes, or must wait
// for the client; advances the clock by at most wait_ms. True when bytes are
// pending.
static bool RunServer(uint32_t wait_ms, bool *timed_out)
{
    ReplayServer &server = replay_server;
    *timed_out = false;
    uint64_t waited = 0;
    std::string line;
    for (;;) {
        if (!server.pending.empty())
            return true;
        if (server.closed)
            return false;
        if (server.auto_top && TakeClientLine(&line)) {
            unsigned number = 0;
            if (sscanf(line.c_str(), "TOP %u", &number) == 1)
                server.pending = "+OK\r\n" + MakeHeader(number, 2000) + ".\r\n";
            continue;
        }
        if (server.next_step == server.steps.size() || server.auto_top) {
            // The end of a transcript holds the connection open.
            server.clock_ms += wait_ms - waited;
            *timed_out = true;
            return false;
        }
        TranscriptStep &step = server.steps[server.next_step];
        switch (step.kind) {
        case STEP_SEND:
            server.pending = step.bytes;
            server.pieces_sent += server.pending.empty() ? 0 : 1;
            server.next_step++;
            break;
        case STEP_EXPECT:
            if (!TakeClientLine(&line)) {
                server.clock_ms += wait_ms - waited;
                *timed_out = true;
                return false;
            }
            // As the scripted server does: a CAPA the transcript does not
            // wait for is refused, and the wait goes on.
            if (IsCapa(line) && !IsCapa(step.bytes)) {
                server.pending = "-ERR unknown command\r\n";
                server.pieces_sent++;
                break;
            }
            if (line.compare(0, step.bytes.size(), step.bytes) != 0)
                server.closed = true;
            server.next_step++;
            break;
        case STEP_WAIT: {
            if (server.wait_left_ms == 0)
                server.wait_left_ms = step.wait_ms;
            uint64_t can = wait_ms - waited;
            if (server.wait_left_ms > can) {
                server.wait_left_ms -= (uint32_t)can;
                server.clock_ms += can;
                *timed_out = true;
                return false;
            }
            server.clock_ms += server.wait_left_ms;
            waited += server.wait_left_ms;
            server.wait_left_ms = 0;
            server.next_step++;
            break;
        }
        case STEP_CLOSE:
            server.closed = true;
            server.next_step++;
            break;
        case STEP_DROP: {
            // The lines that came in the same send as the one expected last.
            size_t write = server.lines_taken > 0 ? server.client_line_writes[server.lines_taken - 1]
                                                  : (size_t)-1;
            while (server.lines_taken < server.client_lines.size() &&
                   server.client_line_writes[server.lines_taken] == write)
                server.dropped.push_back(server.client_lines[server.lines_taken++]);
            server.next_step++;
            break;
        }
        case STEP_HOLD:
            server.clock_ms += wait_ms - waited;
            *timed_out = true;
            return false;
        case STEP_AUTO_TOP:
            server.auto_top = true;
            server.next_step++;
            break;
        }
    }
}

int TransportSend(CheckJob *, const char *data, uint32_t length)
{
    ReplayServer &server = replay_server;
    server.client_writes.push_back(std::string(data, length));
    for (uint32_t i = 0; i < length; i++) {
        server.client_partial.push_back(data[i]);
        if (data[i] == '\n') {
            server.client_line_writes.push_back(server.client_writes.size() - 1);
            server.client_lines.push_back(server.client_partial);
            server.client_partial.clear();
        }
    }
    return 1;
}

int TransportReceive(CheckJob *, char *buffer, uint32_t room, uint32_t wait_ms)
{
    ReplayServer &server = replay_server;
    bool timed_out;
    if (!RunServer(wait_ms, &timed_out))
        return timed_out ? PIECE_TIMEOUT : PIECE_CLOSED;
    server.receives++;
    size_t left = server.pending.size() - server.pending_at;
    uint32_t count = left < room ? (uint32_t)left : room;
    server.pending.copy(buffer, count, server.pending_at);
    server.pending_at += count;
    if (server.pending_at == server.pending.size()) {
        server.pending.clear();
        server.pending_at = 0;
    }
    return (int)count;
}

// The replayed transcripts speak plain POP3 only; the encrypted ones are
// played by the scripted server under Wine.
int TransportStartTls(CheckJob *job)
{
    if (replay_server.tls_passes) {
        job->connection.encrypted = 1;
        return 1;
    }
    SetSecurityFailure(job, SECURE_HANDSHAKE_FAILED);
    return 0;
}

uint32_t TransportTicks(void)
{
    return (uint32_t)replay_server.clock_ms;
}

// No one wakes a replayed job: the wait ends with bytes, the close or the
// simulated time.
int TransportWaitReady(CheckJob *, uint32_t wait_ms)
{
    bool timed_out;
    if (RunServer(wait_ms, &timed_out) || !timed_out)
        return TRANSPORT_READABLE;
    return TRANSPORT_QUIET;
}

CheckJob *ReplayJob(void)
{
    // Obtained once for the test program's run, as a worker's is.
    static CheckJob *job = (CheckJob *)calloc(1, sizeof(CheckJob));
    return job;
}

int ReplayCheck(int account_index)
{
    CheckJob *job = ReplayJob();
    BuildCheckJob(job, account_index, &settings->accounts[account_index],
                  &tray_model->account_runtime[account_index].sign_in, 0, 0, ReplayRenewAccessToken);
    PopConnectionBegin(job, 0);
    int checked = RunAccountDialogue(job);
    FinishJobResult(job);
    ApplyCheckResult(&job->result);
    return checked;
}
