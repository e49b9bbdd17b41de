#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <stdio.h>

#include "build_settings.h"
#include "config/account_dialog.h"
#include "config/interval_minutes.h"
#include "config/settings.h"
#include "config/startup_entry.h"
#include "core/state.h"
#include "filter/filter_dialog.h"
#include "res/resource.h"


enum {
    // The fields hold one character more than the dialog stores.
    ACCOUNT_TEXT_LIMIT = 40,     // 39 characters and the NUL
    PROGRAM_TEXT_LIMIT = 80,     // 79 characters and the NUL
    MINUTES_TEXT_SIZE = 64
};

#define PRODUCTS_PAGE SITE_ADDRESS "/products/"
#define HELP_PAGE SITE_ADDRESS "/products/quorvel/help/"

static const char PROGRAM_FILTER[] = "Program (*.exe)\0*.exe\0All (*.*)\0*.*\0";
static const char SOUND_FILTER[] = "Waveform-Audio Files (*.wav)\0*.wav\0All (*.*)\0*.*\0";

// The choices of the security list, in list order.
static const struct {
    int32_t security;
    const char *text;
} SECURITY_CHOICES[] = {
    {SECURITY_TLS, "TLS (port 995)"},
    {SECURITY_STARTTLS, "STARTTLS (port 110)"},
    {SECURITY_NONE, "None (port 110)"},
};
enum { SECURITY_CHOICE_COUNT = sizeof SECURITY_CHOICES / sizeof SECURITY_CHOICES[0] };

// Loaded when the dialog opens, released when it is destroyed.
static HBITMAP open_file_bitmap;
static HBITMAP setup_logo_bitmap;

INT_PTR OpenAccountDialog(void)
{
    // The tab control's class is registered by the common controls.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    return DialogBoxParamA(instance, IDD_ACCOUNT, message_window, AccountDlgProc, 0);
}

static int SelectedAccount(HWND dialog)
{
    LRESULT index = SendDlgItemMessageA(dialog, IDC_ACCOUNT_TABS, TCM_GETCURSEL, 0, 0);
    return index >= 0 && index < MAX_ACCOUNTS ? (int)index : MAX_ACCOUNTS - 1;
}

// The choice selected in the security list; None when nothing is.
static int32_t SelectedSecurity(HWND dialog)
{
    LRESULT choice = SendDlgItemMessageA(dialog, IDC_ACCOUNT_SECURITY, CB_GETCURSEL, 0, 0);
    return choice >= 0 && choice < SECURITY_CHOICE_COUNT ? SECURITY_CHOICES[choice].security
                                                         : SECURITY_NONE;
}

static void ShowSecurityWarning(HWND dialog)
{
    ShowWindow(GetDlgItem(dialog, IDC_ACCOUNT_SECURITY_WARNING),
               SelectedSecurity(dialog) == SECURITY_NONE ? SW_SHOW : SW_HIDE);
}

void ShowAccountPage(HWND dialog)
{
    int index = SelectedAccount(dialog);
    app->current_account = index;
    const Account *account = &app->accounts[index];
    SetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER, account->server);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_USER, account->user);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_PASSWORD, account->password);
    char minutes[MINUTES_TEXT_SIZE];
    snprintf(minutes, sizeof minutes, "%u", IntervalMinutes(account->interval_seconds));
    SetDlgItemTextA(dialog, IDC_ACCOUNT_INTERVAL, minutes);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_PROGRAM, account->mail_program);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_SOUND, account->sound_file);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_MARK, STM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)app->account_bitmaps[index]);
    CheckDlgButton(dialog, IDC_ACCOUNT_AUTO_HIDE, account->auto_hide ? BST_CHECKED : BST_UNCHECKED);
    // A value the list does not hold is taken as None, as the settings take it.
    int choice = SECURITY_CHOICE_COUNT - 1;
    for (int c = 0; c < SECURITY_CHOICE_COUNT; c++)
        if (SECURITY_CHOICES[c].security == account->security)
            choice = c;
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_SECURITY, CB_SETCURSEL, choice, 0);
    ShowSecurityWarning(dialog);
}

void ReadAccountPage(HWND dialog)
{
    Account *account = &app->accounts[SelectedAccount(dialog)];
    GetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER, account->server, ACCOUNT_TEXT_LIMIT);
    GetDlgItemTextA(dialog, IDC_ACCOUNT_USER, account->user, ACCOUNT_TEXT_LIMIT);
    GetDlgItemTextA(dialog, IDC_ACCOUNT_PASSWORD, account->password, ACCOUNT_TEXT_LIMIT);
    GetDlgItemTextA(dialog, IDC_ACCOUNT_PROGRAM, account->mail_program, PROGRAM_TEXT_LIMIT);
    GetDlgItemTextA(dialog, IDC_ACCOUNT_SOUND, account->sound_file, PROGRAM_TEXT_LIMIT);
    // Only digits can be typed, so a text cut by this buffer is a number far
    // beyond the longest interval either way.
    char text[MINUTES_TEXT_SIZE];
    GetDlgItemTextA(dialog, IDC_ACCOUNT_INTERVAL, text, sizeof text);
    account->interval_seconds = IntervalFromMinutes(text);
    account->auto_hide = IsDlgButtonChecked(dialog, IDC_ACCOUNT_AUTO_HIDE) == BST_CHECKED;
    account->security = SelectedSecurity(dialog);
}

const char *ChooseFile(const char *filter)
{
    app->file_name[0] = '\0';
    OPENFILENAMEA chooser = {};
    chooser.lStructSize = sizeof chooser;
    chooser.hwndOwner = message_window;
    chooser.lpstrFilter = filter;
    chooser.nFilterIndex = 1;
    chooser.lpstrFile = app->file_name;
    chooser.nMaxFile = sizeof app->file_name;
    chooser.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    // When the chooser fails (a path too long for the buffer) the buffer
    // holds the size it wanted, not a path.
    if (!GetOpenFileNameA(&chooser))
        app->file_name[0] = '\0';
    return app->file_name[0] ? app->file_name : 0;
}

static void EndAccountDialog(HWND dialog, INT_PTR result)
{
    EndDialog(dialog, result);
    LoadSettings();
}

static void Confirm(HWND dialog)
{
    ReadAccountPage(dialog);
    SaveSettings();
    // A check in flight was for the old settings.
    settings_version++;
    StartupEntry(1, IsDlgButtonChecked(dialog, IDC_ACCOUNT_STARTUP) == BST_CHECKED);
    EndAccountDialog(dialog, 1);
}

static void OpenPage(const char *address)
{
    ShellExecuteA(main_window, "Open", address, 0, 0, SW_SHOWNORMAL);
}

static void Browse(HWND dialog, const char *filter, int field)
{
    ShowWindow(dialog, SW_HIDE);
    const char *path = ChooseFile(filter);
    if (path)
        SetDlgItemTextA(dialog, field, path);
    ShowWindow(dialog, SW_SHOWNORMAL);
}

static void OnInitDialog(HWND dialog)
{
    app->account_dialog = dialog;
    HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
    for (int index = 0; index < MAX_ACCOUNTS; index++) {
        char label[4] = {(char)('1' + index), '.', '\0'};
        TCITEMA tab = {};
        tab.mask = TCIF_TEXT;
        tab.pszText = label;
        SendMessageA(tabs, TCM_INSERTITEMA, index, (LPARAM)&tab);
    }
    for (int c = 0; c < SECURITY_CHOICE_COUNT; c++)
        SendDlgItemMessageA(dialog, IDC_ACCOUNT_SECURITY, CB_ADDSTRING, 0,
                            (LPARAM)SECURITY_CHOICES[c].text);
    // An account the settings did not load as complete has never been
    // checked, so no stored plain account depends on it: offer TLS. An
    // encrypted choice already made is kept. Only memory changes; Cancel
    // reloads.
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (!app->accounts[a].active && app->accounts[a].security == SECURITY_NONE)
            app->accounts[a].security = SECURITY_TLS;
    ShowAccountPage(dialog);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_MARK, STM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)app->account_bitmaps[0]);
    open_file_bitmap = (HBITMAP)LoadImageA(instance, IDB_OPEN_FILE, IMAGE_BITMAP, 0, 0,
                                           LR_LOADMAP3DCOLORS);
    setup_logo_bitmap = (HBITMAP)LoadImageA(instance, IDB_SETUP_LOGO, IMAGE_BITMAP, 0, 0,
                                            LR_LOADMAP3DCOLORS);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_BROWSE_PROGRAM, BM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)open_file_bitmap);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_BROWSE_SOUND, BM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)open_file_bitmap);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_LOGO, STM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)setup_logo_bitmap);
    int startup = !app->installed || StartupEntry(0, 0);
    CheckDlgButton(dialog, IDC_ACCOUNT_STARTUP, startup ? BST_CHECKED : BST_UNCHECKED);
    app->current_account = 0;
}

static INT_PTR OnCommand(HWND dialog, int id)
{
    switch (id) {
    case IDC_ACCOUNT_OK:
        Confirm(dialog);
        return TRUE;
    case IDC_ACCOUNT_CANCEL:
        EndAccountDialog(dialog, -1);
        return TRUE;
    case IDC_ACCOUNT_HELP:
        OpenPage(HELP_PAGE);
        Confirm(dialog);
        return TRUE;
    case IDC_ACCOUNT_LOGO:
        OpenPage(PRODUCTS_PAGE);
        Confirm(dialog);
        return TRUE;
    case IDC_ACCOUNT_BROWSE_PROGRAM:
        Browse(dialog, PROGRAM_FILTER, IDC_ACCOUNT_PROGRAM);
        return TRUE;
    case IDC_ACCOUNT_BROWSE_SOUND:
        Browse(dialog, SOUND_FILTER, IDC_ACCOUNT_SOUND);
        return TRUE;
    case IDC_ACCOUNT_SECURITY:
        ShowSecurityWarning(dialog);
        return TRUE;
    case IDC_ACCOUNT_FILTERS:
        ShowWindow(dialog, SW_HIDE);
        DialogBoxParamA(instance, IDD_FILTER, main_window, FilterDlgProc, 0);
        ShowWindow(dialog, SW_SHOWNORMAL);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK AccountDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog);
        return TRUE;
    case WM_NOTIFY: {
        const NMHDR *header = (const NMHDR *)lparam;
        if (header->idFrom != IDC_ACCOUNT_TABS)
            return FALSE;
        if (header->code == TCN_SELCHANGING) {
            ReadAccountPage(dialog);
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, FALSE);  // the change is allowed
        } else if (header->code == TCN_SELCHANGE) {
            ShowAccountPage(dialog);
        }
        return TRUE;
    }
    case WM_COMMAND:
        return OnCommand(dialog, LOWORD(wparam));
    case WM_SYSCOMMAND:
        // Answered here, or the system would turn the close into Cancel.
        if ((wparam & 0xFFF0) == SC_CLOSE) {
            EndAccountDialog(dialog, 1);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        DeleteObject(open_file_bitmap);
        DeleteObject(setup_logo_bitmap);
        open_file_bitmap = setup_logo_bitmap = 0;
        return FALSE;
    }
    return FALSE;
}
