#include "native/imap_replay.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <fstream>

#include "mail/transport.h"
#include "native/transcript.h"

bool LoadImapReplay(const std::string &path, ImapReplay *replay, std::string *why)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *why = "cannot open " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        number++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t blank = line.find(' ');
        std::string word = line.substr(0, blank);
        std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
        ImapReplay::Step step;
        std::string text;
        if (!UnescapeTranscriptText(argument, &text)) {
            *why = path + ":" + std::to_string(number) + ": bad escape";
            return false;
        }
        if (word == "S" || word == "S1" || word == "E") {
            step.kind = word == "S1" ? '1' : word[0];
            step.text = text;
        } else if (word == "R") {
            size_t space = text.find(' ');
            step.kind = 'S';
            for (long count = atol(text.substr(0, space).c_str()); count > 0; count--)
                step.text += text.substr(space + 1);
        } else if (word == "C" || word == "H" || word == "L" || word == "W") {
            step.kind = word[0];
        } else {
            *why = path + ":" + std::to_string(number) + ": unknown command " + word;
            return false;
        }
        replay->steps.push_back(step);
    }
    return true;
}

static std::string Fill(const ImapReplay *replay, std::string text)
{
    for (size_t at; (at = text.find("${tag}")) != std::string::npos;)
        text.replace(at, 6, replay->tag);
    for (size_t at; (at = text.find("${connection}")) != std::string::npos;)
        text.replace(at, 13, std::to_string(replay->connection));
    return text;
}

// Plays the steps that need nothing more from the client.
static void Advance(ImapReplay *replay)
{
    while (!replay->closed && replay->next < replay->steps.size()) {
        const ImapReplay::Step &step = replay->steps[replay->next];
        if (step.kind == 'S' || step.kind == '1') {
            replay->pending.push_back({Fill(replay, step.text), step.kind == '1'});
        } else if (step.kind == 'E') {
            size_t end = replay->client.find('\n');
            if (end == std::string::npos)
                return;
            std::string line = replay->client.substr(0, end + 1);
            replay->client.erase(0, end + 1);
            replay->client_lines.push_back(line);
            size_t blank = line.find(' ');
            if (blank != std::string::npos &&
                strncasecmp(line.c_str() + blank + 1, step.text.c_str(), step.text.size()) == 0) {
                replay->tag = line.substr(0, blank);
            } else if (strncasecmp(line.c_str(), step.text.c_str(), step.text.size()) != 0) {
                replay->mismatch = step.text;
                replay->closed = true;
                return;
            }
        } else if (step.kind == 'C') {
            replay->closed = true;
        } else if (step.kind == 'H' || (step.kind == 'L' && !replay->tls)) {
            return;
        }
        replay->next++;
    }
}

static void ReplaySend(void *context, const char *data, uint32_t length)
{
    ImapReplay *replay = (ImapReplay *)context;
    replay->client.append(data, length);
}

static int ReplayReceive(void *context, char *buffer, uint32_t room, uint32_t wait_ms)
{
    ImapReplay *replay = (ImapReplay *)context;
    replay->last_wait_ms = wait_ms;
    Advance(replay);
    while (!replay->pending.empty() && replay->pending.front().first.empty())
        replay->pending.erase(replay->pending.begin());
    if (replay->pending.empty()) {
        if (replay->closed)
            return PIECE_CLOSED;
        replay->clock_ms += wait_ms;
        return PIECE_TIMEOUT;
    }
    std::string &piece = replay->pending.front().first;
    uint32_t count = replay->pending.front().second ? 1 : (uint32_t)std::min<size_t>(room, piece.size());
    memcpy(buffer, piece.data(), count);
    piece.erase(0, count);
    return (int)count;
}

static int ReplayStartTls(void *context)
{
    ImapReplay *replay = (ImapReplay *)context;
    Advance(replay);
    if (replay->next >= replay->steps.size() || replay->steps[replay->next].kind != 'L')
        return 0;
    replay->tls = true;
    replay->handshakes++;
    replay->next++;
    return 1;
}

static uint32_t ReplayTicks(void *context)
{
    return ((ImapReplay *)context)->clock_ms;
}

// Bytes the transcript sends next or its close end the wait at once;
// otherwise the simulated clock runs the whole wait.
static int ReplayWait(void *context, uint32_t wait_ms)
{
    ImapReplay *replay = (ImapReplay *)context;
    replay->waits++;
    if (replay->wakes > 0) {
        replay->wakes--;
        return IMAP_WAIT_WOKEN;
    }
    Advance(replay);
    for (const auto &piece : replay->pending)
        if (!piece.first.empty())
            return IMAP_WAIT_BYTES;
    if (replay->closed)
        return IMAP_WAIT_BYTES;
    replay->last_wait_ms = wait_ms;
    replay->clock_ms += wait_ms;
    return IMAP_WAIT_QUIET;
}

ImapPeer ImapReplayPeer(ImapReplay *replay)
{
    ImapPeer peer;
    peer.context = replay;
    peer.send = ReplaySend;
    peer.receive = ReplayReceive;
    peer.start_tls = ReplayStartTls;
    peer.ticks = ReplayTicks;
    peer.wait = ReplayWait;
    return peer;
}
