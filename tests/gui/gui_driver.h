// What the GUI tests share: serving this thread's messages, finding windows,
// reading and choosing in dialog controls, the run value, the tray icon's
// presence, and starting and ending a program under test.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/mouse_input.h"
#include "gui/tray_presence.h"

// Serves the thread's messages for at least milliseconds, as the message
// loop would.
void Pump(DWORD milliseconds);
// Serves the messages queued now, and those they cause, until none is left;
// a menu or dialog opened meanwhile runs inside this call.
void PumpPending();

// Waits, a bounded while, for the condition; true once it holds.
template <class Condition> bool Eventually(Condition condition, DWORD limit_ms = 15000)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < limit_ms) {
        if (condition())
            return true;
        Sleep(50);
    }
    return condition();
}

// The same while serving the thread's messages, for a condition that this
// thread's windows or timers bring about.
template <class Condition> bool PumpUntil(Condition condition, DWORD limit_ms)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < limit_ms) {
        if (condition())
            return true;
        Pump(20);
    }
    return condition();
}

// Top-level windows, in enumeration order. process 0 means any process;
// class_name and title nullptr mean any.
enum WindowMatch {
    ANY_WINDOW = 0,
    VISIBLE_ONLY = 1,
    TITLE_PREFIX = 2    // title is the start of the window's text
};
std::vector<HWND> FindWindows(DWORD process, const char *class_name, const char *title,
                              int match = VISIBLE_ONLY);
HWND FindFirstWindow(DWORD process, const char *class_name, const char *title,
                     int match = VISIBLE_ONLY);
HWND WaitForWindow(DWORD process, const char *class_name, const char *title,
                   int match = VISIBLE_ONLY, DWORD limit_ms = 30000);
// The open tracked menu's window, of any process.
HWND OpenMenuWindow();

// The text of a dialog's control, up to 511 bytes of it.
std::string ControlText(HWND dialog, int id);

// Picks an entry of a drop-down list as the keyboard would: the first
// letter of its text.
void ChooseByLetter(HWND dialog, int id, char letter);
// Picks an entry of a drop-down list as a person does, with real input: a
// click drops the list, the key of the entry's first letter and Enter take
// it. True once the list is closed again with that letter's entry chosen.
bool ChooseWithKeys(HWND dialog, int id, char letter);
// Clicks the account dialog's tab of the account index with the mouse; true
// once that tab is selected.
bool ClickAccountTab(HWND dialog, int index);
// The text of a drop-down list's entry, however long; "" when there is none.
std::string ListEntryText(HWND list, LRESULT index);
// The text of a drop-down list's chosen entry; "(none selected)" when none is.
std::string ChosenText(HWND dialog, int id);

// A timer procedure that ends this process's account dialog: a script that
// stopped before ending it would hang the run.
VOID CALLBACK AbandonAccountDialog(HWND, UINT, UINT_PTR timer, DWORD);
// Opens the account dialog as the program does and runs the script on it
// once it is on the screen; the dialog is ended when the script runs past
// limit_ms, or when it is still open a second after the script returned.
// The dialog's result.
INT_PTR RunAccountDialog(std::function<void(HWND)> script, DWORD limit_ms);

// The program's entry in the current user's run list, and its removal.
std::string RunValue(bool *found = nullptr);
void DeleteRunValue();

// The shell's web browser for http and https becomes the tests' recorder
// (url_recorder) from StartRecordingPages to StopRecordingPages, so that a
// page the program opens reaches nothing outside the machine and the test
// sees how the shell was asked to open it.
struct OpenedPage {
    std::string address;
    int show;              // the show state the browser was started with
    int other_arguments;   // besides the address
    std::string folder;    // the folder it was started in
};
void StartRecordingPages();
void StopRecordingPages();
// The pages opened since the start or the last call, once there are count
// of them; fewer when they do not come within a bounded while.
std::vector<OpenedPage> OpenedPages(size_t count);
// The pages opened since the start or the last call: the mark page, opened
// through the shell last, shows that every earlier one has been recorded.
std::vector<OpenedPage> OpenedPagesSoFar();

// Starts the program (the tray program by default) as a process of its own;
// 0, with a test failure, when it cannot be started.
HANDLE StartProgram(DWORD *process_id = nullptr, const std::string &path = "");
// Waits for the process to end; false when it runs on past the limit.
bool WaitForEnd(HANDLE process, DWORD limit_ms, DWORD *exit_code = nullptr);
// The hidden main window of a running tray program.
HWND MainWindowOf(HANDLE process);
// Ends a program under test: the window, when there is one, is asked to
// close, and the process is ended when it has not ended within the limit.
// Closes the handle; nothing for a null one.
void EndProgram(HANDLE process, HWND window, DWORD limit_ms = 10000);
// The same for the tray program, whose orderly end is closing its main window.
void EndTrayProgram(HANDLE process);

// Right-clicks the tray program's icon with the mouse, chooses "Exit
// Quorvel" with the keys a user would press, and clicks the answer's
// button; the question's text, or what did not come.
std::wstring AnswerExitQuestion(HANDLE program, HWND message_window, WPARAM answer);

// The font a control draws its text in, as GDI realised it.
struct ControlFont {
    std::string face;
    bool truetype = false;
    LONG height = 0;      // tmHeight in pixels
};
ControlFont FontOfControl(HWND control);
