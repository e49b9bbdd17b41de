// Whether there is a network, as Windows tells it, and what the program
// does as networks come and go: with no network at all the icon and
// tooltip say so instead of a check's failure or "no new message"; when
// one comes back every active account is checked at once.
#pragma once

#include <windows.h>

// The network list's change notification comes to the message window as this.
#define NETWORK_CHANGE_MESSAGE (WM_APP + 30)

// Start-up, once the message window exists; the end.
void StartNetworkWatch(void);
void StopNetworkWatch(void);

// NETWORK_CHANGE_MESSAGE.
void OnNetworkChange(void);

// Windows says there is no network at all (as last asked).
int NetworkMissing(void);
// The icon, tooltip, status item and its help of a machine without a network.
void ShowNoNetwork(void);
