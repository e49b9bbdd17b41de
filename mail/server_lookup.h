// The one name lookup of an account check: the server's IPv4 and IPv6
// addresses, in the order the name service gives them.
#pragma once

#include <stdint.h>

#include "mail/check_job.h"

// Looks server up (a name, or a dotted or IPv6 address, which asks no one)
// for a TCP connection to port. A failure leaves its code for WSAGetLastError.
void LookUpServer(const char *server, uint16_t port, ServerAddresses *found);
// The name service answered that the name has no address, which a scheduled
// check takes as nothing to do; any other failure is the network's.
int NameHasNoAddress(const ServerAddresses *found);
