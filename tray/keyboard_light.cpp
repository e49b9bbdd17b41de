// The Scroll Lock light that blinks while a VIP notice waits. Where Windows
// lets a program reach the keyboard's indicators (the keyboard class
// device), the light alone changes: no key is pressed, the user's input and
// idle time stay untouched. Elsewhere (Windows 10 and 11 keep the device
// from normal users) the light blinks by pressing Scroll Lock: that is
// input like the user's own, which resets the idle timer and reaches the
// program in front, so it is done only for a short while after the notice
// came, never while the user is busy or away, and Scroll Lock is left as
// the user had it.
#include <windows.h>
#include <winioctl.h>
#include <ntddkbd.h>

#include "core/state.h"
#include "tray/alerts.h"
#include "tray/user_presence.h"

enum {
    // Pressing Scroll Lock stops this long after the blinking began; a
    // light left changed (a press that a window of higher integrity kept
    // from the system) is put back for at most as long again.
    KEY_BLINK_LIMIT_MS = 30000,
    KEY_RESTORE_LIMIT_MS = 2 * KEY_BLINK_LIMIT_MS,
    // Without input of the user's own for this long, the user is away: a
    // screen that would lock or blank is then kept on by the presses for
    // this long at most.
    AWAY_AFTER_MS = 30000,
    // The last input that came within this while after a press of ours was
    // that press; the ticks are half a second apart.
    OWN_INPUT_SLACK_MS = 250
};

// The name the keyboard class device is given while it is opened.
static const wchar_t DEVICE_NAME[] = L"QuorvelKeyboardLight";
static const wchar_t DEVICE_PATH[] = L"\\\\.\\QuorvelKeyboardLight";
static const wchar_t DEVICE_TARGET[] = L"\\Device\\KeyboardClass0";

enum LightMethod {
    LIGHT_UNSTARTED,    // no blink yet since the light was last stopped
    LIGHT_DEVICE,       // the indicators through the keyboard class device
    LIGHT_KEYS,         // Scroll Lock pressed
    LIGHT_GIVEN_UP      // the device stopped answering: no more blinking
};

// The blinking in progress; the window thread's, like the notices.
struct KeyboardLight {
    LightMethod method;
    HANDLE device;
    int phase;                // device: the light shown inverted
    int user_scroll_on;       // keys: Scroll Lock as the user had it
    DWORD started;            // tick of the first blink
    DWORD own_press_tick;     // keys: tick of the last press of ours; 0 before one
    DWORD user_input_tick;    // keys: the user's own last input, as last seen
};

static KeyboardLight light;

// The thread's view of the toggle; GetKeyState brings it up to date first,
// without which GetKeyboardState may report a light that has since changed.
static int ScrollLockOn(void)
{
    GetKeyState(VK_SCROLL);
    BYTE keys[256];
    return GetKeyboardState(keys) && (keys[VK_SCROLL] & 1);
}

static void PressScrollLock(void)
{
    INPUT press[2] = {};
    for (int i = 0; i < 2; i++) {
        press[i].type = INPUT_KEYBOARD;
        press[i].ki.wVk = VK_SCROLL;
        press[i].ki.dwFlags = KEYEVENTF_EXTENDEDKEY | (i ? KEYEVENTF_KEYUP : 0);
    }
    light.own_press_tick = GetTickCount();
    if (!light.own_press_tick)
        light.own_press_tick = 1;
    SendInput(2, press, sizeof press[0]);
}

static HANDLE OpenKeyboardDevice(void)
{
    if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, DEVICE_NAME, DEVICE_TARGET))
        return INVALID_HANDLE_VALUE;
    HANDLE device = CreateFileW(DEVICE_PATH, GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0);
    // The name is needed only to open the device.
    DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                     DEVICE_NAME, DEVICE_TARGET);
    return device;
}

// Sets the Scroll Lock indicator of the device, the others as they are.
static int SetScrollIndicator(HANDLE device, int on)
{
    KEYBOARD_UNIT_ID_PARAMETER unit = {};
    KEYBOARD_INDICATOR_PARAMETERS shown = {};
    DWORD length = 0;
    if (!DeviceIoControl(device, IOCTL_KEYBOARD_QUERY_INDICATORS, &unit, sizeof unit, &shown,
                         sizeof shown, &length, 0) ||
        length < sizeof shown)
        return 0;
    KEYBOARD_INDICATOR_PARAMETERS wanted = shown;
    wanted.UnitId = unit.UnitId;
    if (on)
        wanted.LedFlags |= KEYBOARD_SCROLL_LOCK_ON;
    else
        wanted.LedFlags &= ~KEYBOARD_SCROLL_LOCK_ON;
    return DeviceIoControl(device, IOCTL_KEYBOARD_SET_INDICATORS, &wanted, sizeof wanted, 0, 0,
                           &length, 0) != 0;
}

static void StartBlinking(void)
{
    light.started = GetTickCount();
    light.phase = 0;
    light.device = OpenKeyboardDevice();
    if (light.device != INVALID_HANDLE_VALUE) {
        if (SetScrollIndicator(light.device, ScrollLockOn())) {
            light.method = LIGHT_DEVICE;
            return;
        }
        CloseHandle(light.device);
        light.device = INVALID_HANDLE_VALUE;
    }
    light.method = LIGHT_KEYS;
    light.user_scroll_on = ScrollLockOn();
    light.own_press_tick = 0;
    light.user_input_tick = LastInputTick();
}

// The last input is the user's unless it came right after a press of ours.
static void NoteUserInput(void)
{
    DWORD last = LastInputTick();
    if (!last)
        return;
    int ours = light.own_press_tick && last - light.own_press_tick <= OWN_INPUT_SLACK_MS;
    if (!ours)
        light.user_input_tick = last;
}

static int KeysMayBlink(void)
{
    return GetTickCount() - light.started < KEY_BLINK_LIMIT_MS &&
           !UserIsBusyOrAway(light.user_input_tick, AWAY_AFTER_MS);
}

void BlinkKeyboardLight(void)
{
    if (!tray_model->light_on)
        return;
    if (light.method == LIGHT_UNSTARTED)
        StartBlinking();
    if (light.method == LIGHT_DEVICE) {
        light.phase = !light.phase;
        // The system's own state is the user's: only the indicator changed.
        int user_on = ScrollLockOn();
        if (!SetScrollIndicator(light.device, light.phase ? !user_on : user_on)) {
            CloseHandle(light.device);
            light.device = INVALID_HANDLE_VALUE;
            light.method = LIGHT_GIVEN_UP;
        }
        return;
    }
    if (light.method != LIGHT_KEYS)
        return;
    NoteUserInput();
    // A light left changed is put back whatever the user does; a new blink
    // only while that is allowed.
    int changed = ScrollLockOn() != light.user_scroll_on;
    if ((changed && GetTickCount() - light.started < KEY_RESTORE_LIMIT_MS) || (!changed && KeysMayBlink()))
        PressScrollLock();
}

void StopKeyboardLight(void)
{
    if (light.method == LIGHT_DEVICE) {
        SetScrollIndicator(light.device, ScrollLockOn());
        CloseHandle(light.device);
    } else if (light.method == LIGHT_KEYS && ScrollLockOn() != light.user_scroll_on) {
        PressScrollLock();
    }
    light.method = LIGHT_UNSTARTED;
    light.device = INVALID_HANDLE_VALUE;
    tray_model->light_on = 0;
}
