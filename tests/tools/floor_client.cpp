// The benchmark's floor under Wine: a client that only sends the engine's
// commands lock-step over Winsock and waits for each reply's end, with no
// parsing beyond finding the ids. Its times show what Wine's sockets cost
// by themselves, so the engine's own share can be told apart.
//
//   floor_client --server ADDRESS --port N --user NAME [--checks N]
//   (password in QUORVEL_CHECK_PASSWORD)
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

static SOCKET connection;
// Bytes received but not yet consumed. One recv may bring the end of one reply and the start of
// the next, so the rest has to survive between calls.
static std::string pending;

// Hands over everything up to and including the end mark. The search covers all pending bytes
// after each recv, so a mark split across two of them is still found. A closed connection or an
// error gives false.
static bool ReadUntil(const char *end, std::string *reply)
{
    static char chunk[262144];
    size_t at;
    while ((at = pending.find(end)) == std::string::npos) {
        int got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        pending.append(chunk, (size_t)got);
    }
    *reply = pending.substr(0, at + strlen(end));
    pending.erase(0, at + strlen(end));
    return true;
}

static bool Exchange(const std::string &command, bool multi_line, std::string *reply)
{
    // An empty command sends nothing and just reads the server's greeting.
    if (!command.empty())
        send(connection, command.data(), (int)command.size(), 0);
    std::string status;
    if (!ReadUntil("\r\n", &status) || status[0] != '+')
        return false;
    if (!multi_line) {
        *reply = status;
        return true;
    }
    // The status line took its line break with it. Putting one back lets an empty list, which is
    // only a dot line, match the end mark; it also means every multi-line reply starts with two
    // extra characters.
    pending.insert(0, "\r\n");
    return ReadUntil("\r\n.\r\n", reply);
}

// One whole session on a new connection; the first step that fails skips the rest, but the socket
// is closed either way.
static bool Check(const char *server, int port, const char *user, const char *password,
                  std::set<std::string> *seen)
{
    connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = inet_addr(server);
    pending.clear();
    std::string reply;
    bool ok = connect(connection, (sockaddr *)&address, sizeof address) == 0 &&
              Exchange("", false, &reply) &&
              Exchange(std::string("USER ") + user + "\r\n", false, &reply) &&
              Exchange(std::string("PASS ") + password + "\r\n", false, &reply) &&
              Exchange("UIDL\r\n", true, &reply);
    if (ok) {
        std::vector<std::pair<unsigned, std::string>> listed;
        // Starts past the line break that Exchange put in front. For "1 abc" the line begins at 2,
        // its end is found at 7 and the next begins at 9, where the closing dot fails the scan and
        // is not listed.
        size_t line = 2;
        while (line < reply.size()) {
            size_t end = reply.find("\r\n", line);
            unsigned number;
            char id[256];
            if (sscanf(reply.c_str() + line, "%u %255s", &number, id) == 2)
                listed.push_back({number, id});
            line = end + 2;
        }
        // Only the last 100 messages are candidates: with 250 listed, fetching starts at index
        // 150.
        size_t first = listed.size() > 100 ? listed.size() - 100 : 0;
        for (size_t i = first; ok && i < listed.size(); i++)
            if (!seen->count(listed[i].second))
                ok = Exchange("TOP " + std::to_string(listed[i].first) + " 1\r\n", true, &reply);
        // Older ids are recorded as well, though their messages were not fetched.
        for (const auto &entry : listed)
            seen->insert(entry.second);
    }
    closesocket(connection);
    return ok;
}

int main(int argc, char **argv)
{
    const char *server = 0, *user = 0;
    int port = 110, checks = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--server")) server = argv[i + 1];
        else if (!strcmp(argv[i], "--user")) user = argv[i + 1];
        else if (!strcmp(argv[i], "--port")) port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--checks")) checks = atoi(argv[i + 1]);
    }
    const char *password = getenv("QUORVEL_CHECK_PASSWORD");
    if (!server || !user || !password)
        return 2;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    // Kept across checks, so the first one pays for the TOP commands and later ones only for ids
    // that are new.
    std::set<std::string> seen;
    for (int check = 1; check <= checks; check++) {
        QueryPerformanceCounter(&before);
        bool ok = Check(server, port, user, password, &seen);
        QueryPerformanceCounter(&after);
        printf("check %d us=%lld%s\n", check,
               (after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart, ok ? "" : " failed");
        if (!ok)
            return 1;
    }
    WSACleanup();
    return 0;
}
