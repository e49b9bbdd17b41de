#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>

#include "core/state.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/alerts.h"

enum { CASCADE_STEPS = 32, CAPTION_SIZE = 1022 };

static void PressScrollLock(void)
{
    keybd_event(VK_SCROLL, 0, KEYEVENTF_EXTENDEDKEY, 0);
    keybd_event(VK_SCROLL, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
}

void BlinkKeyboardLight(void)
{
    if (app->light_on)
        PressScrollLock();
}

void StopKeyboardLight(void)
{
    // GetKeyState brings this thread's key state up to date first; without
    // it GetKeyboardState may report a light that has since changed.
    GetKeyState(VK_SCROLL);
    BYTE keys[256];
    if (GetKeyboardState(keys) && (keys[VK_SCROLL] & 1))
        PressScrollLock();
    app->light_on = 0;
}

static void PlaceNotice(HWND notice)
{
    int step = GetSystemMetrics(SM_CXSCREEN) / CASCADE_STEPS;
    int position = step * (app->notice_count % CASCADE_STEPS);
    SetWindowPos(notice, HWND_TOPMOST, position, position, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);

    const MessageSlot *slot = &message_table[notice_slot];
    char text[SENDER_SIZE + SUMMARY_SIZE + 32];
    snprintf(text, sizeof text, "You've got a mail from %s\n%s", slot->sender, slot->summary);
    WCHAR wide[COUNTOF(text)];
    Utf8ToWide(text, wide, (int)COUNTOF(wide));
    SetDlgItemTextW(notice, IDC_NOTICE_TEXT, wide);
}

static void CloseNotice(HWND notice)
{
    char caption[CAPTION_SIZE];
    int length = GetWindowTextA(notice, caption, sizeof caption);
    DestroyWindow(notice);
    if (length > 0) {
        // All notices share the caption: this brings the next open one
        // forward. Activating it would give its OK button the focus, which
        // ends a notice, so it comes forward without activation.
        HWND next = FindWindowA(0, caption);
        if (next)
            SetWindowPos(next, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (app->light_on)
        StopKeyboardLight();
}

INT_PTR CALLBACK NoticeDlgProc(HWND notice, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        PlaceNotice(notice);
        // Shown without taking the focus: the OK button's focus ends the
        // notice, so a notice that took it would be gone before it was seen.
        ShowWindow(notice, SW_SHOWNOACTIVATE);
        app->light_on = 1;
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wparam) != IDOK)
            return FALSE;
        if (HIWORD(wparam) == BN_CLICKED) {
            CloseNotice(notice);
            return TRUE;
        }
        if (HIWORD(wparam) == BN_SETFOCUS) {
            EndDialog(notice, 1);
            if (app->light_on)
                StopKeyboardLight();
            return TRUE;
        }
        return FALSE;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        BYTE key = LOBYTE(wparam);
        if (key == VK_RETURN || key == VK_ESCAPE || key == VK_SPACE) {
            CloseNotice(notice);
            return TRUE;
        }
        return FALSE;
    }
    case WM_SYSCOMMAND:
        if ((wparam & 0xFFF0) == SC_CLOSE) {
            CloseNotice(notice);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

void PlayNewMailSounds(void)
{
    BOOL played = FALSE;
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        const Account *account = &app->accounts[a];
        if (!account->has_new_mail)
            continue;
        if (account->sound_file[0] && PlaySoundA(account->sound_file, 0, SND_NODEFAULT)) {
            played = TRUE;
            continue;
        }
        if (played)
            continue;
        played = PlaySoundA("New Mail Notification", 0, SND_ALIAS);
        if (!played)
            played = MessageBeep(0);
    }
}
