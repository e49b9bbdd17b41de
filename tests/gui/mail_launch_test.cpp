// Starting an account's mail program from a message item, with a stand-in
// mail program of the tests' own that notes each start and opens its titled
// window only after a delay, as real programs do.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "gui/gui_driver.h"
#include "tray/mail_launch.h"
#include "unit/test_state.h"
#include "win/support/servers.h"
#include "win/support/wide_paths.h"

namespace {

const char *const TITLE = "Quorvel launch test window";
const char *const OTHER_PROCESS_DECOY = "Quorvel other process decoy";

// The stand-in's windows on the desktop, in enumeration order.
std::vector<HWND> ToolWindows()
{
    return FindWindows(0, nullptr, TITLE, ANY_WINDOW);
}

class MailLaunch : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        CloseToolWindows();
        message_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, 0, 0, instance, 0);
        tool = TestProgramFolder() + "\\quorvel_window_tool.exe";
        ASSERT_NE(GetFileAttributesA(tool.c_str()), INVALID_FILE_ATTRIBUTES) << tool;
        ASSERT_LT(tool.size(), (size_t)PROGRAM_SIZE - 1);
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        log_path = std::string(temp) + "quorvel_launch_test.log";
        DeleteFileA(log_path.c_str());
        SetEnvironmentVariableA("QUORVEL_TOOL_TITLE", TITLE);
        SetEnvironmentVariableA("QUORVEL_TOOL_DELAY", "700");
        SetEnvironmentVariableA("QUORVEL_TOOL_LOG", log_path.c_str());
    }
    void TearDown() override
    {
        EndLoggedStarts();
        CloseToolWindows();
        SetEnvironmentVariableA("QUORVEL_TOOL_TITLE", 0);
        SetEnvironmentVariableA("QUORVEL_TOOL_DELAY", 0);
        SetEnvironmentVariableA("QUORVEL_TOOL_LOG", 0);
        SetEnvironmentVariableA("QUORVEL_TOOL_DECOYS", 0);
        // The stand-in ends its decoy process itself, unless it was ended.
        for (HWND other = FindWindowA(0, OTHER_PROCESS_DECOY); other;
             other = FindWindowA(0, OTHER_PROCESS_DECOY)) {
            DWORD id = 0;
            GetWindowThreadProcessId(other, &id);
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
            if (!process)
                break;
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
        DeleteFileA(log_path.c_str());
        DestroyWindow(message_window);
        message_window = 0;
        FreshState::TearDown();
    }

    // Closes every stand-in window and waits for its process to end.
    static void CloseToolWindows()
    {
        for (HWND window : ToolWindows()) {
            DWORD id = 0;
            GetWindowThreadProcessId(window, &id);
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
            if (process)
                EndProgram(process, window);
            else
                PostMessageA(window, WM_CLOSE, 0, 0);
        }
    }

    // Every start the stand-in noted, also one whose window has not opened
    // yet when a test fails early: closed, or ended when it does not close.
    void EndLoggedStarts()
    {
        std::string text = ReadWholeFile(log_path);
        for (size_t at = text.find("started "); at != std::string::npos;
             at = text.find("started ", at + 1)) {
            DWORD id = (DWORD)strtoul(text.c_str() + at + 8, 0, 10);
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE |
                                         PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
            if (!process)
                continue;
            // A number of an ended start may name another process by now.
            char image[MAX_PATH] = "";
            DWORD size = sizeof image;
            if (!QueryFullProcessImageNameA(process, 0, image, &size) ||
                lstrcmpiA(image, tool.c_str()) != 0) {
                CloseHandle(process);
                continue;
            }
            // Its window may open only now: asked again until it ends.
            Eventually([&] {
                for (HWND window : FindWindows(id, nullptr, TITLE, ANY_WINDOW))
                    PostMessageA(window, WM_CLOSE, 0, 0);
                return WaitForEnd(process, 0);
            }, 5000);
            EndProgram(process, nullptr, 0);
        }
    }

    // A message item of the account, as the menu rebuild numbers it.
    void MessageItem(int slot, int account)
    {
        message_table[slot].present = 1;
        message_table[slot].visible = 1;
        message_table[slot].account = account;
        message_table[slot].menu_id = FIRST_MESSAGE_COMMAND + slot;
    }
    void UseProgram(int account, const std::string &program)
    {
        CopyText(settings->accounts[account].mail_program, PROGRAM_SIZE, program.c_str());
    }

    int Starts() const
    {
        std::string text = ReadWholeFile(log_path);
        int count = 0;
        for (size_t at = text.find("started"); at != std::string::npos; at = text.find("started", at + 1))
            count++;
        return count;
    }

    std::string tool, log_path;
};

TEST_F(MailLaunch, AnAbsentProgramOrAnUnknownItemStartsNothing)
{
    struct Row {
        const char *what;
        std::string program;
        UINT command;
    } rows[] = {
        {"empty program", "", FIRST_MESSAGE_COMMAND + 3},
        {"leading blank", " " + tool, FIRST_MESSAGE_COMMAND + 3},
        {"no such item", tool, FIRST_MESSAGE_COMMAND + 4},
        {"item 0, which free slots carry", tool, 0},
    };
    MessageItem(3, 1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        UseProgram(1, row.program);
        LaunchMailProgram(row.command);
        EXPECT_EQ(tray_model->account_runtime[1].program_window, nullptr);
    }
    // The stand-in would have noted its start before its delay was over.
    Sleep(300);
    EXPECT_EQ(Starts(), 0);
    EXPECT_TRUE(ToolWindows().empty());
}

TEST_F(MailLaunch, TheWindowIsRecordedRaisedAndForgottenWhenGone)
{
    MessageItem(3, 1);
    UseProgram(1, tool);
    LaunchMailProgram(FIRST_MESSAGE_COMMAND + 3);
    EXPECT_EQ(Starts(), 1);
    // The stand-in opened its window only after the shell had returned.
    HWND first = tray_model->account_runtime[1].program_window;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ToolWindows(), std::vector<HWND>{first});
    EXPECT_EQ(tray_model->account_runtime[0].program_window, nullptr);

    ShowWindow(first, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(first));
    LaunchMailProgram(FIRST_MESSAGE_COMMAND + 3);
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(tray_model->account_runtime[1].program_window, first);
    EXPECT_FALSE(IsIconic(first));
    EXPECT_TRUE(IsWindowVisible(first));

    CloseToolWindows();
    ASSERT_FALSE(IsWindow(first));
    LaunchMailProgram(FIRST_MESSAGE_COMMAND + 3);
    EXPECT_EQ(Starts(), 2);
    HWND second = tray_model->account_runtime[1].program_window;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(ToolWindows(), std::vector<HWND>{second});
}

TEST_F(MailLaunch, AccountsWithTheSameProgramRecordTheirOwnWindow)
{
    MessageItem(0, 0);
    MessageItem(1, 2);
    UseProgram(0, tool);
    UseProgram(2, tool);
    LaunchMailProgram(FIRST_MESSAGE_COMMAND + 0);
    LaunchMailProgram(FIRST_MESSAGE_COMMAND + 1);
    EXPECT_EQ(Starts(), 2);
    HWND first = tray_model->account_runtime[0].program_window, third = tray_model->account_runtime[2].program_window;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(first, third);
    EXPECT_EQ(ToolWindows().size(), 2u);

    // Reloading the settings forgets both, so the next choice starts again.
    LoadSettings();
    FitRuntimeToSettings();
    EXPECT_EQ(tray_model->account_runtime[0].program_window, nullptr);
    EXPECT_EQ(tray_model->account_runtime[2].program_window, nullptr);
}

TEST_F(MailLaunch, AProgramInAFolderOutsideTheCodePageStarts)
{
    std::wstring folder = MakeForeignTempFolder();
    ASSERT_FALSE(folder.empty());
    std::wstring copy = folder + L"\\mail.exe";
    std::wstring original(tool.begin(), tool.end());
    ASSERT_TRUE(CopyFileW(original.c_str(), copy.c_str(), FALSE));
    ASSERT_LE(copy.size(), (size_t)PATH_TEXT_LIMIT);

    MessageItem(3, 1);
    UseProgram(1, Utf8FromWide(copy));
    LaunchMailProgram(FIRST_MESSAGE_COMMAND + 3);
    EXPECT_EQ(Starts(), 1) << "the program was not started";
    EXPECT_NE(tray_model->account_runtime[1].program_window, nullptr);
    CloseToolWindows();
    for (int round = 0; round < 100 && !DeleteFileW(copy.c_str()); round++)
        Sleep(50);
    RemoveDirectoryW(folder.c_str());
}

// Windows that are new after the start but can never be brought forward, all
// lying above the program's own: a hidden titled one, another process's, and
// one owned by the main window.
TEST_F(MailLaunch, OnlyTheStartedProgramsVisibleUnownedWindowIsRecorded)
{
    SetEnvironmentVariableA("QUORVEL_TOOL_DECOYS", "1");
    MessageItem(3, 1);
    UseProgram(1, tool);
    LaunchMailProgram(FIRST_MESSAGE_COMMAND + 3);
    HWND recorded = tray_model->account_runtime[1].program_window;
    ASSERT_NE(recorded, nullptr);
    char title[80] = "";
    GetWindowTextA(recorded, title, sizeof title);
    EXPECT_STREQ(title, TITLE);
    EXPECT_EQ(ToolWindows(), std::vector<HWND>{recorded});

    // The decoys were there to be taken.
    HWND hidden = FindWindowA(0, "Quorvel hidden decoy");
    HWND owned = FindWindowA(0, "Quorvel owned decoy");
    HWND other = FindWindowA(0, OTHER_PROCESS_DECOY);
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(owned, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_EQ(GetWindow(owned, GW_OWNER), recorded);
    DWORD tool_process = 0, other_process = 0;
    GetWindowThreadProcessId(recorded, &tool_process);
    GetWindowThreadProcessId(other, &other_process);
    EXPECT_NE(tool_process, other_process);
    EXPECT_TRUE(IsWindowVisible(other));
}

}  // namespace
