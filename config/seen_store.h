// The tracked messages of each account kept across runs, in the subkey
// SEEN_KEY of the settings key: one value per account, "1" to "5". A subkey
// never shows among the settings' values, so their stored form is unchanged.
#pragma once

#include "config/settings.h"

#define SEEN_KEY SETTINGS_KEY "\\Seen"

// Takes in what the last run knew; a missing, damaged or oversized value
// means nothing is known of that account. After LoadSettings.
void LoadSeenMessages(void);

// Writes each account's text when it differs from what was stored last.
void SaveSeenMessages(void);
