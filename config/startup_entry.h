// The program's entry in the current user's run list, which Windows starts
// at logon.
#pragma once

#define RUN_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
#define RUN_VALUE "Quorvel"

// set = 0: returns 1 when the entry names this program (program_path, quoted
// or in the older unquoted form), else 0. set != 0: enables or disables the
// entry as enable says and returns enable.
int StartupEntry(int set, int enable);
