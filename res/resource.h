// Resource names and ids of the program's module. The numbers are fixed:
// settings, tests and the message routing rely on them.
#pragma once

// Tray icons.
#define IDI_IDLE "AG1"
#define IDI_FOUND "FOUND1"
#define IDI_FAILED "ERR"
#define IDI_DISABLED "DISABLED"

// Bitmaps: the menu logo and the account colour marks, accounts 1 to 5.
#define IDB_LOGO "QUORVEL"
#define IDB_RED "RED"
#define IDB_GREEN "GREEN"
#define IDB_BLUE "BLUE"
#define IDB_YELLOW "YELLOW"
#define IDB_WHITE "WHITE"

// The tray menus.
#define IDR_TRAY_MENUS "GG_MENU"
#define IDM_LOGO 40001
#define IDM_HIDE_ALL 40002
#define IDM_CLOSE_LEFT 40003
#define IDM_SUSPEND 40004
#define IDM_ACCOUNT_SETUP 40005
#define IDM_EXIT 40006
#define IDM_CLOSE_RIGHT 40010
#define IDM_CHECK_NOW 40011
#define IDM_STATUS 40013
#define IDM_SHOW_ALL 40014

// The message window, which doubles as the menu help tip.
#define IDD_MESSAGE "MSG"
#define IDC_MESSAGE_TEXT 1015

// The new-mail notice.
#define IDD_NOTICE "NOTE"
#define IDC_NOTICE_TEXT 1039

// String table.
#define IDS_SLEEPING_HELP 4
#define IDS_NO_MAIL_HELP 5
#define IDS_CHECK_NOW_HELP 6
#define IDS_HIDE_ALL_HELP 7
#define IDS_SHOW_ALL_HELP 8
#define IDS_RESUME_HELP 9
#define IDS_SUSPEND_HELP 10

#define IDR_MANIFEST 1

// The filter dialog and the quick filter dialog.
// (filter dialog ids)

// The account setup dialog.
// (account dialog ids)
