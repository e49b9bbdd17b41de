// The Scroll Lock light of a VIP notice, as seen from outside the program: a
// low-level keyboard hook of the test's own counts every synthesized Scroll
// Lock press that reaches the system. Wine has no keyboard class device and
// its shell always says the user takes notifications; the tests put the
// answers Windows gives in front of those calls (the device of a Windows
// that lets the program reach it, a busy or absent user), and use Wine's own
// answers elsewhere.
#include "gui/tray_fixture.h"

#include <shellapi.h>
#include <winioctl.h>
#include <ntddkbd.h>

#include <wchar.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "res/resource.h"
#include "tray/alerts.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"

namespace {

volatile LONG injected_presses;

LRESULT CALLBACK CountScrollLock(int code, WPARAM wparam, LPARAM lparam)
{
    const KBDLLHOOKSTRUCT *key = (const KBDLLHOOKSTRUCT *)lparam;
    if (code == HC_ACTION && (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN) &&
        key->vkCode == VK_SCROLL && (key->flags & LLKHF_INJECTED))
        InterlockedIncrement(&injected_presses);
    return CallNextHookEx(0, code, wparam, lparam);
}

// The hook lives on a thread of its own that only serves it.
DWORD WINAPI ServeHook(void *ready)
{
    HHOOK hook = SetWindowsHookExA(WH_KEYBOARD_LL, CountScrollLock, GetModuleHandleA(0), 0);
    MSG message;
    PeekMessageA(&message, 0, 0, 0, PM_NOREMOVE);
    SetEvent((HANDLE)ready);
    if (!hook)
        return 1;
    while (GetMessageA(&message, 0, 0, 0) > 0)
        DispatchMessageA(&message);
    UnhookWindowsHookEx(hook);
    return 0;
}

bool ScrollLockOn()
{
    GetKeyState(VK_SCROLL);
    BYTE keys[256];
    return GetKeyboardState(keys) && (keys[VK_SCROLL] & 1);
}

// Scroll Lock as the user sets it, before the hook counts; whether it took.
bool SetScrollLock(bool on)
{
    for (int attempt = 0; attempt < 3 && ScrollLockOn() != on; attempt++) {
        keybd_event(VK_SCROLL, 0, KEYEVENTF_EXTENDEDKEY, 0);
        keybd_event(VK_SCROLL, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
        PumpUntil([&] { return ScrollLockOn() == on; }, 3000);
    }
    return ScrollLockOn() == on;
}

// What the shell and the input say of the user, when a test answers.
QUERY_USER_NOTIFICATION_STATE shell_answer;
DWORD idle_answer_ms;
void *real_shell_state, *real_last_input;

HRESULT WINAPI AnswerShellState(QUERY_USER_NOTIFICATION_STATE *state)
{
    *state = shell_answer;
    return S_OK;
}

BOOL WINAPI AnswerLastInput(PLASTINPUTINFO input)
{
    input->dwTime = GetTickCount() - idle_answer_ms;
    return TRUE;
}

// A keyboard class device as Windows gives it to a program allowed to open
// it: the DOS name that points at it opens it, and it keeps its indicators.
struct FakeKeyboard {
    std::wstring dos_name;        // defined for the device, while defined
    int names_defined;
    HANDLE handle;
    USHORT indicators;
    int sets;
    bool saw_on, saw_off;
    bool refuse_open;             // as Windows 10 and 11 answer a normal user
};
FakeKeyboard keyboard;
void *real_define, *real_create, *real_control;

BOOL WINAPI FakeDefine(DWORD flags, LPCWSTR name, LPCWSTR target)
{
    if (!target || wcscmp(target, L"\\Device\\KeyboardClass0") != 0)
        return ((BOOL(WINAPI *)(DWORD, LPCWSTR, LPCWSTR))real_define)(flags, name, target);
    if (flags & DDD_REMOVE_DEFINITION) {
        keyboard.names_defined--;
    } else {
        keyboard.names_defined++;
        keyboard.dos_name = name;
    }
    return TRUE;
}

HANDLE WINAPI FakeCreate(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE model)
{
    if (keyboard.names_defined > 0 && name && L"\\\\.\\" + keyboard.dos_name == name) {
        if (keyboard.refuse_open) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        keyboard.handle = CreateEventW(0, FALSE, FALSE, 0);
        return keyboard.handle;
    }
    return ((HANDLE(WINAPI *)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE))
                real_create)(name, access, share, security, disposition, flags, model);
}

BOOL WINAPI FakeControl(HANDLE device, DWORD code, void *in, DWORD in_size, void *out,
                        DWORD out_size, DWORD *returned, OVERLAPPED *overlapped)
{
    if (!device || device != keyboard.handle)
        return ((BOOL(WINAPI *)(HANDLE, DWORD, void *, DWORD, void *, DWORD, DWORD *, OVERLAPPED *))
                    real_control)(device, code, in, in_size, out, out_size, returned, overlapped);
    if (code == IOCTL_KEYBOARD_QUERY_INDICATORS && out && out_size >= sizeof(KEYBOARD_INDICATOR_PARAMETERS)) {
        KEYBOARD_INDICATOR_PARAMETERS *shown = (KEYBOARD_INDICATOR_PARAMETERS *)out;
        shown->UnitId = 0;
        shown->LedFlags = keyboard.indicators;
        *returned = sizeof *shown;
        return TRUE;
    }
    if (code == IOCTL_KEYBOARD_SET_INDICATORS && in && in_size >= sizeof(KEYBOARD_INDICATOR_PARAMETERS)) {
        keyboard.indicators = ((KEYBOARD_INDICATOR_PARAMETERS *)in)->LedFlags;
        keyboard.sets++;
        bool on = keyboard.indicators & KEYBOARD_SCROLL_LOCK_ON;
        (on ? keyboard.saw_on : keyboard.saw_off) = true;
        *returned = 0;
        return TRUE;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

class KeyboardLight : public TrayProgram {
protected:
    void SetUp() override
    {
        TrayProgram::SetUp();
        if (HasFatalFailure())
            return;
        HANDLE ready = CreateEventA(0, TRUE, FALSE, 0);
        hook_thread = CreateThread(0, 0, ServeHook, ready, 0, &hook_thread_id);
        ASSERT_NE(hook_thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
        CloseHandle(ready);
        ASSERT_EQ(WaitForSingleObject(hook_thread, 0), (DWORD)WAIT_TIMEOUT) << "no low-level hook";
        was_on = ScrollLockOn();
    }
    void TearDown() override
    {
        for (HWND notice : Notices())
            SendMessageA(notice, WM_SYSCOMMAND, SC_CLOSE, 0);
        EndInjection();
        if (hook_thread) {
            PostThreadMessageA(hook_thread_id, WM_QUIT, 0, 0);
            WaitForSingleObject(hook_thread, 10000);
            CloseHandle(hook_thread);
        }
        SetScrollLock(was_on);
        TrayProgram::TearDown();
    }

    void AnswerForTheUser(QUERY_USER_NOTIFICATION_STATE state, DWORD idle_ms)
    {
        shell_answer = state;
        idle_answer_ms = idle_ms;
        if (!real_shell_state)
            real_shell_state = ReplaceImport("SHQueryUserNotificationState", (void *)AnswerShellState);
        if (!real_last_input)
            real_last_input = ReplaceImport("GetLastInputInfo", (void *)AnswerLastInput);
        ASSERT_NE(real_shell_state, nullptr);
        ASSERT_NE(real_last_input, nullptr);
    }
    void AnswerAsTheDevice()
    {
        keyboard = FakeKeyboard();
        keyboard.indicators = ScrollLockOn() ? KEYBOARD_SCROLL_LOCK_ON : 0;
        real_define = ReplaceImport("DefineDosDeviceW", (void *)FakeDefine);
        real_create = ReplaceImport("CreateFileW", (void *)FakeCreate);
        real_control = ReplaceImport("DeviceIoControl", (void *)FakeControl);
        ASSERT_NE(real_define, nullptr);
        ASSERT_NE(real_create, nullptr);
        ASSERT_NE(real_control, nullptr);
    }
    static void EndInjection()
    {
        const char *names[] = {"SHQueryUserNotificationState", "GetLastInputInfo", "DefineDosDeviceW",
                               "CreateFileW", "DeviceIoControl"};
        void **reals[] = {&real_shell_state, &real_last_input, &real_define, &real_create, &real_control};
        for (int i = 0; i < 5; i++)
            if (*reals[i]) {
                ReplaceImport(names[i], *reals[i]);
                *reals[i] = nullptr;
            }
    }

    // A VIP notice, as a check cycle opens it.
    HWND OpenNotice(const char *sender)
    {
        MessageSlot *slot = &message_table[0];
        slot->present = 1;
        slot->visible = 1;
        slot->notify = 1;
        CopyText(slot->sender, sizeof slot->sender, sender);
        CopyText(slot->summary, sizeof slot->summary, "Date: today\nSubject: light");
        OpenNewMailNotices();
        std::vector<HWND> notices = Notices();
        return notices.empty() ? nullptr : notices.back();
    }
    static void CloseNotice(HWND notice)
    {
        SendMessageA(notice, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    static LONG Presses() { return InterlockedCompareExchange(&injected_presses, 0, 0); }
    static void ResetPresses() { InterlockedExchange(&injected_presses, 0); }

    HANDLE hook_thread = nullptr;
    DWORD hook_thread_id = 0;
    bool was_on = false;
};

// Wine's own answers, with a user who moves the mouse now and then: the
// presses begin, end within the minute and Scroll Lock is as the user had it.
TEST_F(KeyboardLight, PressesStopAfterABoundedWhileAndScrollLockIsLeftAsTheUserHadIt)
{
    ASSERT_TRUE(SetScrollLock(true));
    Pump(300);
    ResetPresses();
    HWND notice = OpenNotice("Alice <alice@example.test>");
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(tray_model->light_on);

    LONG early = -1, late_start = -1;
    DWORD start = GetTickCount();
    for (int second = 0; second < 60; second++) {
        // The user is at the machine: the mouse moves, away from the notice.
        MouseAt(700 + second % 2 * 3, 600);
        Pump(1000);
        if (second == 9)
            early = Presses();
        if (second == 39)
            late_start = Presses();
    }
    LONG late = Presses() - late_start;
    printf("injected Scroll Lock presses: %ld in the first 10 s, %ld in all, %ld in the last 20 s "
           "(%lu ms)\n", early, Presses(), late, (unsigned long)(GetTickCount() - start));
    EXPECT_GT(early, 0) << "the light never blinked with the user at the machine";
    EXPECT_EQ(late, 0) << "the presses went on";
    EXPECT_TRUE(IsWindow(notice));
    EXPECT_TRUE(ScrollLockOn()) << "Scroll Lock was not left as the user had it";

    CloseNotice(notice);
    Pump(1200);
    EXPECT_TRUE(ScrollLockOn());
    EXPECT_FALSE(tray_model->light_on);
}

// While the shell says the user is busy or away, or there has been no input
// for long, nothing is pressed at all.
TEST_F(KeyboardLight, NothingIsPressedWhileTheUserIsBusyOrAway)
{
    struct Row {
        const char *what;
        QUERY_USER_NOTIFICATION_STATE state;
        DWORD idle_ms;
        bool pressed;
    } rows[] = {
        {"a full-screen program", QUNS_BUSY, 0, false},
        {"a full-screen game", QUNS_RUNNING_D3D_FULL_SCREEN, 0, false},
        {"a presentation", QUNS_PRESENTATION_MODE, 0, false},
        {"quiet time", QUNS_QUIET_TIME, 0, false},
        {"locked, a screen saver or another session", QUNS_NOT_PRESENT, 0, false},
        {"no input for ten minutes", QUNS_ACCEPTS_NOTIFICATIONS, 600000, false},
        {"at the machine", QUNS_ACCEPTS_NOTIFICATIONS, 0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        AnswerForTheUser(row.state, row.idle_ms);
        ResetPresses();
        HWND notice = OpenNotice(row.what);
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(tray_model->light_on);
        // Eight ticks of the light.
        if (row.pressed)
            EXPECT_TRUE(PumpUntil([] { return Presses() >= 4; }, 15000));
        else
            Pump(4000);
        EXPECT_EQ(Presses() > 0, row.pressed) << Presses() << " presses";
        CloseNotice(notice);
        Pump(600);
        EXPECT_EQ(ScrollLockOn(), was_on);
    }
}

// Where the keyboard class device can be opened, its indicator blinks and
// no key is pressed; where it cannot (Windows 10 and 11 for a normal user),
// the presses take its place.
TEST_F(KeyboardLight, TheKeyboardDeviceBlinksTheIndicatorWithoutAPress)
{
    ASSERT_TRUE(SetScrollLock(true));
    AnswerForTheUser(QUNS_ACCEPTS_NOTIFICATIONS, 0);
    AnswerAsTheDevice();
    ResetPresses();
    HWND notice = OpenNotice("Bob <bob@example.test>");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(PumpUntil([] { return keyboard.sets >= 8; }, 15000)) << keyboard.sets << " sets";
    EXPECT_TRUE(keyboard.saw_on && keyboard.saw_off);
    EXPECT_EQ(Presses(), 0);
    EXPECT_EQ(keyboard.names_defined, 0) << "the device's name was left defined";
    CloseNotice(notice);
    Pump(600);
    EXPECT_EQ(keyboard.indicators & KEYBOARD_SCROLL_LOCK_ON, KEYBOARD_SCROLL_LOCK_ON)
        << "the indicator was not left as the user had it";
    EXPECT_FALSE(GetHandleInformation(keyboard.handle, nullptr)) << "the device was left open";
    EXPECT_TRUE(ScrollLockOn());
    EXPECT_EQ(Presses(), 0);

    keyboard.refuse_open = true;
    int sets = keyboard.sets;
    notice = OpenNotice("Carol <carol@example.test>");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(PumpUntil([] { return Presses() >= 4; }, 15000));
    EXPECT_EQ(keyboard.sets, sets);
    CloseNotice(notice);
    Pump(600);
    EXPECT_TRUE(ScrollLockOn());
}

// Chooses the right menu's item with the mouse once the menu is open,
// noting the check mark it showed.
struct LightChoice {
    bool chosen = false;
    bool checked = false;
};

DWORD WINAPI ChooseLightItem(void *parameter)
{
    LightChoice *choice = (LightChoice *)parameter;
    if (!Eventually([] { return OpenMenuWindow() != nullptr; }, 10000))
        return 0;
    // Longer than the half second in which a closed menu is shown again.
    Sleep(700);
    int position = -1;
    for (int i = 0; i < GetMenuItemCount(right_menu); i++)
        if (GetMenuItemID(right_menu, i) == IDM_KEYBOARD_LIGHT)
            position = i;
    RECT item;
    if (position < 0 || !GetMenuItemRect(0, right_menu, (UINT)position, &item)) {
        PostMessageA(OpenMenuWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
        return 0;
    }
    choice->checked = GetMenuState(right_menu, IDM_KEYBOARD_LIGHT, MF_BYCOMMAND) & MF_CHECKED;
    ClickAt((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    choice->chosen = Eventually([] { return OpenMenuWindow() == nullptr; }, 5000);
    return 0;
}

// The light is one setting for every account, in the icon's right menu:
// a click on the item turns it off and on, and it is kept at once.
TEST_F(KeyboardLight, TheRightMenuTurnsTheLightOffAndOnAndItIsKept)
{
    ASSERT_TRUE(settings->keyboard_light) << "the light is on unless turned off";
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "turned on" : "turned off");
        LightChoice choice;
        HANDLE person = CreateThread(0, 0, ChooseLightItem, &choice, 0, 0);
        ASSERT_NE(person, nullptr);
        // The click on the icon as the shell reports it; the item is clicked.
        PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, 0, WM_RBUTTONDOWN);
        PumpUntil([&] { return WaitForSingleObject(person, 0) == WAIT_OBJECT_0; }, 30000);
        CloseHandle(person);
        ASSERT_TRUE(choice.chosen);
        EXPECT_EQ(choice.checked, !on) << "the menu did not show the setting";
        EXPECT_TRUE(PumpUntil([&] { return settings->keyboard_light == (int)on; }, 10000));
        EXPECT_EQ(ReadUserText(SETTINGS_KEY, "!"), on ? "Y" : "N");

        ResetPresses();
        AnswerForTheUser(QUNS_ACCEPTS_NOTIFICATIONS, 0);
        HWND notice = OpenNotice(on ? "Dave <dave@example.test>" : "Erin <erin@example.test>");
        ASSERT_NE(notice, nullptr);
        if (on)
            EXPECT_TRUE(PumpUntil([] { return Presses() >= 2; }, 15000));
        else
            Pump(3000);
        EXPECT_EQ(tray_model->light_on != 0, on);
        EXPECT_EQ(Presses() > 0, on);
        CloseNotice(notice);
        EndInjection();
        Pump(600);

        // The setting after a restart.
        StopInThisProcess();
        StartInThisProcess(true);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(settings->keyboard_light, (int)on);
    }
}

}  // namespace
