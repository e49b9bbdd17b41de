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
struct HINSTANCE__;
struct sockaddr_in;
struct tagPOINT;
struct CheckResult;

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
    PROGRAM_SIZE = 81,
    SOUND_SIZE = 81,
    UIDL_SIZE = 41,
    SENDER_SIZE = 41,
    SUMMARY_SIZE = 130,
    TEXT_SIZE = 256,
    MODULE_PATH_SIZE = 260,    // MAX_PATH
    // "dpapi:" and the hex of a protected 40-character password: about 190
    // bytes of blob under Wine, about 300 on Windows 10; room for 508.
    PROTECT_BUFFER_SIZE = 1024,
    WINDOW_LIST_SIZE = 200,

    DEFAULT_INTERVAL_SECONDS = 900,
    MIN_INTERVAL_SECONDS = 60,
    POP3_PORT = 110,
    POP3_TLS_PORT = 995,
    TOP_BATCH_COMMANDS = 50
};

// How an account's connection is protected; stored as "$nH".
enum ConnectionSecurity {
    SECURITY_NONE = 0,      // plain POP3 on port 110: the password travels in the clear
    SECURITY_TLS = 1,       // TLS from the first byte, port 995
    SECURITY_STARTTLS = 2   // STLS after the greeting, port 110
};

struct Account {
    int32_t active;
    uint32_t interval_seconds;
    uint32_t elapsed_seconds;
    char server[SERVER_SIZE];
    char user[USER_SIZE];
    char password[PASSWORD_SIZE];
    char mail_program[PROGRAM_SIZE];
    char sound_file[SOUND_SIZE];
    HWND__ *program_window;
    int32_t has_new_mail;
    int32_t auto_hide;
    int32_t security;         // a ConnectionSecurity
};

struct AppState {
    char module_path[MODULE_PATH_SIZE];
    Account accounts[MAX_ACCOUNTS];
    HBITMAP__ *account_bitmaps[MAX_ACCOUNTS];
    char status_text[TEXT_SIZE];
    char error_text[TEXT_SIZE];
    char file_name[TEXT_SIZE];
    char scramble_buffer[TEXT_SIZE];
    char protect_buffer[PROTECT_BUFFER_SIZE];
    uint32_t window_count;
    HWND__ *window_list[WINDOW_LIST_SIZE];
    int32_t always_connect;
    int32_t check_now;
    int32_t installed;
    char status_help[TEXT_SIZE];
    int32_t found_mail_icon;
    int32_t filter_dirty;
    HWND__ *account_dialog;
    int32_t current_account;
    int32_t light_on;
    int32_t notice_count;
};

struct MessageSlot {
    int32_t fresh;
    int32_t present;
    int32_t visible;
    int32_t notify;
    int32_t menu_id;
    int32_t account;
    uint32_t number;
    char uidl[UIDL_SIZE];
    char sender[SENDER_SIZE];
    char summary[SUMMARY_SIZE];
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
    int32_t known;
    uint32_t flags;                              // CAPABILITY_ bits
    char sasl_mechanisms[SASL_MECHANISMS_SIZE];  // the SASL line's words, one blank apart
};

// One entry of the tail of a UIDL list, kept while the list streams by.
struct ListedMessage {
    uint32_t number;
    char uidl[UIDL_SIZE];
};

// The blocks obtained once by AllocateState and released by FreeState.
// The thread-local ones are the window thread's own; on the check worker
// they point at the worker's copies (core/check_worker.h), so the same
// account check runs there without touching what the window thread shows.
extern thread_local AppState *app;
extern thread_local MessageSlot *message_table;      // MAX_MESSAGES slots
extern char *receive_buffer;                         // RECEIVE_LIMIT bytes, the checks' only
extern thread_local char *filter_list;               // FILTER_LIST_SIZE bytes
extern thread_local ListedMessage *listed_messages;  // MAX_MESSAGES entries
// The check worker's copies, obtained with the others.
extern AppState *worker_app;
extern MessageSlot *worker_table;         // MAX_MESSAGES slots
extern char *worker_filter;               // FILTER_LIST_SIZE bytes
extern ListedMessage *worker_listed;      // MAX_MESSAGES entries
extern CheckResult *worker_result;

// Program-wide variables.
extern HWND__ *main_window;
extern HWND__ *message_window;
extern HINSTANCE__ *instance;
extern HMENU__ *left_menu;
extern HMENU__ *right_menu;
extern int32_t suspended;
extern thread_local int32_t check_busy;         // a cycle runs; in a check, its step
extern int32_t menu_open;
extern int32_t click_active;
extern int32_t menu_dirty;
extern int32_t hover_slot;
extern tagPOINT tray_point;                // defined with the tray code
extern int32_t tip_width;
extern int32_t tip_height;
extern int32_t last_tip_y;
extern thread_local const char *last_error;
extern thread_local int32_t no_connection;
extern thread_local uint32_t new_visible_count;
extern int32_t notice_slot;
extern int32_t tick_count;
extern uint32_t cycle_end_time;           // tick count when the last check cycle ended
extern HBRUSH__ *info_brush;
extern HBITMAP__ *logo_bitmap;
extern const char *tray_icon_name;        // the tray icon's picture and tooltip now,
extern char tray_tip[64];                 // for adding it again to a new task bar
extern sockaddr_in server_address;        // defined with the Winsock code
extern uint16_t pop3_port;                // POP3_PORT; tests point it elsewhere
extern uint16_t pop3_tls_port;            // POP3_TLS_PORT, for SECURITY_TLS; likewise
extern uint32_t receive_timeout_ms;       // each wait of a reply: 30 s
extern uint32_t reply_time_limit_ms;      // a whole reply: 2 minutes
extern uint32_t check_time_limit_ms;      // a whole account check: 4 minutes; tests shorten it
extern ServerCapabilities server_capabilities[MAX_ACCOUNTS];  // the checks' only
extern uint32_t settings_version;         // grows with every change the account dialog saves
extern uint32_t top_batch_commands;       // TOPs in one pipelined write; tests use fewer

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
// Clears a buffer that held a secret.
void WipeText(void *text, size_t size);

// Obtains the blocks and the account colour marks; 0 when memory ran out.
int AllocateState(void);
void FreeState(void);
