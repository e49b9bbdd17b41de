#include "native/transcript.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

bool UnescapeTranscriptText(const std::string &text, std::string *bytes)
{
    bytes->clear();
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c != '\\') {
            bytes->push_back(c);
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'r': bytes->push_back('\r'); break;
        case 'n': bytes->push_back('\n'); break;
        case 't': bytes->push_back('\t'); break;
        case '\\': bytes->push_back('\\'); break;
        case 'x': {
            if (i + 2 >= text.size())
                return false;
            std::string hex = text.substr(i + 1, 2);
            char *end;
            long value = strtol(hex.c_str(), &end, 16);
            if (hex.size() != 2 || *end != '\0')
                return false;
            bytes->push_back((char)value);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string MakeHeader(uint32_t number, uint32_t bytes)
{
    std::string header;
    char line[160];
    uint32_t hop = 0;
    // Padding stops once the header is within 160 bytes of the size asked for, which leaves room
    // for the closing lines. The total comes near bytes without matching it, and a size of 160 or
    // less gives no Received lines.
    while (header.size() + 160 < bytes) {
        snprintf(line, sizeof line,
                 "Received: from relay%u.example.test (relay%u.example.test [127.0.0.1]) by mx.example.test; hop %u\r\n",
                 hop, hop, hop);
        header += line;
        hop++;
    }
    snprintf(line, sizeof line,
             "From: Sender %u <s%u@example.test>\r\nSubject: Message %u\r\n"
             "Date: Mon, 2 Jan 2023 10:00:00 +0000\r\n\r\nbody\r\n",
             number, number, number);
    return header + line;
}

// Counts up from start, so 3 from 5 lists messages 5, 6 and 7. No closing dot line is added.
static std::string ListBody(uint32_t count, uint32_t start)
{
    std::string body;
    char line[64];
    for (uint32_t n = start; n < start + count; n++) {
        snprintf(line, sizeof line, "%u id-%u\r\n", n, n);
        body += line;
    }
    return body;
}

bool LoadTranscript(const std::string &path, std::vector<TranscriptStep> *steps, std::string *why)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *why = "cannot open " + path;
        return false;
    }
    steps->clear();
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
        TranscriptStep step{STEP_SEND, "", 0};
        std::string bytes;
        bool ok = true;
        if (word == "S") {
            ok = UnescapeTranscriptText(argument, &step.bytes);
        } else if (word == "S1") {
            // One piece per byte, 5 ms apart, as the network server sends them.
            ok = UnescapeTranscriptText(argument, &bytes) && !bytes.empty();
            for (size_t i = 0; ok && i + 1 < bytes.size(); i++) {
                steps->push_back({STEP_SEND, std::string(1, bytes[i]), 0});
                steps->push_back({STEP_WAIT, "", 5});
            }
            if (ok)
                step.bytes = bytes.substr(bytes.size() - 1);
        } else if (word == "R") {
            std::istringstream in(argument);
            unsigned long count = 0;
            in >> count;
            std::string rest;
            std::getline(in, rest);
            if (!rest.empty() && rest[0] == ' ')
                rest.erase(0, 1);
            ok = in.eof() && UnescapeTranscriptText(rest, &bytes);
            std::string repeated;
            repeated.reserve(bytes.size() * count);
            for (unsigned long i = 0; i < count; i++)
                repeated += bytes;
            step.bytes = repeated;
        } else if (word == "E") {
            step.kind = STEP_EXPECT;
            ok = UnescapeTranscriptText(argument, &step.bytes);
        } else if (word == "W") {
            step.kind = STEP_WAIT;
            step.wait_ms = (uint32_t)(atof(argument.c_str()) * 1000 + 0.5);
        } else if (word == "C") {
            step.kind = STEP_CLOSE;
        } else if (word == "D") {
            step.kind = STEP_DROP;
        } else if (word == "H") {
            step.kind = STEP_HOLD;
        } else if (word == "U") {
            unsigned count = 0, start = 0;
            ok = sscanf(argument.c_str(), "%u %u", &count, &start) == 2;
            step.bytes = ListBody(count, start);
        } else if (word == "T") {
            unsigned n = 0, size = 0;
            ok = sscanf(argument.c_str(), "%u %u", &n, &size) == 2;
            step.bytes = MakeHeader(n, size);
        } else if (word == "A") {
            step.kind = STEP_AUTO_TOP;
        } else {
            ok = false;
        }
        if (!ok) {
            *why = path + ":" + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
        steps->push_back(step);
    }
    return true;
}
