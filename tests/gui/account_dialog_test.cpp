// The account setup dialog, opened modally as the program opens it and
// driven from a timer inside its own modal loop, by control ids and the
// messages the controls get from real input.
#include <windows.h>
#include <wincrypt.h>
#include <commctrl.h>
#include <shellapi.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "version.h"
#include "config/account_dialog.h"
#include "config/password_store.h"
#include "config/settings.h"
#include "config/startup_entry.h"
#include "gui/gui_driver.h"
#include "gui/mouse_input.h"
#include "res/resource.h"
#include "unit/test_state.h"
#include "win/support/registry_support.h"
#include "win/support/wide_paths.h"

namespace {

// A chooser or the filter dialog: a dialog of this thread other than the
// account dialog.
HWND OtherDialog()
{
    for (HWND window : FindWindows(GetCurrentProcessId(), "#32770", nullptr))
        if (window != account_dialog && window != message_window)
            return window;
    return nullptr;
}

// Global, because a timer procedure gets no pointer of its own. The scripts capture locals of the
// test by reference, so they must not run once those are gone; the tests stop the timer right
// after the click.
std::function<void(HWND)> other_script;

// Runs other_script on the chooser or filter dialog as soon as it is open.
VOID CALLBACK RunOtherScript(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND other = OtherDialog();
    if (!other)
        return;
    // Stopped before the script runs, so a message loop inside the script cannot start it a second
    // time. The timer has no window, so the id given here is the one SetTimer returned.
    KillTimer(0, timer);
    other_script(other);
}

// Types into an edit as the keyboard would, so its own rules (digits only)
// apply.
void Type(HWND dialog, int id, const std::string &text)
{
    HWND edit = GetDlgItem(dialog, id);
    // WM_CHAR adds to the text already there, so the field is emptied first. Typing an empty text
    // therefore just clears the field.
    SetWindowTextA(edit, "");
    // The cast to unsigned char keeps characters above 127 from being sign-extended into a wrong
    // code.
    for (char c : text)
        SendMessageA(edit, WM_CHAR, (WPARAM)(unsigned char)c, 1);
}

// Clicks the middle of the tab with the mouse messages. TCM_SETCURSEL would move the selection
// without notifying the dialog, and the page would not change.
void ClickTab(HWND dialog, int index)
{
    HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
    RECT place;
    // A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(SendMessageA(tabs, TCM_GETITEMRECT, index, (LPARAM)&place));
    LPARAM point = MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2);
    SendMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, point);
    SendMessageA(tabs, WM_LBUTTONUP, 0, point);
}

// Sent, not posted, so it returns only when the dialog has handled the click. If the button opens
// another modal dialog, that is after the other one has closed, which is why those tests need a
// timer.
void Click(HWND dialog, int id)
{
    SendDlgItemMessageA(dialog, id, BM_CLICK, 0, 0);
}

bool Ticked(HWND dialog, int id)
{
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

// By its own style: the dialog itself may not be visible yet.
bool Shown(HWND control)
{
    return (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool WarningShown(HWND dialog)
{
    return Shown(GetDlgItem(dialog, IDC_ACCOUNT_SECURITY_WARNING));
}

// A snapshot of the settings key as text by value name, so two states of the registry can be
// compared as a whole.
std::map<std::string, std::string> StoredSettings()
{
    std::map<std::string, std::string> values;
    for (const std::string &name : EnumeratedNames(SETTINGS_KEY))
        values[name] = ReadUserText(SETTINGS_KEY, name.c_str());
    return values;
}

// Value names are '$', the account's digit from 1 and a letter for the field: A server, B user, C
// password, D interval in seconds, E program, F sound, H security. "$3H" is the security choice of
// accounts[2].
std::string Stored(const char *name)
{
    return ReadUserText(SETTINGS_KEY, name);
}

class AccountDialog : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        DeleteRunValue();
        main_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, 0, 0, instance, 0);
        message_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, 0, 0, instance, 0);
        GetModuleFileNameW(0, program_path, MODULE_PATH_SIZE);
        GetModuleFileNameA(0, own_path, sizeof own_path);
        StartRecordingPages();
    }
    void TearDown() override
    {
        StopRecordingPages();
        DestroyWindow(message_window);
        DestroyWindow(main_window);
        main_window = message_window = 0;
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        DeleteRunValue();
        FreshState::TearDown();
    }

    // The test program's file, which the dialog takes for its own.
    char own_path[MAX_PATH] = "";

    // Stores an account as the settings hold it and loads it back, as the
    // program would have at start.
    void StoreAccount(int index, const char *server, const char *user, uint32_t interval)
    {
        Account *account = &settings->accounts[index];
        CopyText(account->server, sizeof account->server, server);
        CopyText(account->user, sizeof account->user, user);
        account->interval_seconds = interval;
    }
    void StoreAll()
    {
        SaveSettings();
        LoadSettings();
    }
    // As a version before the security choice left the settings.
    void StoreAllWithoutSecurity()
    {
        SaveSettings();
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            char name[4] = {'$', (char)('1' + a), 'H', '\0'};
            EXPECT_EQ(RegDeleteValueA(key, name), ERROR_SUCCESS);
        }
        RegCloseKey(key);
        LoadSettings();
    }

    // Runs the steps inside the dialog's modal loop and returns the dialog's result, so the steps
    // should end by closing it. OK gives 1 and Cancel gives -1, but 1 alone does not prove a save:
    // the title bar also gives 1 and saves nothing.
    INT_PTR Run(std::function<void(HWND)> steps) { return RunAccountDialog(steps, 5000); }
};

TEST_F(AccountDialog, ShowsEachAccountOnItsTab)
{
    struct Row {
        const char *server, *user, *program, *sound;
        uint32_t interval;
        int auto_hide;
        const char *minutes;
    } rows[MAX_ACCOUNTS] = {
        {"pop.one.example", "one", "C:\\mail\\one.exe", "C:\\sounds\\one.wav", 900, 1, "15"},
        {"pop.two.example", "two", "", "", 90, 0, "1"},
        {"127.0.0.3", "three", "three.exe", "", 60, 1, "1"},
        {"", "", "", "C:\\four.wav", 7200, 0, "120"},
        {"pop.five.example", "", "", "", 3599, 1, "59"},
    };
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        StoreAccount(a, rows[a].server, rows[a].user, rows[a].interval);
        CopyText(settings->accounts[a].mail_program, PROGRAM_SIZE, rows[a].program);
        CopyText(settings->accounts[a].sound_file, SOUND_SIZE, rows[a].sound);
        settings->accounts[a].auto_hide = rows[a].auto_hide;
    }
    StoreAll();

    INT_PTR result = Run([&](HWND dialog) {
        char caption[64] = "";
        GetWindowTextA(dialog, caption, sizeof caption);
        EXPECT_STREQ(caption, "Account Property");
        HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
        ASSERT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), MAX_ACCOUNTS);
        EXPECT_EQ(AccountDialogContextOf(dialog)->current_account, 0);
        // Start at the last tab, so every page is reached by a change.
        ClickTab(dialog, MAX_ACCOUNTS - 1);
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            ClickTab(dialog, a);
            SCOPED_TRACE(a + 1);
            char label[8] = "";
            TCITEMA tab = {};
            tab.mask = TCIF_TEXT;
            tab.pszText = label;
            tab.cchTextMax = sizeof label;
            SendMessageA(tabs, TCM_GETITEMA, a, (LPARAM)&tab);
            EXPECT_EQ(std::string(label), std::string(1, (char)('1' + a)) + ".");
            EXPECT_EQ(AccountDialogContextOf(dialog)->current_account, a);
            EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), rows[a].server);
            EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_USER), rows[a].user);
            EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_INTERVAL), rows[a].minutes);
            EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_PROGRAM), rows[a].program);
            EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SOUND), rows[a].sound);
            EXPECT_EQ(Ticked(dialog, IDC_ACCOUNT_AUTO_HIDE), rows[a].auto_hide != 0);
            EXPECT_EQ((HBITMAP)SendDlgItemMessageA(dialog, IDC_ACCOUNT_MARK, STM_GETIMAGE,
                                                   IMAGE_BITMAP, 0),
                      account_bitmaps[a]);
        }
        EXPECT_NE(SendDlgItemMessageA(dialog, IDC_ACCOUNT_BROWSE_PROGRAM, BM_GETIMAGE, IMAGE_BITMAP, 0), 0);
        EXPECT_NE(SendDlgItemMessageA(dialog, IDC_ACCOUNT_LOGO, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
}

TEST_F(AccountDialog, TypedValuesSurviveATabChangeAndCancelSavesNothing)
{
    StoreAccount(0, "pop.before.example", "before", 900);
    StoreAccount(2, "pop.third.example", "third", 600);
    StoreAll();
    std::map<std::string, std::string> before = StoredSettings();

    INT_PTR result = Run([&](HWND dialog) {
        Type(dialog, IDC_ACCOUNT_SERVER, "pop.typed.example");
        Type(dialog, IDC_ACCOUNT_USER, "typed");
        Type(dialog, IDC_ACCOUNT_INTERVAL, "7x");  // the x is refused
        Type(dialog, IDC_ACCOUNT_PROGRAM, "C:\\typed\\mail.exe");
        Click(dialog, IDC_ACCOUNT_AUTO_HIDE);
        ChooseByLetter(dialog, IDC_ACCOUNT_SECURITY, 'S');
        ClickTab(dialog, 2);
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), "pop.third.example");
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "None (port 110)");
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_INTERVAL), "10");
        EXPECT_FALSE(Ticked(dialog, IDC_ACCOUNT_AUTO_HIDE));
        ClickTab(dialog, 0);
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), "pop.typed.example");
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_USER), "typed");
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_INTERVAL), "7");
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_PROGRAM), "C:\\typed\\mail.exe");
        EXPECT_TRUE(Ticked(dialog, IDC_ACCOUNT_AUTO_HIDE));
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "STARTTLS (port 110)");
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(StoredSettings(), before);
    EXPECT_EQ(settings->accounts[0].security, SECURITY_NONE);
    EXPECT_STREQ(settings->accounts[0].server, "pop.before.example");
    EXPECT_EQ(settings->accounts[0].interval_seconds, 900u);
    EXPECT_FALSE(settings->accounts[0].auto_hide);
}

TEST_F(AccountDialog, EachSecurityChoiceIsStoredAndShownAgain)
{
    struct Row {
        bool stored;   // stored before the choice existed, else typed in now
        char chosen;   // the letter typed into the list; 0 leaves it as shown
        const char *first_shown, *letter, *shown;
        int32_t security;
    } rows[MAX_ACCOUNTS] = {
        {true, 'T', "None (port 110)", "T", "TLS (port 995)", SECURITY_TLS},
        {true, 'S', "None (port 110)", "S", "STARTTLS (port 110)", SECURITY_STARTTLS},
        {true, 0, "None (port 110)", "N", "None (port 110)", SECURITY_NONE},
        {false, 'N', "TLS (port 995)", "N", "None (port 110)", SECURITY_NONE},
        {false, 0, "TLS (port 995)", "T", "TLS (port 995)", SECURITY_TLS},
    };
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (rows[a].stored)
            StoreAccount(a, "pop.stored.example", "stored", 900);
    StoreAllWithoutSecurity();
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        ASSERT_EQ(settings->accounts[a].security, SECURITY_NONE);

    INT_PTR result = Run([&](HWND dialog) {
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            SCOPED_TRACE(a + 1);
            ClickTab(dialog, a);
            EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), rows[a].first_shown);
            if (!rows[a].stored) {
                Type(dialog, IDC_ACCOUNT_SERVER, "pop.typed.example");
                Type(dialog, IDC_ACCOUNT_USER, "typed");
            }
            if (rows[a].chosen)
                ChooseByLetter(dialog, IDC_ACCOUNT_SECURITY, rows[a].chosen);
            EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), rows[a].shown);
        }
        Click(dialog, IDC_ACCOUNT_OK);
    });
    EXPECT_EQ(result, 1);
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        SCOPED_TRACE(a + 1);
        char name[4] = {'$', (char)('1' + a), 'H', '\0'};
        EXPECT_EQ(Stored(name), rows[a].letter);
        EXPECT_EQ(settings->accounts[a].security, rows[a].security);
        EXPECT_TRUE(settings->accounts[a].active);
    }

    // Opened again, every page shows what was stored, the warning with None only.
    result = Run([&](HWND dialog) {
        ClickTab(dialog, MAX_ACCOUNTS - 1);
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            SCOPED_TRACE(a + 1);
            ClickTab(dialog, a);
            EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), rows[a].shown);
            EXPECT_EQ(WarningShown(dialog), rows[a].security == SECURITY_NONE);
        }
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
}

TEST_F(AccountDialog, TheListOffersTheThreeChoices)
{
    INT_PTR result = Run([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_ACCOUNT_SECURITY);
        // Counted first, because the loop below would not notice a fourth entry.
        ASSERT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 3);
        const char *texts[] = {"TLS (port 995)", "STARTTLS (port 110)", "None (port 110)"};
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(ListEntryText(list, c), texts[c]);
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
}

TEST_F(AccountDialog, TheWarningIsShownOnlyWhileNoneIsChosen)
{
    INT_PTR result = Run([&](HWND dialog) {
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SECURITY_WARNING), "The password travels unencrypted.");
        struct Step {
            char letter;
            const char *shown;
            // None comes before each encrypted choice, so the warning has to appear and to go away
            // again twice.
            bool warned;
        } steps[] = {
            {'N', "None (port 110)", true}, {'S', "STARTTLS (port 110)", false},
            {'N', "None (port 110)", true}, {'T', "TLS (port 995)", false},
        };
        // With no account stored, the first page starts at TLS and has nothing to warn of.
        EXPECT_FALSE(WarningShown(dialog));
        for (const Step &step : steps) {
            SCOPED_TRACE(step.shown);
            ChooseByLetter(dialog, IDC_ACCOUNT_SECURITY, step.letter);
            EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), step.shown);
            EXPECT_EQ(WarningShown(dialog), step.warned);
        }
        // Another page brings its own choice and warning.
        ChooseByLetter(dialog, IDC_ACCOUNT_SECURITY, 'N');
        // The second page is still at its TLS start, so the warning must go, and it must come back
        // with the first page's None.
        ClickTab(dialog, 1);
        EXPECT_FALSE(WarningShown(dialog));
        ClickTab(dialog, 0);
        EXPECT_TRUE(WarningShown(dialog));
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
}

// The protocol is chosen with real input beside the security choice, whose
// texts then name the protocol's ports with the choice made kept; each page
// keeps its own protocol, OK stores it as "$nM", and accounts stored before
// the choice existed are POP3.
TEST_F(AccountDialog, TheProtocolIsChosenStoredAndNamesItsPorts)
{
    StoreAccount(0, "mail.stored.example", "stored", 900);
    StoreAccount(1, "mail.second.example", "second", 900);
    settings->accounts[1].security = SECURITY_STARTTLS;
    StoreAll();
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "$1M"), ERROR_SUCCESS);  // as an older version left it
    RegCloseKey(key);
    LoadSettings();
    ASSERT_EQ(settings->accounts[0].protocol, PROTOCOL_POP3);

    const char *pop3[] = {"TLS (port 995)", "STARTTLS (port 110)", "None (port 110)"};
    const char *imap[] = {"TLS (port 993)", "STARTTLS (port 143)", "None (port 143)"};
    auto offered = [](HWND dialog) {
        std::vector<std::string> texts;
        HWND list = GetDlgItem(dialog, IDC_ACCOUNT_SECURITY);
        for (LRESULT c = 0; c < SendMessageA(list, CB_GETCOUNT, 0, 0); c++)
            texts.push_back(ListEntryText(list, c));
        return texts;
    };
    // The server field's label, checked to fit its control in the
    // dialog's font, as every label of the dialog does.
    auto server_label = [](HWND dialog) {
        HWND label = GetDlgItem(dialog, IDC_ACCOUNT_SERVER_LABEL);
        char text[64] = "";
        GetWindowTextA(label, text, sizeof text);
        RECT room, needed;
        GetClientRect(label, &room);
        needed = room;
        HDC dc = GetDC(label);
        HGDIOBJ old_font = SelectObject(dc, (HFONT)SendMessageA(label, WM_GETFONT, 0, 0));
        DrawTextA(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK);
        SelectObject(dc, old_font);
        ReleaseDC(label, dc);
        EXPECT_LE(needed.right - needed.left, room.right - room.left) << text;
        EXPECT_LE(needed.bottom - needed.top, room.bottom - room.top) << text;
        // The label names the field that follows it, for Alt+S and screen readers.
        EXPECT_EQ(GetWindow(label, GW_HWNDNEXT), GetDlgItem(dialog, IDC_ACCOUNT_SERVER));
        return std::string(text);
    };
    INT_PTR result = RunAccountDialog([&](HWND dialog) {
        HWND protocol = GetDlgItem(dialog, IDC_ACCOUNT_PROTOCOL);
        ASSERT_EQ(SendMessageA(protocol, CB_GETCOUNT, 0, 0), 2);
        EXPECT_EQ(ListEntryText(protocol, 0), "POP3");
        EXPECT_EQ(ListEntryText(protocol, 1), "IMAP");
        HWND label = GetWindow(protocol, GW_HWNDPREV);
        char label_text[64] = "";
        GetWindowTextA(label, label_text, sizeof label_text);
        EXPECT_STREQ(label_text, "P&rotocol:");
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_PROTOCOL), "POP3");
        EXPECT_EQ(offered(dialog), std::vector<std::string>(pop3, pop3 + 3));
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "None (port 110)");
        EXPECT_EQ(server_label(dialog), "POP3 &Server:");

        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_PROTOCOL, 'I'))
            << ChosenText(dialog, IDC_ACCOUNT_PROTOCOL);
        EXPECT_EQ(server_label(dialog), "IMAP &Server:");
        EXPECT_EQ(offered(dialog), std::vector<std::string>(imap, imap + 3));
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "None (port 143)");
        EXPECT_TRUE(WarningShown(dialog));
        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_SECURITY, 'T'));
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "TLS (port 993)");
        EXPECT_FALSE(WarningShown(dialog));

        // The second page keeps POP3 and its own choice.
        ASSERT_TRUE(ClickAccountTab(dialog, 1));
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_PROTOCOL), "POP3");
        EXPECT_EQ(server_label(dialog), "POP3 &Server:");
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "STARTTLS (port 110)");
        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_PROTOCOL, 'I'));
        EXPECT_EQ(server_label(dialog), "IMAP &Server:");
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "STARTTLS (port 143)");
        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_PROTOCOL, 'P'));
        EXPECT_EQ(server_label(dialog), "POP3 &Server:");
        EXPECT_EQ(offered(dialog), std::vector<std::string>(pop3, pop3 + 3));
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "STARTTLS (port 110)");

        ASSERT_TRUE(ClickAccountTab(dialog, 0));
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_PROTOCOL), "IMAP");
        EXPECT_EQ(server_label(dialog), "IMAP &Server:");
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "TLS (port 993)");
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_OK));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 30000);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Stored("$1M"), "I");
    EXPECT_EQ(Stored("$1H"), "T");
    EXPECT_EQ(Stored("$2M"), "P");
    EXPECT_EQ(Stored("$2H"), "S");
    EXPECT_EQ(Stored("$3M"), "P");
    EXPECT_EQ(settings->accounts[0].protocol, PROTOCOL_IMAP);
    EXPECT_EQ(settings->accounts[1].protocol, PROTOCOL_POP3);

    // Opened again, the page shows what was stored.
    result = Run([&](HWND dialog) {
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_PROTOCOL), "IMAP");
        EXPECT_EQ(server_label(dialog), "IMAP &Server:");
        EXPECT_EQ(offered(dialog), std::vector<std::string>(imap, imap + 3));
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "TLS (port 993)");
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
}

// Accounts filled in before the dialog but never loaded as complete (the
// first run's import) start at TLS; an encrypted choice already stored for an
// incomplete account is kept.
TEST_F(AccountDialog, AnAccountNotYetCompleteStartsAtTls)
{
    StoreAccount(0, "pop.one.example", "", 900);
    settings->accounts[0].security = SECURITY_STARTTLS;
    StoreAccount(1, "pop.two.example", "", 900);
    StoreAll();
    StoreAccount(2, "pop.imported.example", "imported", 900);  // in memory only
    INT_PTR result = Run([&](HWND dialog) {
        const char *shown[] = {"STARTTLS (port 110)", "TLS (port 995)", "TLS (port 995)",
                               "TLS (port 995)", "TLS (port 995)"};
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            SCOPED_TRACE(a + 1);
            ClickTab(dialog, a);
            EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), shown[a]);
            EXPECT_FALSE(WarningShown(dialog));
        }
        Click(dialog, IDC_ACCOUNT_OK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Stored("$1H"), "S");
    EXPECT_EQ(Stored("$2H"), "T");
    EXPECT_EQ(Stored("$3H"), "T");
}

// The security and sign-in controls lie on the tab page of the account they
// belong to, over no other control, as placed at run time (the logo takes
// its bitmap's size).
TEST_F(AccountDialog, TheSecurityControlsOverlapNothing)
{
    INT_PTR result = Run([&](HWND dialog) {
        ChooseByLetter(dialog, IDC_ACCOUNT_SECURITY, 'N');  // the warning is shown
        HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
        RECT page;
        GetClientRect(tabs, &page);
        SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, (LPARAM)&page);
        MapWindowPoints(tabs, dialog, (POINT *)&page, 2);
        struct Placed {
            HWND window;
            int id;
            RECT place;
        };
        std::vector<Placed> controls;
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!Shown(child))
                continue;
            RECT place;
            GetWindowRect(child, &place);
            MapWindowPoints(0, dialog, (POINT *)&place, 2);
            controls.push_back({child, GetDlgCtrlID(child), place});
        }
        HWND label = GetWindow(GetDlgItem(dialog, IDC_ACCOUNT_SECURITY), GW_HWNDPREV);
        char label_text[64] = "";
        GetWindowTextA(label, label_text, sizeof label_text);
        EXPECT_STREQ(label_text, "Co&nnection security:");
        HWND sign_in_label = GetWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN), GW_HWNDPREV);
        GetWindowTextA(sign_in_label, label_text, sizeof label_text);
        EXPECT_STREQ(label_text, "Sign &in with:");
        // This build has no client ids, so the note is shown too.
        HWND added[] = {label, GetDlgItem(dialog, IDC_ACCOUNT_SECURITY),
                        GetDlgItem(dialog, IDC_ACCOUNT_SECURITY_WARNING), sign_in_label,
                        GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN),
                        GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_NOTE),
                        GetDlgItem(dialog, IDC_ACCOUNT_WINDOWS_NOTIFICATION),
                        GetDlgItem(dialog, IDC_ACCOUNT_PROTOCOL),
                        GetWindow(GetDlgItem(dialog, IDC_ACCOUNT_PROTOCOL), GW_HWNDPREV)};
        int found = 0;
        for (const Placed &mine : controls) {
            bool is_added = false;
            for (HWND window : added)
                is_added |= window == mine.window;
            if (!is_added)
                continue;
            found++;
            SCOPED_TRACE(mine.id);
            RECT inside;
            EXPECT_TRUE(IntersectRect(&inside, &mine.place, &page) && EqualRect(&inside, &mine.place))
                << "not on the page";
            for (const Placed &other : controls) {
                if (other.window == mine.window || other.window == tabs)
                    continue;
                RECT common;
                EXPECT_FALSE(IntersectRect(&common, &mine.place, &other.place))
                    << "overlaps control " << other.id;
            }
        }
        EXPECT_EQ(found, 9);
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
}

// Accounts stored before the option had none and stay without a Windows
// notification until it is ticked; a page filled in anew starts with it.
TEST_F(AccountDialog, TheWindowsNotificationIsOffForStoredAccountsAndOnForNewOnes)
{
    StoreAccount(0, "pop.one.example", "ann", 900);
    StoreAccount(1, "pop.two.example", "bob", 900);
    StoreAccount(2, "pop.three.example", "cy", 900);
    settings->accounts[2].windows_notification = 1;
    SaveSettings();
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    for (const char *name : {"$1L", "$2L", "$4L", "$5L"})
        EXPECT_EQ(RegDeleteValueA(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
    LoadSettings();
    ASSERT_FALSE(settings->accounts[0].windows_notification);
    ASSERT_TRUE(settings->accounts[2].windows_notification);

    INT_PTR result = Run([&](HWND dialog) {
        const bool shown[] = {false, false, true, true, true};
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            SCOPED_TRACE(a + 1);
            ClickTab(dialog, a);
            EXPECT_EQ(Ticked(dialog, IDC_ACCOUNT_WINDOWS_NOTIFICATION), shown[a]);
        }
        // A person ticks it on the first page and takes it off the fourth.
        ClickTab(dialog, 0);
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_WINDOWS_NOTIFICATION));
        EXPECT_TRUE(PumpUntil([&] { return Ticked(dialog, IDC_ACCOUNT_WINDOWS_NOTIFICATION); }, 5000));
        ClickTab(dialog, 3);
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_WINDOWS_NOTIFICATION));
        EXPECT_TRUE(PumpUntil([&] { return !Ticked(dialog, IDC_ACCOUNT_WINDOWS_NOTIFICATION); }, 5000));
        Click(dialog, IDC_ACCOUNT_OK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Stored("$1L"), "Y");
    EXPECT_EQ(Stored("$2L"), "N");
    EXPECT_EQ(Stored("$3L"), "Y");
    EXPECT_EQ(Stored("$4L"), "N");
    EXPECT_EQ(Stored("$5L"), "Y");
    EXPECT_TRUE(settings->accounts[0].windows_notification);
    EXPECT_FALSE(settings->accounts[1].windows_notification);
}

TEST_F(AccountDialog, IntervalsAreStoredInWholeMinutes)
{
    struct Row {
        const char *typed;
        const char *stored;
    } rows[MAX_ACCOUNTS] = {
        {"", "60"}, {"0", "60"}, {"1", "60"}, {"15", "900"},
        // Beyond what the settings read back: held there instead of wrapping.
        {"99999999999", "2147483640"},
    };
    INT_PTR result = Run([&](HWND dialog) {
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            ClickTab(dialog, a);
            Type(dialog, IDC_ACCOUNT_SERVER, "pop.example");
            Type(dialog, IDC_ACCOUNT_USER, "user");
            Type(dialog, IDC_ACCOUNT_INTERVAL, rows[a].typed);
        }
        Click(dialog, IDC_ACCOUNT_OK);
    });
    EXPECT_EQ(result, 1);
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        char name[4] = {'$', (char)('1' + a), 'D', '\0'};
        EXPECT_EQ(Stored(name), rows[a].stored) << "typed \"" << rows[a].typed << "\"";
        EXPECT_TRUE(settings->accounts[a].active);
    }
}

TEST_F(AccountDialog, AnIntervalIsRewrittenOnlyWhenItsPageWasShown)
{
    StoreAccount(0, "pop.one.example", "one", 90);
    StoreAccount(1, "pop.two.example", "two", 90);
    StoreAll();
    INT_PTR result = Run([&](HWND dialog) {
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_INTERVAL), "1");
        Click(dialog, IDC_ACCOUNT_OK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Stored("$1D"), "60");
    EXPECT_EQ(Stored("$2D"), "90");
    EXPECT_EQ(settings->accounts[1].interval_seconds, 90u);
}

// The OK loads the settings again; each account's count since its last
// check goes on from where it was, but not past the interval just typed:
// the reload puts no check off and makes none overdue.
TEST_F(AccountDialog, OkKeepsEachCountWithinItsNewInterval)
{
    StoreAccount(0, "pop.one.example", "one", 900);
    StoreAccount(1, "pop.two.example", "two", 900);
    StoreAll();
    tray_model->account_runtime[0].elapsed_seconds = 300;
    tray_model->account_runtime[1].elapsed_seconds = 600;
    tray_model->account_runtime[1].has_new_mail = 1;
    INT_PTR result = RunAccountDialog([&](HWND dialog) {
        ASSERT_TRUE(ClickAccountTab(dialog, 1));
        HWND minutes = GetDlgItem(dialog, IDC_ACCOUNT_INTERVAL);
        ASSERT_EQ(ControlText(dialog, IDC_ACCOUNT_INTERVAL), "15");
        Pump(GetDoubleClickTime() + 100);
        ClickWindow(minutes);
        ASSERT_TRUE(PumpUntil([&] { return GetFocus() == minutes; }, 10000));
        TypeKey(VK_END);
        TypeKey(VK_BACK);
        TypeKey(VK_BACK);
        TypeKey('2');
        ASSERT_TRUE(PumpUntil([&] { return ControlText(dialog, IDC_ACCOUNT_INTERVAL) == "2"; }, 10000))
            << ControlText(dialog, IDC_ACCOUNT_INTERVAL);
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_OK));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 30000);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Stored("$2D"), "120");
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 300u);
    EXPECT_EQ(tray_model->account_runtime[1].elapsed_seconds, 120u);
    EXPECT_EQ(tray_model->account_runtime[1].has_new_mail, 0);
}

TEST_F(AccountDialog, LongTextsAreCut)
{
    const std::string long_text(100, 'q');
    const std::string password = "Pw-" + std::string(42, 'k');
    INT_PTR result = Run([&](HWND dialog) {
        Type(dialog, IDC_ACCOUNT_SERVER, "pop." + long_text.substr(0, 41));  // 45 characters
        Type(dialog, IDC_ACCOUNT_USER, long_text.substr(0, 45));
        Type(dialog, IDC_ACCOUNT_PASSWORD, password);
        Type(dialog, IDC_ACCOUNT_PROGRAM, long_text);
        Type(dialog, IDC_ACCOUNT_SOUND, long_text);
        Click(dialog, IDC_ACCOUNT_OK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Stored("$1A"), ("pop." + long_text).substr(0, 39));
    EXPECT_EQ(Stored("$1B"), long_text.substr(0, 39));
    EXPECT_EQ(Stored("$1E"), long_text.substr(0, 79));
    EXPECT_EQ(Stored("$1F"), long_text.substr(0, 79));
    EXPECT_TRUE(strcmp(settings->accounts[0].password, password.substr(0, 39).c_str()) == 0)
        << "the reloaded password is not the typed one cut to 39 characters";
}

// Every child window and the title, but the password field, by its text.
bool PasswordShownElsewhere(HWND dialog, const std::string &password)
{
    // EnumChildWindows passes one LPARAM to its callback, so the password and the result travel
    // together by pointer. The password must not be empty, because strstr finds an empty text in
    // any string.
    struct Search {
        const std::string *password;
        bool found;
        static BOOL CALLBACK Each(HWND window, LPARAM search)
        {
            Search *s = (Search *)search;
            // Returning TRUE goes on to the next window. The password field itself is passed over,
            // as GetWindowText within the same process would read its real contents.
            if (GetDlgCtrlID(window) == IDC_ACCOUNT_PASSWORD)
                return TRUE;
            char text[512] = "";
            GetWindowTextA(window, text, sizeof text);
            if (strstr(text, s->password->c_str()))
                s->found = true;
            return TRUE;
        }
    } search = {&password, false};
    // The enumeration visits the children only, so the dialog's own title is searched separately.
    char caption[512] = "";
    GetWindowTextA(dialog, caption, sizeof caption);
    if (strstr(caption, password.c_str()))
        return true;
    EnumChildWindows(dialog, Search::Each, (LPARAM)&search);
    return search.found;
}

TEST_F(AccountDialog, ThePasswordIsMaskedAndShownNowhereElse)
{
    const std::string stored = "Stored-Pw-4711";
    const std::string typed = "Typed-Pw-0815";
    StoreAccount(0, "pop.one.example", "one", 900);
    CopyText(settings->accounts[0].password, PASSWORD_SIZE, stored.c_str());
    StoreAll();
    INT_PTR result = Run([&](HWND dialog) {
        HWND field = GetDlgItem(dialog, IDC_ACCOUNT_PASSWORD);
        EXPECT_TRUE(GetWindowLongA(field, GWL_STYLE) & ES_PASSWORD);
        EXPECT_NE(SendMessageA(field, EM_GETPASSWORDCHAR, 0, 0), 0);
        EXPECT_TRUE(ControlText(dialog, IDC_ACCOUNT_PASSWORD) == stored) << "the field lacks the password";
        EXPECT_FALSE(PasswordShownElsewhere(dialog, stored));
        ClickTab(dialog, 1);
        Type(dialog, IDC_ACCOUNT_PASSWORD, typed);
        ClickTab(dialog, 0);
        ClickTab(dialog, 1);
        EXPECT_TRUE(ControlText(dialog, IDC_ACCOUNT_PASSWORD) == typed) << "the typed password was lost";
        EXPECT_FALSE(PasswordShownElsewhere(dialog, typed));
        EXPECT_FALSE(PasswordShownElsewhere(dialog, stored));
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
}

// A password protected for another machine or user: the system will not
// open it here.
std::string ForeignPassword()
{
    const char secret[] = "elsewhere";
    const char other[] = "another machine";
    // The sizes leave out the terminating zero, so 9 bytes are protected.
    DATA_BLOB clear = {sizeof secret - 1, (BYTE *)secret};
    // Data protected with extra entropy opens only when the same entropy is given again. That
    // makes the blob unreadable to the program, although the same user on the same machine
    // protected it.
    DATA_BLOB entropy = {sizeof other - 1, (BYTE *)other};
    DATA_BLOB blob = {0, 0};
    // The flag forbids any prompt, which would stall an unattended run.
    EXPECT_TRUE(CryptProtectData(&clear, L"", &entropy, 0, 0, CRYPTPROTECT_UI_FORBIDDEN, &blob));
    std::string text = PROTECTED_PREFIX;
    // Builds the stored form: the prefix and then two lower-case hex digits for each byte, so a
    // byte of 10 becomes "0a".
    for (DWORD i = 0; i < blob.cbData; i++) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", blob.pbData[i]);
        text += pair;
    }
    // CryptProtectData allocates the output with LocalAlloc and leaves it to the caller to free.
    LocalFree(blob.pbData);
    return text;
}

TEST_F(AccountDialog, APasswordThatCouldNotBeOpenedStaysUntilANewOneIsTyped)
{
    StoreAccount(0, "pop.one.example", "one", 900);
    StoreAccount(1, "pop.two.example", "two", 900);
    SaveSettings();
    const std::string foreign = ForeignPassword();
    WriteUserText(SETTINGS_KEY, "$1C", foreign);
    LoadSettings();
    ASSERT_EQ(settings->accounts[0].kept_values, KEPT_LETTER('C'));

    // Looked at, other pages changed: the stored text stays.
    EXPECT_EQ(Run([&](HWND dialog) {
                  EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_PASSWORD), "");
                  ClickTab(dialog, 1);
                  Type(dialog, IDC_ACCOUNT_PASSWORD, "pw-two");
                  ClickTab(dialog, 0);
                  Click(dialog, IDC_ACCOUNT_OK);
              }),
              1);
    EXPECT_TRUE(Stored("$1C") == foreign) << "the stored password was overwritten";
    EXPECT_EQ(settings->accounts[0].kept_values, KEPT_LETTER('C'));
    EXPECT_STREQ(settings->accounts[1].password, "pw-two");

    // A typed password takes its place, protected anew.
    EXPECT_EQ(Run([&](HWND dialog) {
                  Type(dialog, IDC_ACCOUNT_PASSWORD, "New-Pw-1");
                  Click(dialog, IDC_ACCOUNT_OK);
              }),
              1);
    EXPECT_NE(Stored("$1C"), foreign);
    EXPECT_EQ(Stored("$1C").compare(0, strlen(PROTECTED_PREFIX), PROTECTED_PREFIX), 0);
    EXPECT_EQ(settings->accounts[0].kept_values, 0u);
    EXPECT_TRUE(strcmp(settings->accounts[0].password, "New-Pw-1") == 0) << "the new password did not load";
}

TEST_F(AccountDialog, PathsOutsideTheCodePageAreStoredAsTyped)
{
    // Polish and Greek letters, none of them in code page 1252.
    const std::wstring program = L"C:\\\u0141\u00f3d\u017a\\\u03a0\u03bf\u03c3\u03c4\\mail.exe";
    const std::wstring sound = L"C:\\D\u017awi\u0119ki\\\u03ae\u03c7\u03bf\u03c2.wav";
    EXPECT_EQ(Run([&](HWND dialog) {
                  // Type sends narrow characters, which would lose these letters, so the fields
                  // are filled with wide messages here.
                  for (auto field : {std::make_pair(IDC_ACCOUNT_PROGRAM, &program),
                                     std::make_pair(IDC_ACCOUNT_SOUND, &sound)}) {
                      HWND edit = GetDlgItem(dialog, field.first);
                      SetWindowTextW(edit, L"");
                      for (wchar_t c : *field.second)
                          SendMessageW(edit, WM_CHAR, (WPARAM)c, 1);
                  }
                  Click(dialog, IDC_ACCOUNT_OK);
              }),
              1);
    EXPECT_TRUE(ReadUserWide(SETTINGS_KEY, "$1E") == program) << "the program path lost letters";
    EXPECT_TRUE(ReadUserWide(SETTINGS_KEY, "$1F") == sound) << "the sound path lost letters";
    // A second run, since the reloaded path has to reach the field whole too.
    EXPECT_EQ(Run([&](HWND dialog) {
                  wchar_t shown[128] = L"";
                  GetDlgItemTextW(dialog, IDC_ACCOUNT_PROGRAM, shown, 128);
                  EXPECT_TRUE(program == shown);
                  Click(dialog, IDC_ACCOUNT_CANCEL);
              }),
              -1);
}

TEST_F(AccountDialog, TheStartupBoxShowsTheRunEntry)
{
    std::string quoted = std::string("\"") + own_path + "\"";
    struct Row {
        int installed;
        const char *entry;  // 0: no value
        bool ticked;
    } rows[] = {
        {0, 0, true}, {0, "C:\\elsewhere\\quorvel.exe", true},
        {1, 0, false}, {1, "", false}, {1, "C:\\elsewhere\\quorvel.exe", false},
        {1, quoted.c_str(), true}, {1, own_path, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("installed ") + (row.installed ? "1" : "0") + ", entry " +
                     (row.entry ? row.entry : "none"));
        DeleteRunValue();
        if (row.entry)
            WriteUserText(RUN_KEY, RUN_VALUE, row.entry);
        settings->installed = row.installed;
        bool ticked = !row.ticked;
        Run([&](HWND dialog) {
            ticked = Ticked(dialog, IDC_ACCOUNT_STARTUP);
            Click(dialog, IDC_ACCOUNT_CANCEL);
        });
        EXPECT_EQ(ticked, row.ticked);
    }
}

TEST_F(AccountDialog, OkMakesTheRunEntryAgreeWithTheStartupBox)
{
    std::string quoted = std::string("\"") + own_path + "\"";
    bool found = false;
    settings->installed = 0;  // the first run ticks the box
    EXPECT_EQ(Run([&](HWND dialog) { Click(dialog, IDC_ACCOUNT_OK); }), 1);
    EXPECT_EQ(RunValue(&found), quoted);
    EXPECT_TRUE(found);
    EXPECT_TRUE(settings->installed);  // the save wrote the marker and the reload found it

    EXPECT_EQ(Run([&](HWND dialog) {
                  EXPECT_TRUE(Ticked(dialog, IDC_ACCOUNT_STARTUP));
                  Click(dialog, IDC_ACCOUNT_STARTUP);
                  Click(dialog, IDC_ACCOUNT_OK);
              }),
              1);
    // Turned off, the entry is gone, not left empty.
    EXPECT_EQ(RunValue(&found), "");
    EXPECT_FALSE(found);
}

// The dialog edits a copy of the accounts: every ending but OK leaves the
// accounts in memory as they were, with what only memory holds (a sign-in's
// access token); OK stores the copy and loads the accounts as stored.
TEST_F(AccountDialog, OnlyOkChangesTheAccountsInMemory)
{
    StoreAccount(0, "pop.stored.example", "stored", 900);
    StoreAll();
    for (int ending : {IDC_ACCOUNT_CANCEL, IDC_ACCOUNT_OK}) {
        bool ok = ending == IDC_ACCOUNT_OK;
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        SignInState *sign_in = &tray_model->account_runtime[0].sign_in;
        CopyText(sign_in->access_token, sizeof sign_in->access_token, "at-in-memory");
        INT_PTR result = Run([&](HWND dialog) {
            Type(dialog, IDC_ACCOUNT_SERVER, "pop.typed.example");
            // Leaving the page takes its fields into the dialog's copy.
            ClickTab(dialog, 1);
            ClickTab(dialog, 0);
            EXPECT_STREQ(AccountDialogContextOf(dialog)->accounts[0].server, "pop.typed.example");
            EXPECT_STREQ(settings->accounts[0].server, "pop.stored.example");
            ClickWindow(GetDlgItem(dialog, ending));
            EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
        });
        EXPECT_EQ(result, ok ? 1 : -1);
        EXPECT_STREQ(settings->accounts[0].server, ok ? "pop.typed.example" : "pop.stored.example");
        EXPECT_EQ(Stored("$1A"), ok ? "pop.typed.example" : "pop.stored.example");
        EXPECT_STREQ(sign_in->access_token, ok ? "" : "at-in-memory");
    }
}

TEST_F(AccountDialog, EveryEndingReloadsTheSettings)
{
    enum Ending { OK_BUTTON, ENTER, HELP, LOGO, TITLE_BAR, CANCEL_BUTTON, ESCAPE };
    struct Row {
        const char *what;
        Ending ending;
        INT_PTR result;
        bool saved;
        const char *page;
    } rows[] = {
        {"OK", OK_BUTTON, 1, true, 0},
        {"Enter", ENTER, 1, true, 0},
        {"Help", HELP, 1, true, SITE_ADDRESS "/products/quorvel/help/?version=" QUORVEL_VERSION_IN_ADDRESS},
        {"logo", LOGO, 1, true, SITE_ADDRESS "/products/"},
        {"title bar", TITLE_BAR, 1, false, 0},
        {"Cancel", CANCEL_BUTTON, -1, false, 0},
        {"Esc", ESCAPE, -1, false, 0},
    };
    // Asked to open a page with no folder of its own, the shell starts the
    // browser in this process's folder.
    char own_folder[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof own_folder, own_folder);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        StoreAccount(0, "pop.stored.example", "stored", 900);
        StoreAll();
        INT_PTR result = Run([&](HWND dialog) {
            Type(dialog, IDC_ACCOUNT_SERVER, "pop.typed.example");
            HWND field = GetDlgItem(dialog, IDC_ACCOUNT_SERVER);
            SetFocus(field);
            switch (row.ending) {
            case OK_BUTTON: Click(dialog, IDC_ACCOUNT_OK); break;
            case ENTER: PostMessageA(field, WM_KEYDOWN, VK_RETURN, 1); break;
            case HELP: Click(dialog, IDC_ACCOUNT_HELP); break;
            case LOGO:
                SendDlgItemMessageA(dialog, IDC_ACCOUNT_LOGO, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
                SendDlgItemMessageA(dialog, IDC_ACCOUNT_LOGO, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
                break;
            case TITLE_BAR: PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); break;
            case CANCEL_BUTTON: Click(dialog, IDC_ACCOUNT_CANCEL); break;
            case ESCAPE: PostMessageA(field, WM_KEYDOWN, VK_ESCAPE, 1); break;
            }
        });
        EXPECT_EQ(result, row.result);
        const char *expected = row.saved ? "pop.typed.example" : "pop.stored.example";
        EXPECT_EQ(Stored("$1A"), expected);
        EXPECT_STREQ(settings->accounts[0].server, expected);
        // Only the shell's open verb reaches the recording browser.
        std::vector<OpenedPage> pages = OpenedPagesSoFar();
        if (row.page) {
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0].address, row.page);
            EXPECT_EQ(pages[0].other_arguments, 0);
            EXPECT_EQ(pages[0].folder, own_folder);
            EXPECT_EQ(pages[0].show, SW_SHOWNORMAL);
        } else {
            EXPECT_TRUE(pages.empty());
        }
    }
}

TEST_F(AccountDialog, TheBrowseButtonsFillTheirFieldOrLeaveIt)
{
    struct Row {
        int button, field;
        const char *first_filter;
        bool choose;
    } rows[] = {
        {IDC_ACCOUNT_BROWSE_PROGRAM, IDC_ACCOUNT_PROGRAM, "Program (*.exe)", false},
        {IDC_ACCOUNT_BROWSE_SOUND, IDC_ACCOUNT_SOUND, "Waveform-Audio Files (*.wav)", false},
        {IDC_ACCOUNT_BROWSE_PROGRAM, IDC_ACCOUNT_PROGRAM, "Program (*.exe)", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.button) + (row.choose ? " chosen" : " cancelled"));
        bool seen = false, hidden = false;
        HWND owner = 0, account_dialog = 0;
        std::string filter;
        INT_PTR result = Run([&](HWND dialog) {
            account_dialog = dialog;
            SetDlgItemTextA(dialog, row.field, "C:\\before\\file.any");
            other_script = [&](HWND chooser) {
                seen = true;
                hidden = !IsWindowVisible(dialog);
                owner = GetWindow(chooser, GW_OWNER);
                filter = ListEntryText(GetDlgItem(chooser, cmb1), 0);
                if (row.choose) {
                    SetDlgItemTextA(chooser, cmb13, own_path);
                    PostMessageA(chooser, WM_COMMAND, IDOK, 0);
                } else {
                    PostMessageA(chooser, WM_COMMAND, IDCANCEL, 0);
                }
            };
            UINT_PTR watch = SetTimer(0, 0, 20, RunOtherScript);
            Click(dialog, row.button);
            KillTimer(0, watch);
            EXPECT_TRUE(IsWindowVisible(dialog));
            EXPECT_EQ(ControlText(dialog, row.field), row.choose ? own_path : "C:\\before\\file.any");
            Click(dialog, IDC_ACCOUNT_CANCEL);
        });
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(hidden);
        EXPECT_EQ(owner, account_dialog) << "the chooser is not owned by the dialog it serves";
        EXPECT_EQ(filter, row.first_filter);
    }
}

TEST_F(AccountDialog, TheChooserGivesAPathOutsideTheCodePageWhole)
{
    std::wstring folder = MakeForeignTempFolder();
    ASSERT_FALSE(folder.empty());
    std::wstring file = folder + L"\\ring.wav";
    // The file is created first, so the chosen path names something that exists.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    // Filled inside the steps and compared after them, once the dialog is gone.
    std::wstring shown;
    EXPECT_EQ(Run([&](HWND dialog) {
                  other_script = [&](HWND chooser) {
                      // Set through the wide call, since the narrow one would already lose the
                      // letters on the way in.
                      SetDlgItemTextW(chooser, cmb13, file.c_str());
                      PostMessageA(chooser, WM_COMMAND, IDOK, 0);
                  };
                  UINT_PTR watch = SetTimer(0, 0, 20, RunOtherScript);
                  Click(dialog, IDC_ACCOUNT_BROWSE_SOUND);
                  KillTimer(0, watch);
                  wchar_t text[128] = L"";
                  GetDlgItemTextW(dialog, IDC_ACCOUNT_SOUND, text, 128);
                  shown = text;
                  Click(dialog, IDC_ACCOUNT_OK);
              }),
              1);
    EXPECT_TRUE(shown == file) << "the chosen path lost letters";
    EXPECT_TRUE(ReadUserWide(SETTINGS_KEY, "$1F") == file);
    // The file goes first, because RemoveDirectory takes only an empty folder.
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(AccountDialog, TheFilterDialogRunsForTheShownAccountWhileTheDialogIsHidden)
{
    bool seen = false, hidden = false;
    int account = -1;
    HWND owner = 0;
    INT_PTR result = Run([&](HWND dialog) {
        ClickTab(dialog, 2);
        other_script = [&](HWND filter) {
            seen = true;
            hidden = !IsWindowVisible(dialog);
            account = AccountDialogContextOf(dialog)->current_account;
            owner = GetWindow(filter, GW_OWNER);
            PostMessageA(filter, WM_COMMAND, IDCANCEL, 0);
        };
        UINT_PTR watch = SetTimer(0, 0, 20, RunOtherScript);
        Click(dialog, IDC_ACCOUNT_FILTERS);
        KillTimer(0, watch);
        EXPECT_TRUE(IsWindowVisible(dialog));
        Click(dialog, IDC_ACCOUNT_CANCEL);
    });
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(account, 2);
    EXPECT_EQ(owner, main_window);
}

// On Windows the dialog manager gives a dialog moved to a monitor of another
// scale its font at that size; Wine never changes the scale of an open
// window, so the font and the message are given here. The owner-drawn
// sign-in list sets its rows again for the new font.
TEST_F(AccountDialog, TheSignInRowsFollowAChangeOfScale)
{
    LOGFONTA face = {};
    face.lfHeight = -MulDiv(8, 192, 72);
    CopyText(face.lfFaceName, sizeof face.lfFaceName, "MS Sans Serif");
    HFONT larger = CreateFontIndirectA(&face);
    ASSERT_NE(larger, nullptr);
    LRESULT before = -1, before_field = -1, after_item = -1, after_field = -1;
    int wanted = 0;
    Run([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN);
        before = SendMessageA(list, CB_GETITEMHEIGHT, 0, 0);
        before_field = SendMessageA(list, CB_GETITEMHEIGHT, (WPARAM)-1, 0);
        SendMessageA(dialog, WM_SETFONT, (WPARAM)larger, FALSE);
        SendMessageA(list, WM_SETFONT, (WPARAM)larger, FALSE);
        HDC dc = GetDC(dialog);
        HGDIOBJ old = SelectObject(dc, larger);
        TEXTMETRICA metrics;
        GetTextMetricsA(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(dialog, dc);
        wanted = metrics.tmHeight + 2;
        RECT suggested;
        GetWindowRect(dialog, &suggested);
        SendMessageA(dialog, WM_DPICHANGED, MAKEWPARAM(192, 192), (LPARAM)&suggested);
        PumpUntil([&] { return SendMessageA(list, CB_GETITEMHEIGHT, 0, 0) == wanted; }, 10000);
        after_item = SendMessageA(list, CB_GETITEMHEIGHT, 0, 0);
        after_field = SendMessageA(list, CB_GETITEMHEIGHT, (WPARAM)-1, 0);
    });
    DeleteObject(larger);
    EXPECT_GT(wanted, before);
    EXPECT_EQ(after_item, wanted);
    // The selection field counts its edges as well.
    EXPECT_GE(after_field, wanted);
    EXPECT_GT(after_field, before_field);
}

}  // namespace
