// A second IMAP session of a test's own, in plain IMAP over loopback, to
// read and change a mailbox beside the program's checks.
#pragma once

#include <winsock2.h>

#include <string>

// A second session of the test's own, in plain IMAP: each command waits
// for its tagged answer (bounded), which it returns.
class RawImap {
public:
    RawImap(const std::string &address, uint16_t port)
    {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        DWORD wait = 20000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, (const char *)&wait, sizeof wait);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = inet_addr(address.c_str());
        connected_ = connect(socket_, (sockaddr *)&to, sizeof to) == 0 && ReadUntil("* OK").size();
    }
    ~RawImap() { closesocket(socket_); }
    bool connected() const { return connected_; }
    std::string Command(const std::string &command)
    {
        std::string tag = "t" + std::to_string(++tags_);
        std::string line = tag + " " + command + "\r\n";
        send(socket_, line.data(), (int)line.size(), 0);
        return ReadUntil(tag + " ");
    }

private:
    // Everything up to and including the line that starts with prefix.
    std::string ReadUntil(const std::string &prefix)
    {
        std::string got;
        for (;;) {
            size_t start = 0;
            while (true) {
                size_t end = got.find("\r\n", start);
                if (end == std::string::npos)
                    break;
                if (got.compare(start, prefix.size(), prefix) == 0)
                    return got.substr(0, end + 2);
                start = end + 2;
            }
            char buffer[4096];
            int n = recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "";
            got.append(buffer, (size_t)n);
        }
    }
    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
    int tags_ = 0;
};
