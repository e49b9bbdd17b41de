// Whether there is a network, as Windows tells it, and what the program
// does as networks come and go and as the machine wakes from sleep: with no
// network at all the icon and tooltip say so instead of a check's failure
// or "no new message"; when one comes back every active account is checked
// at once; after a resume the accounts are checked as soon as the network
// is back (a minute at most), and a server not reached within that first
// minute is tried again instead of shown as a failure.
#pragma once

#include <windows.h>

struct CheckResult;

// The network list's change notification comes to the message window as this.
#define NETWORK_CHANGE_MESSAGE (WM_APP + 30)

// Start-up, once the message window exists; the end.
void StartNetworkWatch(void);
void StopNetworkWatch(void);

// NETWORK_CHANGE_MESSAGE.
void OnNetworkChange(void);
// WM_POWERBROADCAST's resume events.
void OnResume(void);
// Every tick: ends the resume's wait for the network once it has lasted.
void WatchResume(void);

// Windows says there is no network at all (as last asked).
int NetworkMissing(void);
// The icon, tooltip, status item and its help of a machine without a network.
void ShowNoNetwork(void);
// A check that did not reach its server within the first minute after a
// resume: tried again shortly instead of shown. The seconds until that try,
// or 0 when the result is to be shown.
unsigned RetryAfterResume(const CheckResult *result);
