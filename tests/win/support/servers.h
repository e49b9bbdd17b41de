// Where the test run's servers listen, as tests/servers/ started them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A Unix path from the environment as Wine's Z: drive sees it.
std::string WinePath(const std::string &unix_path);

// The folder of the running test program (or tool).
std::string TestProgramFolder();

// The full path of the program under test, beside the test programs' folder.
std::string ProgramPath();

// The text of a file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string &path);

// The environment variable's value; the test fails when it is missing.
std::string RequiredEnvironment(const char *name);

// One message of the "modern" mailbox, in server order: its raw From and
// Subject (unfolded), Date, and what the program shows of it (UTF-8), and
// the From value's first line, which the filter list keys on.
struct ModernMessage {
    std::string from;
    std::string subject;
    std::string date;
    std::string sender;
    std::string summary;
    std::string from_line;
};
std::vector<ModernMessage> ModernMessages(void);

// What a wide call gave, as UTF-8: how the program holds text and paths in
// its records.
std::string Utf8FromWide(const std::wstring &text);

// A message file put into a maildir's "new" folder for the server's next
// session, and taken away again from "new" or "cur", wherever the server
// has moved it (with the flags it added to the name).
bool PutMailboxMessage(const std::string &maildir, const std::string &name, const std::string &text);
void TakeAwayMailboxMessage(const std::string &maildir, const std::string &name);

// Logins that the test run's Dovecot has logged for the user on the local address.
int DovecotLogins(const std::string &user, const std::string &address);
// IMAP sessions of the user that the test run's Dovecot logged as ended by LOGOUT.
int DovecotLogouts(const std::string &user);

// The test run's plain Dovecot IMAP listener, the first of
// QUORVEL_DOVECOT_IMAP ("127.0.0.1:<port> ..."): its address, and its
// port, 0 when the variable names none.
void PlainImapListener(std::string *address, uint16_t *port);

// The port that the scripted server gave the transcript, 0 when none.
uint16_t ScriptedPort(const std::string &transcript);
// The same for the scripted IMAP server.
uint16_t ScriptedImapPort(const std::string &transcript);

// The client lines that the scripted server logged for the transcript's
// last connection, with their escapes as logged.
std::vector<std::string> ScriptedClientLines(const std::string &transcript);
std::vector<std::string> ScriptedImapClientLines(const std::string &transcript);
// The connections that the scripted server has logged for the transcript.
int ScriptedConnections(const std::string &transcript);
int ScriptedImapConnections(const std::string &transcript);

// Trusts the test CA (QUORVEL_TLS_CA, a DER file) in the current user's Root
// store of this Wine prefix only; false when that failed.
bool TrustTestCertificateAuthority(void);
