#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <string.h>

#include "mail/server_lookup.h"

static_assert(sizeof(sockaddr_storage) <= SERVER_ADDRESS_BYTES, "room for any address");

void LookUpServer(const char *server, uint16_t port, ServerAddresses *found)
{
    char service[8];
    snprintf(service, sizeof service, "%u", (unsigned)port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = 0;
    found->count = 0;
    found->error = getaddrinfo(server, service, &hints, &list);
    if (found->error != 0)
        return;
    for (const addrinfo *entry = list; entry && found->count < MAX_SERVER_ADDRESSES;
         entry = entry->ai_next) {
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
            entry->ai_addrlen > sizeof found->address[0])
            continue;
        memcpy(&found->address[found->count], entry->ai_addr, entry->ai_addrlen);
        found->length[found->count++] = (int32_t)entry->ai_addrlen;
    }
    freeaddrinfo(list);
    if (found->count == 0)
        found->error = WSANO_DATA;
}

int NameHasNoAddress(const ServerAddresses *found)
{
    return found->error == WSAHOST_NOT_FOUND || found->error == WSANO_DATA;
}
