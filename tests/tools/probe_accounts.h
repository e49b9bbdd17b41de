// The accounts a benchmark's probe checks, stored with the program's own
// settings store before the program starts.
#pragma once

#include <stdint.h>

// One account per SERVER USER pair of pairs (password "pw-" USER), all of
// protocol and checked every interval seconds, the first-run marker set;
// 0 when the state could not be had.
int StoreProbeAccounts(int32_t protocol, unsigned interval, int count, char **pairs);
