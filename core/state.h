// The program's records and program-wide variables.
//
// This header needs no platform header: window, menu and bitmap handles are
// declared through the platform's own handle structs, which windows.h
// completes, so the platform-free code (parsers, filter list, slot rules) can
// share the records and still build natively.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct HWND__;
struct HMENU__;
struct HBITMAP__;
struct HBRUSH__;
struct HFONT__;
struct HINSTANCE__;
struct tagPOINT;
struct _SECURITY_FUNCTION_TABLE_A;

enum {
    MAX_ACCOUNTS = 5,
    MAX_MESSAGES = 100,
    // Big enough that a whole header reply, or a batch of pipelined ones,
    // comes in with one receive; how long a line may be is the reader's rule.
    RECEIVE_LIMIT = 65536,
    FILTER_LIST_SIZE = 16000,
    FIRST_MESSAGE_COMMAND = 66,
    NO_SLOT = 100,

    SERVER_SIZE = 41,
    USER_SIZE = 41,
    PASSWORD_SIZE = 41,
    // The two paths are held as UTF-8: 80 characters of any script.
    PATH_TEXT_LIMIT = 80,
    PROGRAM_SIZE = 3 * PATH_TEXT_LIMIT + 1,
    SOUND_SIZE = 3 * PATH_TEXT_LIMIT + 1,
    // Ids are kept whole up to the 70 characters a server may send; a
    // longer one by its first 70 and a hash of all of it.
    UIDL_SIZE = 71,
    // Decoded UTF-8: 40 and 128 characters of up to four bytes each.
    SENDER_SIZE = 161,
    SUMMARY_SIZE = 513,
    FROM_KEY_SIZE = 256,       // the filter key's source, as the filter list takes it
    TEXT_SIZE = 256,
    MODULE_PATH_SIZE = 260,    // MAX_PATH
    // Providers document no limits; these hold what they issue today with
    // room to spare (Google: 2048 and 512 are advised; Microsoft's run longer,
    // and some tenants' access tokens beyond 4 KB).
    ACCESS_TOKEN_SIZE = 16384,
    REFRESH_TOKEN_SIZE = 4096,
    ADDRESS_SIZE = 41,
    // "dpapi:" and the hex of a protected refresh token.
    PROTECTED_TOKEN_SIZE = 2 * (REFRESH_TOKEN_SIZE + 512) + 8,

    DEFAULT_INTERVAL_SECONDS = 900,
    MIN_INTERVAL_SECONDS = 60,
    POP3_PORT = 110,
    POP3_TLS_PORT = 995,
    IMAP_PORT = 143,
    IMAP_TLS_PORT = 993,
    TOP_BATCH_COMMANDS = 50
};

// Start values of program-wide variables (ResetProgramVariables).
enum {
    RECEIVE_TIMEOUT_MS = 30000,
    REPLY_TIME_LIMIT_MS = 120000,
    CHECK_TIME_LIMIT_MS = 240000,
    TOKEN_TIMEOUT_MS = 20000,
    // A kept IMAP connection's IDLE is renewed after this much silence:
    // servers may end an IDLE after 30 minutes.
    IDLE_RENEWAL_MS = 24 * 60 * 1000,
    SIGN_IN_WAIT_MS = 5 * 60 * 1000   // for the browser's answer to a sign-in
};

// How an account's connection is protected; stored as "$nH".
enum ConnectionSecurity {
    SECURITY_NONE = 0,      // plain POP3 on port 110: the password travels in the clear
    SECURITY_TLS = 1,       // TLS from the first byte, port 995
    SECURITY_STARTTLS = 2   // STLS after the greeting, port 110
};

// Which protocol an account's server speaks; stored as "$nM".
enum MailProtocol {
    PROTOCOL_POP3 = 0,      // the default, and every account stored without the value
    PROTOCOL_IMAP = 1       // unread mail of INBOX only
};

// How an account logs in; stored as "$nJ".
enum SignInKind {
    SIGN_IN_PASSWORD = 0,     // USER and PASS
    SIGN_IN_MICROSOFT = 1,    // a bearer token from the Microsoft identity platform
    SIGN_IN_GOOGLE = 2,       // a bearer token from Google
    SIGN_IN_KINDS = 3
};

// Where a provider signs in and what it is asked for: build settings, which
// tests point at a provider of their own.
struct SignInProvider {
    const char *authorize_address;
    const char *token_address;
    const char *client_id;       // empty: this build cannot sign in with the provider
    const char *client_secret;   // an installed application's, which is not secret
    const char *scope;
    const char *pop3_server;
    // Added to the authorize address as it is ("&name=value..."); may be null.
    const char *authorize_extra;
    const char *imap_server;     // may be null: no IMAP server to offer
};

// One account's settings: the settings store's.
struct Account {
    int32_t active;               // server, user and interval set: the account is checked
    uint32_t interval_seconds;    // seconds between checks, never below MIN_INTERVAL_SECONDS
    char server[SERVER_SIZE];     // POP3 server name or dotted address
    char user[USER_SIZE];         // the POP3 user name
    char password[PASSWORD_SIZE]; // in the clear here; only the registry holds it scrambled
    char mail_program[PROGRAM_SIZE];  // UTF-8; started from a message item; empty or blank-led = none
    char sound_file[SOUND_SIZE];  // UTF-8; wave file for new mail; empty = the system's sound
    int32_t auto_hide;            // hide a message once the menu cursor has been on it
    int32_t windows_notification; // "$nL": new mail raises a Windows notification
    int32_t security;             // a ConnectionSecurity
    int32_t protocol;             // a MailProtocol, "$nM"
    int32_t sign_in;              // a SignInKind
    char signed_in_address[ADDRESS_SIZE];     // "$nK"; empty when not signed in
    char refresh_token[REFRESH_TOKEN_SIZE];   // "$nI", protected at rest
    // Bit n: the stored value of letter 'A' + n could not be loaded (too
    // long, or a secret the system will not open), so saves leave it as
    // it is. Set by LoadSettings, cleared by the account dialog when the
    // user enters a new value.
    uint32_t kept_values;
};

// The letters of an account's stored values: "$1A" is account 1's server.
// The settings store's one table (config/settings.cpp) loads and saves them.
enum AccountValueLetter {
    VALUE_SERVER = 'A',
    VALUE_USER = 'B',
    VALUE_PASSWORD = 'C',
    VALUE_INTERVAL = 'D',
    VALUE_MAIL_PROGRAM = 'E',
    VALUE_SOUND_FILE = 'F',
    VALUE_AUTO_HIDE = 'G',
    VALUE_SECURITY = 'H',
    VALUE_REFRESH_TOKEN = 'I',
    VALUE_SIGN_IN = 'J',
    VALUE_SIGNED_IN_ADDRESS = 'K',
    VALUE_WINDOWS_NOTIFICATION = 'L',
    VALUE_PROTOCOL = 'M'
};

// Bits of Settings.kept_values: stored values outside the accounts that
// could not be loaded and that saves therefore leave as they are.
enum { KEPT_FILTER_LIST = 1, KEPT_ALWAYS_CONNECT = 2, KEPT_KEYBOARD_LIGHT = 4 };
#define KEPT_LETTER(letter) (1u << ((letter) - 'A'))

// A tracked message as the last run left it, recalled at start-up so that
// mail already announced is not announced again.
struct RememberedMessage {
    char uidl[UIDL_SIZE];
    uint64_t uidl_hash;           // as in MessageSlot: 0 unless the id was longer
    int32_t hidden;
    int32_t due;                  // its notice had not opened: it is announced once more
};

// What the settings store loads and saves. LoadSettings fills it; only the
// store writes it (the account dialog's OK through SaveEditedAccounts, the
// import, a sign-in's renewal through SaveSignIn, the keyboard light's
// choice through SaveKeyboardLightSetting); everyone else reads it.
struct Settings {
    Account accounts[MAX_ACCOUNTS];   // the five accounts, index 0 shown as account 1
    int32_t installed;            // the settings carry the first-run marker; the first run clears it
    int32_t always_connect;       // check also a name without an address (no connection) ("#")
    int32_t keyboard_light;       // VIP notices blink the Scroll Lock light ("!")
    uint32_t kept_values;         // KEPT_FILTER_LIST, KEPT_ALWAYS_CONNECT, KEPT_KEYBOARD_LIGHT
};

// An account's sign-in in memory: never written, shown or logged. The
// window thread holds one per account (AccountRuntime), the account dialog
// one per account it edits, and a check's job a copy of its own, renewed
// there; the refresh token is a setting (Account).
struct SignInState {
    char access_token[ACCESS_TOKEN_SIZE];
    uint32_t token_expiry;        // TransportTicks() when access_token runs out
    uint32_t token_lifetime_ms;   // how long access_token was issued for; 0 when not known
    // The provider refused the refresh token at the last renewal: the
    // account is no longer signed in, though the token stays stored.
    int32_t sign_in_refused;
    int32_t token_refreshed;      // a renewal was tried during the current check
};

// What the window thread keeps of an account while the program runs; the
// settings store knows nothing of it. Written by the owner named beside each.
struct AccountRuntime {
    uint32_t elapsed_seconds;     // counted by the timer; the cycle zeroes it after each check
    int32_t has_new_mail;         // the last applied check listed an unseen message; read for the sounds
    HWND__ *program_window;       // the window mail_program opened last; the launch code
    SignInState sign_in;          // as the last applied check left it
};

// What the tray shows and what it knows of the mail: the window thread's
// (the check cycle as it applies results, the tray's commands, the
// alerts). Its messages are the block message_table.
struct TrayModel {
    int32_t check_now;            // a check asked for; tray commands set it, the cycle clears it
    char status_text[TEXT_SIZE];  // the tray tooltip; the summary, the suspended suffix
    char status_help[TEXT_SIZE];  // the status item's tip text; Initialize, the cycle
    char error_text[TEXT_SIZE];   // the failure that last_error points to; a check's result
    // The next summary with mail shows the found icon; the cycle sets it,
    // the end of a tray menu clears it.
    int32_t found_mail_icon;
    // The filter list gained senders and is to be saved; the filter list
    // sets it, each save of the list clears it.
    int32_t filter_dirty;
    int32_t light_on;             // the keyboard light blinks; the alerts, stopped by a tray click
    AccountRuntime account_runtime[MAX_ACCOUNTS];   // index as in Settings.accounts

    // The memory of announced mail: what the last run knew of each
    // account's tracked messages, loaded at start-up (seen store), used up
    // by the account's first list (seen rules).
    RememberedMessage remembered[MAX_ACCOUNTS][MAX_MESSAGES];
    uint32_t remembered_count[MAX_ACCOUNTS];
    // "server TAB user" whose messages the account's slots hold, as of its
    // last list: what is stored belongs to that mailbox only; seen rules.
    char seen_owner[MAX_ACCOUNTS][SERVER_SIZE + USER_SIZE];
};

// One message known on a server. The account check fills and refreshes the
// slots, the sender filter sets visible and notify on arrival, the tray
// commands and the menu rebuild change them after.
struct MessageSlot {
    int32_t fresh;                // listed, header still to fetch; the check
    int32_t present;              // in the latest listing of its account; the check, the summary
    int32_t visible;              // shown in the menu; Hide All, Show All and auto-hide change it
    int32_t notify;               // a VIP notice is due; the cycle clears it as it opens the notice
    int32_t announce;             // came and is shown this cycle: named in the Windows notification, which clears it
    int32_t menu_id;              // the item's command id after the last rebuild; 0 = no item
    int32_t account;              // index of the account the message is on
    uint32_t number;              // its number in the latest listing, for TOP
    char uidl[UIDL_SIZE];         // its unique id; empty with present 0 = a free slot
    uint64_t uidl_hash;           // of the whole id when it is longer than UIDL_SIZE-1; else 0
    char sender[SENDER_SIZE];     // the From value's display form, decoded: the menu item's text
    char summary[SUMMARY_SIZE];   // its date and subject lines, decoded: the tip's text
    // The first line of the raw From value: the message's own filter entry
    // is found by it, whatever its display form.
    char from_key[FROM_KEY_SIZE];
    // Taken in from below the account's newest tracked message (newer mail
    // was deleted, or the account's share grew): shown, but never announced.
    int32_t quiet;
};

// What a server said of itself in its CAPA reply, kept per account for the
// program's run and forgotten after a failed check. known is 0 until asked.
enum {
    CAPABILITY_PIPELINING = 1 << 0,
    CAPABILITY_TOP = 1 << 1,
    CAPABILITY_UIDL = 1 << 2,
    CAPABILITY_USER = 1 << 3,
    CAPABILITY_STLS = 1 << 4,
    CAPABILITY_SASL = 1 << 5,
    SASL_MECHANISMS_SIZE = 128
};

struct ServerCapabilities {
    int32_t known;                               // asked this run; cleared after a failed check
    uint32_t flags;                              // CAPABILITY_ bits
    char sasl_mechanisms[SASL_MECHANISMS_SIZE];  // the SASL line's words, one blank apart
    // A pipelined session with the server ended in a time-out or an
    // out-of-step reply: its commands go one at a time for the rest of the
    // run, whatever CAPA says. Kept when a check fails.
    int32_t lock_step;
};

// One entry of the tail of a UIDL list, kept while the list streams by.
struct ListedMessage {
    uint32_t number;              // the message number the server gave
    char uidl[UIDL_SIZE];         // its unique id, as much as a slot keeps
    uint64_t uidl_hash;           // IdHash of the whole id
};

// The blocks obtained once by AllocateState and released by FreeState: the
// window thread's alone. A check reads and writes only its job
// (mail/check_job.h), which the window thread builds from them.
extern Settings *settings;
extern TrayModel *tray_model;
extern MessageSlot *message_table;        // MAX_MESSAGES slots
extern char *filter_list;                 // FILTER_LIST_SIZE bytes: the sender filter text

// The frame's handles: set once at start-up (CreateMainWindow, Initialize,
// the menus' loading) and kept until the end.
extern HWND__ *main_window;               // the hidden window that anchors the process
extern HWND__ *message_window;            // the "MSG" dialog: tray, timer, menus, the tip
extern HINSTANCE__ *instance;             // the module the resources come from
extern HMENU__ *left_menu;                // the tray's message menu
extern HMENU__ *right_menu;               // the tray's command menu
extern HBRUSH__ *info_brush;              // the tip's tooltip-coloured background
extern HFONT__ *mail_text_font;           // senders and subjects in the dialogs; Initialize
extern HBITMAP__ *account_bitmaps[MAX_ACCOUNTS];  // each account's colour mark; AllocateState
extern wchar_t program_path[MODULE_PATH_SIZE];    // this program's file: the run entry, the exit question
extern HWND__ *account_dialog;            // the account dialog once opened; that dialog sets it

// Menus and clicks: the tray click handling, unless said otherwise.
extern int32_t suspended;                 // checking suspended by the user
extern int32_t check_busy;                // a cycle runs
extern int32_t menu_open;                 // a click, its menu or its dialog is open: no counting
extern int32_t click_active;              // a tray click is handled: further clicks are ignored
extern int32_t menu_dirty;                // rebuild the message items when the menu closes
extern int32_t hover_slot;                // the slot under the menu cursor, or NO_SLOT; the tip
extern tagPOINT tray_point;               // the cursor at the last left click; defined there

// The check cycle's summary: it clears the first four at its start, and
// each check's result adds to them as it is applied (ApplyCheckResult).
extern const char *last_error;            // the cycle's last failure text, or none
extern int32_t no_connection;             // a server could not be reached
extern int32_t mailbox_busy;              // a login was answered "not now" (busy mailbox)
extern uint32_t new_visible_count;        // new messages shown this cycle
extern int32_t tick_count;                // half-second ticks since the last counted second
extern uint32_t cycle_end_time;           // tick count when a cycle that held the thread last ended

// Engine limits: constants for the program, copied into each check's job;
// only tests point them elsewhere.
extern uint16_t pop3_port;                // POP3_PORT
extern uint16_t pop3_tls_port;            // POP3_TLS_PORT, for SECURITY_TLS
extern uint16_t imap_port;                // IMAP_PORT
extern uint16_t imap_tls_port;            // IMAP_TLS_PORT, for SECURITY_TLS
extern uint32_t receive_timeout_ms;       // each wait of a reply: RECEIVE_TIMEOUT_MS
extern uint32_t reply_time_limit_ms;      // a whole reply: REPLY_TIME_LIMIT_MS
extern uint32_t check_time_limit_ms;      // a whole account check: CHECK_TIME_LIMIT_MS
extern uint32_t top_batch_commands;       // TOPs in one pipelined write: TOP_BATCH_COMMANDS
extern uint32_t idle_renewal_ms;          // a kept IMAP connection's silent IDLE: IDLE_RENEWAL_MS
// 1: an IMAP server's connection stays open in IDLE between checks; the
// tests of an IMAP account checked at its interval set 0.
extern int32_t keep_idle_connections;

// What each account's server offers, as the last applied check left it;
// copied into the next check's job. The window thread's.
extern ServerCapabilities server_capabilities[MAX_ACCOUNTS];
// The account dialog's: grows with every change its OK saves, so that a
// check begun before is known to be for the old settings.
extern uint32_t settings_version;
extern uint32_t token_timeout_ms;         // each wait of a token request: TOKEN_TIMEOUT_MS
extern uint32_t sign_in_wait_ms;          // a sign-in's wait for the browser: SIGN_IN_WAIT_MS

// The sign-in providers: build settings, defined with them; entry 0 unused.
// Only tests point them elsewhere.
extern SignInProvider sign_in_providers[SIGN_IN_KINDS];

// The SSPI calls of the TLS transport, from InitSecurityInterfaceA at the
// first TLS connection; tests put a table of their own in front of it.
extern _SECURITY_FUNCTION_TABLE_A *sspi;

// Puts the menus-and-clicks, cycle and engine-limit variables back to
// their start values; the frame's handles and the blocks are left alone.
// Initialize calls it, and every test fixture that ends a program's run.
void ResetProgramVariables(void);

#define COUNTOF(array) (sizeof(array) / sizeof((array)[0]))

// Copies at most size-1 bytes of source and always terminates; the one way
// text goes into a fixed field.
void CopyText(char *target, size_t size, const char *source);
// Copies at most size-1 of the first length bytes of source.
void CopyTextN(char *target, size_t size, const char *source, size_t length);
// Appends as much of source as fits.
void AppendText(char *target, size_t size, const char *source);
// Equal texts when the letters a-z are taken as A-Z, as registry names are.
int SameTextIgnoringCase(const char *a, const char *b);
// Whether the length bytes at word spell name, an upper-case word, when the
// letters a-z are taken as A-Z.
int SameWordIgnoringCase(const char *word, size_t length, const char *name);
// Clears a buffer that held a secret.
void WipeText(void *text, size_t size);
// The value of a hex digit of either case; -1 for any other character.
int HexDigitValue(char c);
// Moves the bytes not yet taken (start..end) to the front of a receive
// buffer, so the room after them is whole; that room, and its size.
char *ReceiveSpace(char *buffer, uint32_t capacity, uint32_t *start, uint32_t *end, uint32_t *room);

// The settings were loaded again (the account dialog's OK): each account's
// count goes on, so that the reload puts no check off, but not past its
// interval, so that a shortened one makes the account due once, not
// overdue; the launch's window, the new-mail flag and the sign-in in memory
// are forgotten, as the account may have changed.
void FitRuntimeToSettings(void);

// Obtains the blocks and the account colour marks; 0 when memory ran out.
int AllocateState(void);
void FreeState(void);
