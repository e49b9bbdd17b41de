// Passwords at rest in the settings ("$nC"): protected for the current user
// and machine by the system (DPAPI), stored as PROTECTED_PREFIX and the hex
// of the protected blob. The prefix is lower case, so it cannot be taken for
// the legacy scrambled form, which is upper-case letters only.
#pragma once

#include <stddef.h>

#define PROTECTED_PREFIX "dpapi:"
// "dpapi:" and the hex of a protected 40-character password: about 190
// bytes of blob under Wine, about 300 on Windows 10; room for 508.
enum { PROTECT_BUFFER_SIZE = 1024 };
// Mixed into every protection so that only this program's own blobs open.
#define PASSWORD_ENTROPY "Quorvel/POP3 password/1"
#define REFRESH_TOKEN_ENTROPY "Quorvel/refresh token/1"

// Writes the stored form of password into the store's buffer and returns
// it (valid until the store's next call): the empty text for an empty password, and also when the system cannot protect
// it, so that no weaker form is ever written.
const char *ProtectPassword(const char *password);

// Turns a stored value back into the password (at most size-1 characters):
// a protected value through the system, a legacy one through Unscramble. A
// protected value that cannot be opened (another user's or machine's blob, a
// damaged text) gives the empty password and 0, else the result is 1.
int RestorePassword(const char *stored, char *password, size_t size);

// The stored form of a refresh token ("$nI"), the same way with its own
// entropy, into target; the empty text when there is none or the system
// cannot protect it.
void ProtectRefreshToken(const char *token, char *target, size_t size);
// A stored refresh token back into token. There is no legacy form: the
// empty value gives no token and 1; a protected value that cannot be opened,
// or anything else, gives no token and 0.
int RestoreRefreshToken(const char *stored, char *token, size_t size);
