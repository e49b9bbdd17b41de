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
#define IDD_FILTER "FILTER"
#define IDC_FILTER_LIST 1034
#define IDC_FILTER_ADD 1035
#define IDC_FILTER_REMOVE 1037
#define IDC_FILTER_LEGEND_VIP 1049
#define IDC_FILTER_LEGEND_SHOW 1050
#define IDC_FILTER_LEGEND_HIDE 1051
#define IDC_FILTER_SORT 1054
#define IDC_FILTER_TEXT 1056
#define IDC_FILTER_MARK 1057
#define IDB_FILTER_VIP 134
#define IDB_FILTER_SHOW 135
#define IDB_FILTER_HIDE 136
#define IDD_QUICK_FILTER "FILTER_QUICK"
#define IDI_QUICK_FILTER 132
#define IDC_QUICK_TEXT 1044
#define IDC_QUICK_VIP 1045
#define IDC_QUICK_SHOW 1046
#define IDC_QUICK_HIDE 1047
#define IDC_QUICK_CLOSE 1048

// The account setup dialog.
#define IDD_ACCOUNT "ACCOUNT"
#define IDB_OPEN_FILE "BMP_OPEN"
#define IDB_SETUP_LOGO "SETUP_LOGO"
#define IDC_ACCOUNT_OK 1
#define IDC_ACCOUNT_CANCEL 2
#define IDC_ACCOUNT_HELP 3
#define IDC_ACCOUNT_SERVER 1007
#define IDC_ACCOUNT_TABS 1008
#define IDC_ACCOUNT_USER 1009
#define IDC_ACCOUNT_PASSWORD 1010
#define IDC_ACCOUNT_LOGO 1011
#define IDC_ACCOUNT_INTERVAL 1012
#define IDC_ACCOUNT_PROGRAM 1013
#define IDC_ACCOUNT_MARK 1016
#define IDC_ACCOUNT_BROWSE_PROGRAM 1020
#define IDC_ACCOUNT_STARTUP 1023
#define IDC_ACCOUNT_AUTO_HIDE 1024
#define IDC_ACCOUNT_SOUND 1027
#define IDC_ACCOUNT_BROWSE_SOUND 1028
#define IDC_ACCOUNT_FILTERS 1033
#define IDC_ACCOUNT_SECURITY 1060
#define IDC_ACCOUNT_SECURITY_WARNING 1061
#define IDC_ACCOUNT_SIGN_IN 1062
#define IDC_ACCOUNT_SIGN_IN_NOTE 1063
#define IDC_ACCOUNT_SIGN_IN_BUTTON 1064
#define IDC_ACCOUNT_SIGN_IN_STATUS 1065
#define IDC_ACCOUNT_PASSWORD_LABEL 1066
