// The settings key of the current user and the operations on it.
#pragma once

#include "core/state.h"

#define SETTINGS_KEY "Software\\Quorvel"

// Fills the accounts, the filter list and the flags from the settings;
// non-zero when at least one account is active.
int LoadSettings(void);
// Writes every setting back.
void SaveSettings(void);
// Takes the accounts as the account dialog edited them and writes every
// setting back.
void SaveEditedAccounts(const Account edited[MAX_ACCOUNTS]);
// Writes the filter list alone and clears filter_dirty.
void SaveFilterList(void);
// Takes the keyboard-light choice and writes it alone (the value "!", "Y"
// or "N").
void SaveKeyboardLightSetting(int on);
// Writes one account's sign-in values alone: a provider may hand out a new
// refresh token at any renewal, and the old one stops working.
void SaveSignIn(int account_index);
// The same values from a check's copy of the account, on the check's thread;
// nothing in the program's state changes.
struct Account;
void SaveSignInOf(int account_index, const Account *account);
