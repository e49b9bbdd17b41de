// How the settings read and write the values that are not plain text: the
// check interval, the connection security letter and the sign-in letter.
// No platform calls.
#pragma once

#include <stdint.h>

// The stored interval text as seconds: optional white space, one sign and
// digits, read like a C int but held at the int range instead of
// overflowing; anything below MIN_INTERVAL_SECONDS (text that is no number
// included) reads as MIN_INTERVAL_SECONDS.
uint32_t ReadStoredInterval(const char *text);

// The signed decimal alone, held at the int32 range.
int32_t ReadSignedDecimal(const char *text);

// "T" TLS, "S" STARTTLS; any other first character, a missing value
// included, is None.
int32_t SecurityFromLetter(char letter);
// The letter stored for a ConnectionSecurity: "T", "S" or "N".
const char *SecurityLetter(int32_t security);

// "M" Microsoft, "G" Google; any other first character, a missing value
// included, is a password.
int32_t SignInFromLetter(char letter);
// The letter stored for a sign-in kind: "M", "G" or "P".
const char *SignInLetter(int32_t sign_in);

// "I" IMAP; any other first character, a missing value included, is POP3.
int32_t ProtocolFromLetter(char letter);
// The letter stored for a MailProtocol: "I" or "P".
const char *ProtocolLetter(int32_t protocol);
