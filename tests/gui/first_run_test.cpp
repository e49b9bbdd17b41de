// The first run: the whole program started as a process of its own without
// an active account, with and without the mail software's accounts to take
// over, and the three ways its account dialog can end.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "config/account_import.h"
#include "config/settings.h"
#include "config/startup_entry.h"
#include "gui/gui_driver.h"
#include "res/resource.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"
#include "win/support/wide_paths.h"

namespace {

const char *const IMPORT_ROOT = "Software\\Microsoft\\Internet Account Manager";

std::string ImportKey(unsigned number)
{
    char name[128];
    snprintf(name, sizeof name, IMPORT_KEY_FORMAT, number);
    return name;
}

std::string FieldText(HWND dialog, int id)
{
    char text[128] = "";
    SendMessageA(GetDlgItem(dialog, id), WM_GETTEXT, sizeof text, (LPARAM)text);
    return text;
}

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override
    {
        if (program) {
            if (dialog && IsWindow(dialog))
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            EndTrayProgram(program);
        }
        Clean();
    }
    static void Clean()
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        RegDeleteTreeA(HKEY_CURRENT_USER, IMPORT_ROOT);
        DeleteRunValue();
    }

    // Starts the program and waits for its first-run dialog.
    void Start()
    {
        // A crash ends the program at once, with its code, instead of
        // waiting for someone to answer Wine's crash dialog.
        DWORD no_dialog = 0;
        RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Wine\\WineDbg", "ShowCrashDialog", REG_DWORD,
                        &no_dialog, sizeof no_dialog);
        program = StartProgram(&process_id);
        ASSERT_NE(program, nullptr);
        dialog = WaitForWindow(process_id, nullptr, "Account Property", VISIBLE_ONLY, 30000);
        ASSERT_NE(dialog, nullptr) << "no account dialog";
        message_window = GetWindow(dialog, GW_OWNER);
        ASSERT_NE(message_window, nullptr);
    }

    // Waits for the program's end; its exit code.
    DWORD Ended()
    {
        DWORD code = 99;
        if (!WaitForEnd(program, 20000, &code)) {
            ADD_FAILURE() << "the program runs on";
            TerminateProcess(program, 1);
        }
        CloseHandle(program);
        program = 0;
        return code;
    }

    void CloseProgram()
    {
        HWND main = MainWindowOf(program);
        ASSERT_NE(main, nullptr);
        PostMessageA(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(Ended(), 0u);
    }

    HANDLE program = 0;
    DWORD process_id = 0;
    HWND dialog = 0, message_window = 0;
};

TEST_F(FirstRun, OffersTheMailSoftwaresAccountsAndOkStartsTheTray)
{
    // A news account first, then two POP3 accounts on addresses where no
    // server listens.
    WriteUserText(ImportKey(1).c_str(), "NNTP Server", "news.example");
    WriteUserText(ImportKey(2).c_str(), "POP3 Server", "127.0.0.61");
    WriteUserText(ImportKey(2).c_str(), "POP3 User Name", "alice");
    WriteUserText(ImportKey(3).c_str(), "POP3 Server", "127.0.0.62");
    WriteUserText(ImportKey(3).c_str(), "POP3 User Name", "bob");
    Start();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(TrayIconExists(message_window));
    EXPECT_EQ(FieldText(dialog, IDC_ACCOUNT_SERVER), "127.0.0.61");
    EXPECT_EQ(FieldText(dialog, IDC_ACCOUNT_USER), "alice");
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_ACCOUNT_STARTUP), (UINT)BST_CHECKED);

    PostMessageA(GetDlgItem(dialog, IDC_ACCOUNT_OK), BM_CLICK, 0, 0);
    EXPECT_TRUE(Eventually([&] { return TrayIconExists(message_window); }));
    EXPECT_EQ(WaitForSingleObject(program, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1A"), "127.0.0.61");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1B"), "alice");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$2A"), "127.0.0.62");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$2B"), "bob");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$3A"), "");
    bool found = false;
    EXPECT_EQ(RunValue(&found), "\"" + ProgramPath() + "\"");
    EXPECT_TRUE(found);
    CloseProgram();
}

TEST_F(FirstRun, CancelEndsTheProgramWithoutATrayIcon)
{
    Start();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(TrayIconExists(message_window));
    // Without the mail software's accounts, the logon name is offered.
    char user[99] = "";
    DWORD size = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &size));
    EXPECT_EQ(FieldText(dialog, IDC_ACCOUNT_USER), std::string(user).substr(0, 39));

    PostMessageA(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL), BM_CLICK, 0, 0);
    EXPECT_EQ(Ended(), 0u);
    // Only the start-up save happened: defaults and the marker.
    bool found = true;
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1B"), "");
    ReadUserText(SETTINGS_KEY, "@", &found);
    EXPECT_TRUE(found);
    RunValue(&found);
    EXPECT_FALSE(found);
}

TEST_F(FirstRun, TheTitleBarCloseRunsIdleAndTheNextStartAsksAgain)
{
    Start();
    ASSERT_NE(dialog, nullptr);
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(Eventually([&] { return TrayIconExists(message_window); }));
    EXPECT_EQ(WaitForSingleObject(program, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1B"), "");
    CloseProgram();

    Start();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(TrayIconExists(message_window));
    PostMessageA(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL), BM_CLICK, 0, 0);
    EXPECT_EQ(Ended(), 0u);
}

TEST_F(FirstRun, AProgramInAFolderOutsideTheCodePageEntersItsRealPath)
{
    std::string original = ProgramPath();
    std::wstring wide_original(original.begin(), original.end());
    std::wstring folder = MakeForeignFolder(wide_original.substr(0, wide_original.find_last_of(L'\\')));
    ASSERT_FALSE(folder.empty());
    std::wstring copy = folder + L"\\quorvel.exe";
    ASSERT_TRUE(CopyFileW(wide_original.c_str(), copy.c_str(), FALSE));

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(CreateProcessW(copy.c_str(), 0, 0, 0, FALSE, 0, 0, 0, &startup, &started));
    CloseHandle(started.hThread);
    program = started.hProcess;
    process_id = started.dwProcessId;
    dialog = WaitForWindow(process_id, nullptr, "Account Property", VISIBLE_ONLY, 30000);
    ASSERT_NE(dialog, nullptr) << "no account dialog";
    message_window = GetWindow(dialog, GW_OWNER);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_ACCOUNT_STARTUP), (UINT)BST_CHECKED);
    PostMessageA(GetDlgItem(dialog, IDC_ACCOUNT_OK), BM_CLICK, 0, 0);
    EXPECT_TRUE(Eventually([&] { return TrayIconExists(message_window); }));

    bool found = false;
    std::wstring entry = ReadUserWide(RUN_KEY, RUN_VALUE, &found);
    EXPECT_TRUE(found);
    EXPECT_TRUE(entry == L"\"" + copy + L"\"") << "the run entry does not name the program";
    ASSERT_GT(entry.size(), 2u);
    EXPECT_NE(GetFileAttributesW(entry.substr(1, entry.size() - 2).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the run entry names no file";
    // The exit question names the same file.
    EXPECT_TRUE(AnswerExitQuestion(program, message_window, IDNO) ==
                L"Are you sure you want to quit Quorvel?\n\nTo re-launch, run: " + copy)
        << "the exit question does not name the program";
    CloseProgram();
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The main window destroyed while the first-run dialog is open (as at
// logoff, or by any program): the dialog dies with its owner and start-up
// must not go on with the released state.
TEST_F(FirstRun, TheMainWindowClosedUnderTheDialogEndsTheProgramWithoutAnIcon)
{
    Start();
    ASSERT_NE(dialog, nullptr);
    HWND main = MainWindowOf(program);
    ASSERT_NE(main, nullptr);
    PostMessageA(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(Ended(), 0u);
    EXPECT_FALSE(TrayIconExists(message_window));
}

}  // namespace
