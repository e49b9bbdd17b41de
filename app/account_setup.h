// Account Setup as the program opens it: the account dialog with the check
// worker's test of an account as typed.
#pragma once

#include <windows.h>

// As OpenAccountDialog (config/account_dialog.h).
INT_PTR OpenAccountSetup(void);
