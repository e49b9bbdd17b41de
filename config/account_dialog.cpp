#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include "build_settings.h"
#include "config/account_dialog.h"
#include "config/registry_values.h"
#include "config/interval_minutes.h"
#include "config/settings.h"
#include "config/sign_in.h"
#include "config/sign_in_flow.h"
#include "config/startup_entry.h"
#include "core/state.h"
#include "filter/filter_dialog.h"
#include "res/resource.h"
#include "tray/menu_names.h"
#include "version.h"


enum {
    // The fields hold one character more than the dialog stores.
    ACCOUNT_TEXT_LIMIT = 40,     // 39 characters and the NUL
    PROGRAM_TEXT_LIMIT = 80,     // 79 characters and the NUL
    MINUTES_TEXT_SIZE = 64
};

#define PRODUCTS_PAGE SITE_ADDRESS "/products/"
// The help page is told which version asks, so it can answer for that one.
#define HELP_PAGE SITE_ADDRESS "/products/quorvel/help/?version=" QUORVEL_VERSION_IN_ADDRESS

// Pairs of label and pattern, each ended by a NUL. The literal's own closing NUL follows the last
// written one and forms the empty text that ends the list.
static const wchar_t PROGRAM_FILTER[] = L"Program (*.exe)\0*.exe\0All (*.*)\0*.*\0";
static const wchar_t SOUND_FILTER[] = L"Waveform-Audio Files (*.wav)\0*.wav\0All (*.*)\0*.*\0";

// The choices of the security list, in list order, with their texts for
// each protocol (string ids, as the port differs).
static const struct {
    int32_t security;
    UINT text[2];   // by MailProtocol
} SECURITY_CHOICES[] = {
    {SECURITY_TLS, {IDS_SECURITY_TLS_POP3, IDS_SECURITY_TLS_IMAP}},
    {SECURITY_STARTTLS, {IDS_SECURITY_STARTTLS_POP3, IDS_SECURITY_STARTTLS_IMAP}},
    {SECURITY_NONE, {IDS_SECURITY_NONE_POP3, IDS_SECURITY_NONE_IMAP}},
};
// The choices of the protocol list, in list order, with the server
// field's label for each.
static const struct {
    int32_t protocol;
    UINT text;
    UINT server_label;
} PROTOCOL_CHOICES[] = {
    {PROTOCOL_POP3, IDS_PROTOCOL_POP3, IDS_SERVER_LABEL_POP3},
    {PROTOCOL_IMAP, IDS_PROTOCOL_IMAP, IDS_SERVER_LABEL_IMAP},
};
enum { PROTOCOL_CHOICE_COUNT = sizeof PROTOCOL_CHOICES / sizeof PROTOCOL_CHOICES[0],
       CHOICE_TEXT_SIZE = 64 };
enum { SECURITY_CHOICE_COUNT = sizeof SECURITY_CHOICES / sizeof SECURITY_CHOICES[0] };

// The choices of the sign-in list, in list order.
static const struct {
    // Password must stay first, because SignInChoiceOf falls back to entry 0 for a value it does
    // not find.
    int32_t sign_in;
    const char *text;
} SIGN_IN_CHOICES[] = {
    {SIGN_IN_PASSWORD, "Password"},
    {SIGN_IN_MICROSOFT, "Microsoft account (Outlook.com, Hotmail, Microsoft 365)"},
    {SIGN_IN_GOOGLE, "Google account (Gmail)"},
};
enum { SIGN_IN_CHOICE_COUNT = sizeof SIGN_IN_CHOICES / sizeof SIGN_IN_CHOICES[0] };

// Posted to itself once the dialog manager has rescaled the dialog.
#define SCALE_CHANGED_MESSAGE (WM_APP + 24)

// What the test button shows.
static const char TEST_RUNNING_TEXT[] = "Testing the account...";
static const char TEST_BUSY_TEXT[] = "The account cannot be tested now; try again in a moment.";
static const char TEST_CONNECTED_FORMAT[] = "Connected: %u message%s, %u new";


// What the line beside the sign-in button says.
static const char SIGN_IN_WAITING_TEXT[] = "Waiting for the browser...";
static const char SIGNED_IN_FORMAT[] = "Signed in as %s";
static const char SIGNED_IN_OTHER_USER_FORMAT[] = "Signed in as %s, but the user ID is %s";
static const char NOT_SIGNED_IN_TEXT[] = "Not signed in";

// The account of the selected tab into the fields, and back.
static void ShowAccountPage(HWND dialog);
static void ReadAccountPage(HWND dialog);

INT_PTR OpenAccountDialog(const AccountTestCalls *test)
{
    // The tab control's class is registered by the common controls.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    // On this thread's stack for the dialog's run only: the copy holds the
    // passwords and tokens, and is wiped once the dialog has ended.
    AccountDialogContext context;
    ZeroMemory(&context, sizeof context);
    memcpy(context.accounts, settings->accounts, sizeof context.accounts);
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        context.sign_ins[a] = tray_model->account_runtime[a].sign_in;
    context.test = test;
    INT_PTR result = DialogBoxParamA(instance, IDD_ACCOUNT, message_window, AccountDlgProc,
                                     (LPARAM)&context);
    WipeText(&context, sizeof context);
    return result;
}

AccountDialogContext *AccountDialogContextOf(HWND dialog)
{
    return (AccountDialogContext *)GetWindowLongPtrA(dialog, DWLP_USER);
}

static int SelectedAccount(HWND dialog)
{
    // TCM_GETCURSEL gives -1 when no tab is selected. That and an index past the end become the
    // last account, so callers can index app->accounts without a check.
    LRESULT index = SendDlgItemMessageA(dialog, IDC_ACCOUNT_TABS, TCM_GETCURSEL, 0, 0);
    return index >= 0 && index < MAX_ACCOUNTS ? (int)index : MAX_ACCOUNTS - 1;
}

// The choice selected in the security list; None when nothing is. The list
// holds the choices in their order, None (the last) left out with a sign-in.
static int32_t SelectedSecurity(HWND dialog)
{
    // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected, so the range test covers
    // that case too.
    LRESULT choice = SendDlgItemMessageA(dialog, IDC_ACCOUNT_SECURITY, CB_GETCURSEL, 0, 0);
    return choice >= 0 && choice < SECURITY_CHOICE_COUNT ? SECURITY_CHOICES[choice].security
                                                         : SECURITY_NONE;
}

// The choice selected in the protocol list; POP3 when nothing is.
static int32_t SelectedProtocol(HWND dialog)
{
    LRESULT choice = SendDlgItemMessageA(dialog, IDC_ACCOUNT_PROTOCOL, CB_GETCURSEL, 0, 0);
    return choice >= 0 && choice < PROTOCOL_CHOICE_COUNT ? PROTOCOL_CHOICES[choice].protocol
                                                         : PROTOCOL_POP3;
}

// The server field's label names the protocol chosen.
static void NameServerField(HWND dialog)
{
    int32_t protocol = SelectedProtocol(dialog);
    for (int c = 0; c < PROTOCOL_CHOICE_COUNT; c++) {
        char text[CHOICE_TEXT_SIZE] = "";
        if (PROTOCOL_CHOICES[c].protocol == protocol &&
            LoadStringA(instance, PROTOCOL_CHOICES[c].server_label, text, sizeof text) > 0)
            SetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER_LABEL, text);
    }
}

static void SelectProtocol(HWND dialog, int32_t protocol)
{
    int chosen = 0;
    for (int c = 0; c < PROTOCOL_CHOICE_COUNT; c++)
        if (PROTOCOL_CHOICES[c].protocol == protocol)
            chosen = c;
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_PROTOCOL, CB_SETCURSEL, chosen, 0);
}

// A provider this build has no client id for cannot be chosen.
static int SignInAvailable(int32_t sign_in)
{
    // Password is tested first because it needs no provider and so never reaches UsableProvider.
    return sign_in == SIGN_IN_PASSWORD || UsableProvider(sign_in);
}

static int SignInChoiceOf(int32_t sign_in)
{
    for (int c = 0; c < SIGN_IN_CHOICE_COUNT; c++)
        if (SIGN_IN_CHOICES[c].sign_in == sign_in)
            return c;
    return 0;
}

static void SetSignInNote(HWND dialog)
{
    int microsoft = SignInAvailable(SIGN_IN_MICROSOFT);
    int google = SignInAvailable(SIGN_IN_GOOGLE);
    // The first test takes the case of both missing, so each later one means that exactly one is.
    // With both present the text is empty and the control is hidden.
    const char *note = !microsoft && !google ? "This build has no Microsoft or Google sign-in."
                       : !microsoft          ? "This build has no Microsoft sign-in."
                       : !google             ? "This build has no Google sign-in."
                                             : "";
    SetDlgItemTextA(dialog, IDC_ACCOUNT_SIGN_IN_NOTE, note);
    ShowWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_NOTE), note[0] ? SW_SHOW : SW_HIDE);
}

// The password row, or the sign-in button and the line saying who is signed in.
static void ShowSignInControls(HWND dialog, int index)
{
    const AccountDialogContext *context = AccountDialogContextOf(dialog);
    const Account *account = &context->accounts[index];
    int with_provider = account->sign_in != SIGN_IN_PASSWORD;
    ShowWindow(GetDlgItem(dialog, IDC_ACCOUNT_PASSWORD_LABEL), with_provider ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, IDC_ACCOUNT_PASSWORD), with_provider ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON), with_provider ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), with_provider ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON),
                 !SigningIn() && SignInAvailable(account->sign_in));
    // The login names the mailbox by the user ID: an address there that is
    // not the one signed in is said before OK.
    char user[USER_SIZE] = "";
    GetDlgItemTextA(dialog, IDC_ACCOUNT_USER, user, sizeof user);
    int other_user = strchr(user, '@') && !SameTextIgnoringCase(user, account->signed_in_address);
    char status[TEXT_SIZE];
    if (SigningIn())
        CopyText(status, sizeof status, SIGN_IN_WAITING_TEXT);
    else if (!account->refresh_token[0] || context->sign_ins[index].sign_in_refused)
        CopyText(status, sizeof status, NOT_SIGNED_IN_TEXT);
    else if (other_user)
        snprintf(status, sizeof status, SIGNED_IN_OTHER_USER_FORMAT, account->signed_in_address,
                 user);
    else
        snprintf(status, sizeof status, SIGNED_IN_FORMAT, account->signed_in_address);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_SIGN_IN_STATUS, status);
}

static void ShowSecurityWarning(HWND dialog)
{
    // Reads the list and not the account, so the warning follows a choice that has not been stored
    // yet.
    ShowWindow(GetDlgItem(dialog, IDC_ACCOUNT_SECURITY_WARNING),
               SelectedSecurity(dialog) == SECURITY_NONE ? SW_SHOW : SW_HIDE);
}

// The paths are UTF-8 in memory and wide in the fields, so that every
// character of a folder name survives.
static void SetPathField(HWND dialog, int field, const char *path)
{
    wchar_t wide[PROGRAM_SIZE];
    WidenText(path, CP_UTF8, wide, COUNTOF(wide));
    SetDlgItemTextW(dialog, field, wide);
}

static void GetPathField(HWND dialog, int field, char *path, size_t size)
{
    // At most 79 UTF-16 units are taken. Each can need up to three bytes in UTF-8, so size must be
    // that of the target buffer, not this limit.
    wchar_t wide[PROGRAM_TEXT_LIMIT];
    GetDlgItemTextW(dialog, field, wide, PROGRAM_TEXT_LIMIT);
    wide[PROGRAM_TEXT_LIMIT - 1] = L'\0';
    NarrowText(wide, wcslen(wide), CP_UTF8, path, size);
}

// A sign-in needs TLS or STARTTLS: None is offered with a password only.
// The choice made stays when it is still offered, else TLS is chosen.
// The texts name the ports of the protocol chosen.
static void OfferSecurityChoices(HWND dialog, int32_t sign_in, int32_t security)
{
    HWND list = GetDlgItem(dialog, IDC_ACCOUNT_SECURITY);
    int protocol = SelectedProtocol(dialog) == PROTOCOL_IMAP ? 1 : 0;
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    int chosen = -1;
    for (int c = 0; c < SECURITY_CHOICE_COUNT; c++) {
        if (sign_in != SIGN_IN_PASSWORD && SECURITY_CHOICES[c].security == SECURITY_NONE)
            continue;
        char text[CHOICE_TEXT_SIZE] = "";
        LoadStringA(instance, SECURITY_CHOICES[c].text[protocol], text, sizeof text);
        LRESULT item = SendMessageA(list, CB_ADDSTRING, 0, (LPARAM)text);
        if (SECURITY_CHOICES[c].security == security)
            chosen = (int)item;
    }
    SendMessageA(list, CB_SETCURSEL, chosen >= 0 ? chosen : 0, 0);
    ShowSecurityWarning(dialog);
}

static void ShowAccountPage(HWND dialog)
{
    AccountDialogContext *context = AccountDialogContextOf(dialog);
    int index = SelectedAccount(dialog);
    context->current_account = index;
    const Account *account = &context->accounts[index];
    SetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER, account->server);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_USER, account->user);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_PASSWORD, account->password);
    char minutes[MINUTES_TEXT_SIZE];
    snprintf(minutes, sizeof minutes, "%u", IntervalMinutes(account->interval_seconds));
    SetDlgItemTextA(dialog, IDC_ACCOUNT_INTERVAL, minutes);
    SetPathField(dialog, IDC_ACCOUNT_PROGRAM, account->mail_program);
    SetPathField(dialog, IDC_ACCOUNT_SOUND, account->sound_file);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_MARK, STM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)account_bitmaps[index]);
    CheckDlgButton(dialog, IDC_ACCOUNT_AUTO_HIDE, account->auto_hide ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_ACCOUNT_WINDOWS_NOTIFICATION,
                   account->windows_notification ? BST_CHECKED : BST_UNCHECKED);
    // A value the list does not hold is taken as None, as the settings take
    // it; with a sign-in, as TLS.
    int32_t security = SECURITY_NONE;
    for (int c = 0; c < SECURITY_CHOICE_COUNT; c++)
        if (SECURITY_CHOICES[c].security == account->security)
            security = account->security;
    SelectProtocol(dialog, account->protocol);
    NameServerField(dialog);
    OfferSecurityChoices(dialog, account->sign_in, security);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, CB_SETCURSEL, SignInChoiceOf(account->sign_in), 0);
    ShowSignInControls(dialog, index);
}

// A new choice forgets the tokens of the old one; a provider brings its
// server when none is entered, and TLS.
static void OnSignInChosen(HWND dialog)
{
    int index = SelectedAccount(dialog);
    AccountDialogContext *context = AccountDialogContextOf(dialog);
    Account *account = &context->accounts[index];
    LRESULT choice = SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, CB_GETCURSEL, 0, 0);
    int32_t sign_in = choice >= 0 && choice < SIGN_IN_CHOICE_COUNT ? SIGN_IN_CHOICES[choice].sign_in
                                                                   : SIGN_IN_PASSWORD;
    if (!SignInAvailable(sign_in) || (SigningIn() && sign_in != account->sign_in)) {
        SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, CB_SETCURSEL,
                            SignInChoiceOf(account->sign_in), 0);
        return;
    }
    if (sign_in != account->sign_in) {
        account->sign_in = sign_in;
        WipeText(account->refresh_token, sizeof account->refresh_token);
        WipeText(context->sign_ins[index].access_token, sizeof context->sign_ins[index].access_token);
        account->signed_in_address[0] = '\0';
        account->kept_values &= ~(KEPT_LETTER(VALUE_REFRESH_TOKEN) | KEPT_LETTER(VALUE_SIGN_IN) |
                                 KEPT_LETTER(VALUE_SIGNED_IN_ADDRESS));
    }
    if (sign_in != SIGN_IN_PASSWORD) {
        char server[SERVER_SIZE] = "";
        GetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER, server, sizeof server);
        const SignInProvider *provider = &sign_in_providers[sign_in];
        const char *provider_server =
            SelectedProtocol(dialog) == PROTOCOL_IMAP ? provider->imap_server : provider->pop3_server;
        if (server[0] == '\0' && provider_server)
            SetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER, provider_server);
        OfferSecurityChoices(dialog, sign_in, SECURITY_TLS);
    } else {
        OfferSecurityChoices(dialog, sign_in, SelectedSecurity(dialog));
    }
    ShowSignInControls(dialog, index);
}

// The server's label and the security texts follow the protocol; the
// choice made stays.
static void OnProtocolChosen(HWND dialog)
{
    NameServerField(dialog);
    int index = SelectedAccount(dialog);
    OfferSecurityChoices(dialog, AccountDialogContextOf(dialog)->accounts[index].sign_in,
                         SelectedSecurity(dialog));
}

static void OnSignInClicked(HWND dialog)
{
    ReadAccountPage(dialog);
    int index = SelectedAccount(dialog);
    AccountDialogContext *context = AccountDialogContextOf(dialog);
    BeginSignIn(dialog, &context->accounts[index], &context->sign_ins[index]);
    ShowSignInControls(dialog, index);
}

// A stored value the settings could not load stays stored until the user
// gives the field a new value (a password typed into the empty field).
static void ReleaseChangedValues(Account *account, const Account *before)
{
    const struct {
        char letter;
        int changed;
    } fields[] = {
        {VALUE_SERVER, strcmp(account->server, before->server) != 0},
        {VALUE_USER, strcmp(account->user, before->user) != 0},
        {VALUE_PASSWORD, strcmp(account->password, before->password) != 0},
        {VALUE_INTERVAL, account->interval_seconds != before->interval_seconds},
        {VALUE_MAIL_PROGRAM, strcmp(account->mail_program, before->mail_program) != 0},
        {VALUE_SOUND_FILE, strcmp(account->sound_file, before->sound_file) != 0},
        {VALUE_AUTO_HIDE, account->auto_hide != before->auto_hide},
        {VALUE_SECURITY, account->security != before->security},
        {VALUE_PROTOCOL, account->protocol != before->protocol},
        {VALUE_WINDOWS_NOTIFICATION, account->windows_notification != before->windows_notification},
    };
    for (size_t f = 0; f < COUNTOF(fields); f++)
        if (fields[f].changed)
            account->kept_values &= ~KEPT_LETTER(fields[f].letter);
}

// The page's fields into account, which holds the shown account's settings.
static void ReadPageInto(HWND dialog, Account *account)
{
    Account before = *account;
    GetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER, account->server, ACCOUNT_TEXT_LIMIT);
    GetDlgItemTextA(dialog, IDC_ACCOUNT_USER, account->user, ACCOUNT_TEXT_LIMIT);
    GetDlgItemTextA(dialog, IDC_ACCOUNT_PASSWORD, account->password, ACCOUNT_TEXT_LIMIT);
    GetPathField(dialog, IDC_ACCOUNT_PROGRAM, account->mail_program, PROGRAM_SIZE);
    GetPathField(dialog, IDC_ACCOUNT_SOUND, account->sound_file, SOUND_SIZE);
    // Only digits can be typed, so a text cut by this buffer is a number far
    // beyond the longest interval either way.
    char text[MINUTES_TEXT_SIZE];
    GetDlgItemTextA(dialog, IDC_ACCOUNT_INTERVAL, text, sizeof text);
    account->interval_seconds = IntervalFromMinutes(text);
    account->auto_hide = IsDlgButtonChecked(dialog, IDC_ACCOUNT_AUTO_HIDE) == BST_CHECKED;
    account->windows_notification =
        IsDlgButtonChecked(dialog, IDC_ACCOUNT_WINDOWS_NOTIFICATION) == BST_CHECKED;
    account->security = SelectedSecurity(dialog);
    account->protocol = SelectedProtocol(dialog);
    ReleaseChangedValues(account, &before);
    WipeText(&before, sizeof before);
    // The sign-in choice is stored as it is made (OnSignInChosen).
}

static void ReadAccountPage(HWND dialog)
{
    ReadPageInto(dialog, &AccountDialogContextOf(dialog)->accounts[SelectedAccount(dialog)]);
}

// The account as typed goes to the worker in a copy; the dialog's own
// records change only when a renewed sign-in comes back. A result that comes
// after the dialog closed finds no window and is dropped with it.
static void OnTestClicked(HWND dialog)
{
    AccountDialogContext *context = AccountDialogContextOf(dialog);
    int index = SelectedAccount(dialog);
    const Account *account = &context->accounts[index];
    Account typed = *account;
    ReadPageInto(dialog, &typed);
    uint32_t number =
        context->test ? context->test->send(dialog, index, &typed, &context->sign_ins[index]) : 0;
    WipeText(&typed, sizeof typed);
    if (!number) {
        SetDlgItemTextA(dialog, IDC_ACCOUNT_TEST_OUTCOME, TEST_BUSY_TEXT);
        return;
    }
    context->pending_test = number;
    context->pending_test_account = index;
    context->pending_test_sign_in = account->sign_in;
    CopyText(context->pending_test_address, sizeof context->pending_test_address,
             account->signed_in_address);
    EnableWindow(GetDlgItem(dialog, IDC_ACCOUNT_TEST), FALSE);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_TEST_OUTCOME, TEST_RUNNING_TEXT);
}

// A sign-in the test renewed stays with the account it was sent for, as
// long as that account still holds the sign-in the test began with; OK
// stores it, Cancel forgets it.
static void KeepRenewedSignIn(AccountDialogContext *context, const AccountTestOutcome *outcome)
{
    Account *account = &context->accounts[context->pending_test_account];
    if (!outcome->sign_in.token_refreshed || account->sign_in == SIGN_IN_PASSWORD ||
        account->sign_in != context->pending_test_sign_in ||
        strcmp(account->signed_in_address, context->pending_test_address) != 0 || SigningIn())
        return;
    memcpy(account->refresh_token, outcome->refresh_token, sizeof account->refresh_token);
    context->sign_ins[context->pending_test_account] = outcome->sign_in;
}

static void OnTestDone(HWND dialog, uint32_t number)
{
    AccountDialogContext *context = AccountDialogContextOf(dialog);
    const AccountTestOutcome *outcome =
        context->test && number == context->pending_test ? context->test->finished(number) : 0;
    if (!outcome)
        return;
    context->pending_test = 0;
    EnableWindow(GetDlgItem(dialog, IDC_ACCOUNT_TEST), TRUE);
    KeepRenewedSignIn(context, outcome);
    context->test->end(number);
    if (SelectedAccount(dialog) != context->pending_test_account)
        return;
    // A renewal the provider refused leaves the account signed out.
    ShowSignInControls(dialog, context->pending_test_account);
    char text[TEXT_SIZE];
    if (outcome->connected)
        snprintf(text, sizeof text, TEST_CONNECTED_FORMAT, (unsigned)outcome->messages,
                 outcome->messages == 1 ? "" : "s", (unsigned)outcome->new_messages);
    else
        CopyText(text, sizeof text, outcome->error_text);
    SetDlgItemTextA(dialog, IDC_ACCOUNT_TEST_OUTCOME, text);
}

int ChooseFile(HWND owner, const wchar_t *filter, char *path, size_t size)
{
    path[0] = '\0';
    wchar_t chosen[MODULE_PATH_SIZE] = L"";
    OPENFILENAMEW chooser = {};
    chooser.lStructSize = sizeof chooser;
    // Owned by the dialog it serves, so that it stays in front of it and
    // the dialog takes no input while it runs.
    chooser.hwndOwner = owner;
    chooser.lpstrFilter = filter;
    chooser.nFilterIndex = 1;
    chooser.lpstrFile = chosen;
    chooser.nMaxFile = COUNTOF(chosen);
    chooser.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    // When the chooser fails (a path too long for the buffer) the buffer
    // holds the size it wanted, not a path.
    if (GetOpenFileNameW(&chooser)) {
        chosen[COUNTOF(chosen) - 1] = L'\0';
        NarrowText(chosen, wcslen(chosen), CP_UTF8, path, size);
    }
    return path[0] != '\0';
}

// The accounts in memory are the ones the dialog was opened with: every
// ending but OK leaves them so.
static void EndAccountDialog(HWND dialog, INT_PTR result)
{
    EndSignIn();
    EndDialog(dialog, result);
}

static void Confirm(HWND dialog)
{
    ReadAccountPage(dialog);
    SaveEditedAccounts(AccountDialogContextOf(dialog)->accounts);
    // A check in flight was for the old settings.
    settings_version++;
    StartupEntry(1, IsDlgButtonChecked(dialog, IDC_ACCOUNT_STARTUP) == BST_CHECKED);
    EndAccountDialog(dialog, 1);
    // As the settings store holds them now.
    LoadSettings();
    FitRuntimeToSettings();
}

static void OpenPage(const char *address)
{
    ShellExecuteA(main_window, "Open", address, 0, 0, SW_SHOWNORMAL);
}

static void Browse(HWND dialog, const wchar_t *filter, int field)
{
    ShowWindow(dialog, SW_HIDE);
    char path[TEXT_SIZE];
    if (ChooseFile(dialog, filter, path, sizeof path))
        SetPathField(dialog, field, path);
    ShowWindow(dialog, SW_SHOWNORMAL);
}

// The colour the tab control paints its page with, read from its own
// drawing, so that labels on the page match it under any theme.
static void MeasurePageColour(HWND dialog)
{
    AccountDialogContext *context = AccountDialogContextOf(dialog);
    HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
    RECT page;
    GetClientRect(tabs, &page);
    int width = page.right, height = page.bottom;
    SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, (LPARAM)&page);
    HDC screen = GetDC(tabs);
    HDC drawing = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(drawing, bitmap);
    context->page_colour = GetSysColor(COLOR_BTNFACE);
    RECT all = {0, 0, width, height};
    FillRect(drawing, &all, GetSysColorBrush(COLOR_BTNFACE));
    SendMessageA(tabs, WM_PRINTCLIENT, (WPARAM)drawing, PRF_CLIENT | PRF_ERASEBKGND);
    COLORREF found = GetPixel(drawing, page.left + 4, page.bottom - 4);
    if (found != CLR_INVALID)
        context->page_colour = found;
    SelectObject(drawing, old);
    DeleteObject(bitmap);
    DeleteDC(drawing);
    ReleaseDC(tabs, screen);
    context->page_brush = CreateSolidBrush(context->page_colour);
}

// Labels and check boxes lying on the tab page take its colour.
static INT_PTR OnColourStatic(HWND dialog, HDC context, HWND control)
{
    const AccountDialogContext *dialog_context = AccountDialogContextOf(dialog);
    HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
    RECT page, place, common;
    GetClientRect(tabs, &page);
    SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, (LPARAM)&page);
    MapWindowPoints(tabs, 0, (POINT *)&page, 2);
    GetWindowRect(control, &place);
    if (!dialog_context->page_brush || !IntersectRect(&common, &page, &place) ||
        !EqualRect(&common, &place))
        return FALSE;
    SetBkColor(context, dialog_context->page_colour);
    return (INT_PTR)dialog_context->page_brush;
}

// The sign-in list's rows: the font's height and a pixel each side.
static int SignInItemHeight(HWND dialog, HFONT font)
{
    HDC context = GetDC(dialog);
    HGDIOBJ old = SelectObject(context, font);
    TEXTMETRICA metrics;
    GetTextMetricsA(context, &metrics);
    SelectObject(context, old);
    ReleaseDC(dialog, context);
    return metrics.tmHeight + 2;
}

static void MeasureSignInItem(HWND dialog, MEASUREITEMSTRUCT *measure)
{
    // Asked for as the list is made, before it has a font: the dialog's.
    measure->itemHeight = (UINT)SignInItemHeight(dialog, (HFONT)SendMessageA(dialog, WM_GETFONT, 0, 0));
}

// After a change of scale the dialog manager has given the dialog and each
// control the font at the new size; an owner-drawn list measures its rows
// only when it is made, so they are set again.
static void RemeasureSignInItems(HWND dialog)
{
    HFONT font = (HFONT)SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, WM_GETFONT, 0, 0);
    int height = SignInItemHeight(dialog, font);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, CB_SETITEMHEIGHT, (WPARAM)-1, height);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, CB_SETITEMHEIGHT, 0, height);
}

// The list draws a provider without a client id greyed.
static void DrawSignInItem(const DRAWITEMSTRUCT *draw)
{
    // An item number of -1 means that there is no item to draw.
    if (draw->itemID == (UINT)-1)
        return;
    int choice = (int)draw->itemID;
    int listed = choice >= 0 && choice < SIGN_IN_CHOICE_COUNT;
    int available = listed && SignInAvailable(SIGN_IN_CHOICES[choice].sign_in);
    int selected = (draw->itemState & ODS_SELECTED) != 0;
    COLORREF back = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    // Being unavailable outranks being selected, so a greyed provider stays grey on the highlight.
    COLORREF fore = !available ? GetSysColor(COLOR_GRAYTEXT)
                               : GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(draw->hDC, &draw->rcItem, brush);
    DeleteObject(brush);
    // The list holds the choices' own texts, in their order.
    const char *text = listed ? SIGN_IN_CHOICES[choice].text : "";
    SetBkMode(draw->hDC, TRANSPARENT);
    SetTextColor(draw->hDC, fore);
    RECT place = draw->rcItem;
    place.left += 2;
    DrawTextA(draw->hDC, text, -1, &place, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (draw->itemState & ODS_FOCUS)
        DrawFocusRect(draw->hDC, &draw->rcItem);
}

static void OnInitDialog(HWND dialog)
{
    AccountDialogContext *context = AccountDialogContextOf(dialog);
    account_dialog = dialog;
    HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
    for (int index = 0; index < MAX_ACCOUNTS; index++) {
        char label[4] = {(char)('1' + index), '.', '\0'};
        TCITEMA tab = {};
        tab.mask = TCIF_TEXT;
        tab.pszText = label;
        SendMessageA(tabs, TCM_INSERTITEMA, index, (LPARAM)&tab);
    }
    for (int c = 0; c < SIGN_IN_CHOICE_COUNT; c++)
        SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, CB_ADDSTRING, 0,
                            (LPARAM)SIGN_IN_CHOICES[c].text);
    for (int c = 0; c < PROTOCOL_CHOICE_COUNT; c++) {
        char text[CHOICE_TEXT_SIZE] = "";
        LoadStringA(instance, PROTOCOL_CHOICES[c].text, text, sizeof text);
        SendDlgItemMessageA(dialog, IDC_ACCOUNT_PROTOCOL, CB_ADDSTRING, 0, (LPARAM)text);
    }
    // Wide, for the ellipsis whatever the code page.
    SetDlgItemTextW(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON, L"Sign in\u2026");
    SetSignInNote(dialog);
    MeasurePageColour(dialog);
    // An account the settings did not load as complete has never been
    // checked, so no stored plain account depends on it: offer TLS. An
    // encrypted choice already made is kept. Only the dialog's copy
    // changes.
    Account *accounts = context->accounts;
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (!accounts[a].active && accounts[a].security == SECURITY_NONE)
            accounts[a].security = SECURITY_TLS;
    // A page not filled in yet becomes a new account: it tells of new mail
    // through Windows unless the user says otherwise.
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (!accounts[a].server[0] && !accounts[a].user[0])
            accounts[a].windows_notification = 1;
    ShowAccountPage(dialog);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_MARK, STM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)account_bitmaps[0]);
    context->open_file_bitmap = (HBITMAP)LoadImageA(instance, IDB_OPEN_FILE, IMAGE_BITMAP, 0, 0,
                                                    LR_LOADMAP3DCOLORS);
    context->setup_logo_bitmap = (HBITMAP)LoadImageA(instance, IDB_SETUP_LOGO, IMAGE_BITMAP, 0, 0,
                                                     LR_LOADMAP3DCOLORS);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_BROWSE_PROGRAM, BM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)context->open_file_bitmap);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_BROWSE_SOUND, BM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)context->open_file_bitmap);
    SendDlgItemMessageA(dialog, IDC_ACCOUNT_LOGO, STM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)context->setup_logo_bitmap);
    NamePictureControl(GetDlgItem(dialog, IDC_ACCOUNT_LOGO), IDS_LOGO_ITEM_NAME);
    int startup = !settings->installed || StartupEntry(0, 0);
    CheckDlgButton(dialog, IDC_ACCOUNT_STARTUP, startup ? BST_CHECKED : BST_UNCHECKED);
    context->current_account = 0;
}

static INT_PTR OnCommand(HWND dialog, int id, int code)
{
    switch (id) {
    case IDC_ACCOUNT_SIGN_IN:
        if (code == CBN_SELCHANGE)
            OnSignInChosen(dialog);
        return TRUE;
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
    case IDC_ACCOUNT_PROTOCOL:
        if (code == CBN_SELCHANGE)
            OnProtocolChosen(dialog);
        return TRUE;
    case IDC_ACCOUNT_USER:
        if (code == EN_CHANGE)
            ShowSignInControls(dialog, SelectedAccount(dialog));
        return TRUE;
    case IDC_ACCOUNT_SIGN_IN_BUTTON:
        OnSignInClicked(dialog);
        return TRUE;
    case IDC_ACCOUNT_TEST:
        OnTestClicked(dialog);
        return TRUE;
    case IDC_ACCOUNT_FILTERS: {
        const AccountDialogContext *context = AccountDialogContextOf(dialog);
        FilterDialogContext filter = {};
        filter.account = context->current_account;
        filter.user = context->accounts[context->current_account].user;
        filter.beside = dialog;
        ShowWindow(dialog, SW_HIDE);
        DialogBoxParamA(instance, IDD_FILTER, main_window, FilterDlgProc, (LPARAM)&filter);
        ShowWindow(dialog, SW_SHOWNORMAL);
        return TRUE;
    }
    }
    return FALSE;
}

INT_PTR CALLBACK AccountDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        OnInitDialog(dialog);
        return TRUE;
    }
    // The sign-in list is measured as it is made, before WM_INITDIALOG.
    if (message == WM_MEASUREITEM && wparam == IDC_ACCOUNT_SIGN_IN) {
        MeasureSignInItem(dialog, (MEASUREITEMSTRUCT *)lparam);
        return TRUE;
    }
    AccountDialogContext *context = AccountDialogContextOf(dialog);
    if (!context)
        return FALSE;
    switch (message) {
    case WM_NOTIFY: {
        const NMHDR *header = (const NMHDR *)lparam;
        if (header->idFrom != IDC_ACCOUNT_TABS)
            return FALSE;
        if (header->code == TCN_SELCHANGING) {
            ReadAccountPage(dialog);
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, FALSE);  // the change is allowed
        } else if (header->code == TCN_SELCHANGE) {
            ShowAccountPage(dialog);
            // An outcome shown was another account's.
            SetDlgItemTextA(dialog, IDC_ACCOUNT_TEST_OUTCOME, "");
        }
        return TRUE;
    }
    case WM_COMMAND:
        return OnCommand(dialog, LOWORD(wparam), HIWORD(wparam));
    case WM_CTLCOLORSTATIC:
        return OnColourStatic(dialog, (HDC)wparam, (HWND)lparam);
    case WM_DRAWITEM:
        if (wparam != IDC_ACCOUNT_SIGN_IN)
            return FALSE;
        DrawSignInItem((const DRAWITEMSTRUCT *)lparam);
        return TRUE;
    case WM_SIGN_IN_SOCKET:
        // The sign-in ended one way or another; the page shows the outcome.
        if (OnSignInSocket(wparam, lparam) != SIGN_IN_WAITING)
            ShowAccountPage(dialog);
        return TRUE;
    case WM_DPICHANGED:
        // The dialog manager rescales the dialog once this returns.
        PostMessageA(dialog, SCALE_CHANGED_MESSAGE, 0, 0);
        return FALSE;
    case SCALE_CHANGED_MESSAGE:
        RemeasureSignInItems(dialog);
        return TRUE;
    case ACCOUNT_TEST_DONE_MESSAGE:
        OnTestDone(dialog, (uint32_t)wparam);
        return TRUE;
    case WM_SIGN_IN_EXCHANGED:
        if (OnSignInExchanged(wparam) != SIGN_IN_WAITING)
            ShowAccountPage(dialog);
        return TRUE;
    case WM_TIMER:
        if (wparam != SIGN_IN_TIMER_ID)
            return FALSE;
        EndSignIn();
        ShowAccountPage(dialog);
        return TRUE;
    case WM_SYSCOMMAND:
        // Answered here, or the system would turn the close into Cancel.
        if ((wparam & 0xFFF0) == SC_CLOSE) {
            EndAccountDialog(dialog, 1);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        ForgetPictureControlName(GetDlgItem(dialog, IDC_ACCOUNT_LOGO));
        DeleteObject(context->open_file_bitmap);
        DeleteObject(context->setup_logo_bitmap);
        context->open_file_bitmap = context->setup_logo_bitmap = 0;
        // A test still running is ended; its outcome is not awaited.
        if (context->test)
            context->test->end(context->pending_test);
        context->pending_test = 0;
        EndSignIn();
        if (context->page_brush)
            DeleteObject(context->page_brush);
        context->page_brush = 0;
        return FALSE;
    }
    return FALSE;
}
