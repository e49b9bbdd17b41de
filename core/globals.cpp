// Definitions of the program-wide variables declared in state.h, apart from
// the ones whose types belong to the platform (tray_point), which live with
// the code that owns them.
#include "core/state.h"

#include <string.h>

Settings *settings;
TrayModel *tray_model;
MessageSlot *message_table;
char *filter_list;

HWND__ *main_window;
HWND__ *message_window;
HINSTANCE__ *instance;
HMENU__ *left_menu;
HMENU__ *right_menu;
HBRUSH__ *info_brush;
HFONT__ *mail_text_font;
HBITMAP__ *account_bitmaps[MAX_ACCOUNTS];
wchar_t program_path[MODULE_PATH_SIZE];
HWND__ *account_dialog;

int32_t suspended;
int32_t check_busy;
int32_t menu_open;
int32_t click_active;
int32_t menu_dirty;
// Not 0, which is the index of a real slot.
int32_t hover_slot = NO_SLOT;

const char *last_error;
int32_t no_connection;
int32_t mailbox_busy;
uint32_t new_visible_count;
int32_t tick_count;
uint32_t cycle_end_time;

uint16_t pop3_port = POP3_PORT;
uint16_t pop3_tls_port = POP3_TLS_PORT;
uint16_t imap_port = IMAP_PORT;
uint16_t imap_tls_port = IMAP_TLS_PORT;
uint32_t receive_timeout_ms = RECEIVE_TIMEOUT_MS;
uint32_t reply_time_limit_ms = REPLY_TIME_LIMIT_MS;
uint32_t check_time_limit_ms = CHECK_TIME_LIMIT_MS;
uint32_t top_batch_commands = TOP_BATCH_COMMANDS;
uint32_t idle_renewal_ms = IDLE_RENEWAL_MS;
int32_t keep_idle_connections = 1;

ServerCapabilities server_capabilities[MAX_ACCOUNTS];
// Left out of ResetProgramVariables; a job carries the value it was sent with.
uint32_t settings_version;
uint32_t token_timeout_ms = TOKEN_TIMEOUT_MS;
uint32_t sign_in_wait_ms = SIGN_IN_WAIT_MS;

void ResetProgramVariables(void)
{
    suspended = check_busy = menu_open = click_active = menu_dirty = 0;
    hover_slot = NO_SLOT;

    last_error = 0;
    no_connection = mailbox_busy = tick_count = 0;
    new_visible_count = cycle_end_time = 0;

    pop3_port = POP3_PORT;
    pop3_tls_port = POP3_TLS_PORT;
    imap_port = IMAP_PORT;
    imap_tls_port = IMAP_TLS_PORT;
    receive_timeout_ms = RECEIVE_TIMEOUT_MS;
    reply_time_limit_ms = REPLY_TIME_LIMIT_MS;
    check_time_limit_ms = CHECK_TIME_LIMIT_MS;
    top_batch_commands = TOP_BATCH_COMMANDS;
    idle_renewal_ms = IDLE_RENEWAL_MS;
    keep_idle_connections = 1;
    memset(server_capabilities, 0, sizeof server_capabilities);
    token_timeout_ms = TOKEN_TIMEOUT_MS;
    sign_in_wait_ms = SIGN_IN_WAIT_MS;
}
