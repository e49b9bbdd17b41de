#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "tray/mail_text_font.h"
#include "core/state.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/alerts.h"

// A notice's own message: close it.
#define CLOSE_NOTICE_MESSAGE (WM_APP + 1)

enum { CASCADE_STEPS = 32, CAPTION_SIZE = 1022, NOTICE_TEXT_SIZE = SENDER_SIZE + SUMMARY_SIZE + 32 };

// The newest open notice, its own text, and how many more VIP messages it
// stands for.
static HWND newest_notice;
static char newest_notice_text[NOTICE_TEXT_SIZE];
static unsigned newest_notice_more;
// Notices opened by the current OpenNewMailNotices, for their cascade.
static int32_t notice_count;

static void NoticeText(const MessageSlot *slot, char *text, size_t size)
{
    snprintf(text, size, "You've got a mail from %s\n%s", slot->sender, slot->summary);
}

// Notice texts are UTF-8, as the slots keep them.
static void SetNoticeText(HWND notice, const char *text)
{
    WCHAR wide[NOTICE_TEXT_SIZE + 64];
    Utf8ToWide(text, wide, (int)COUNTOF(wide));
    SetDlgItemTextW(notice, IDC_NOTICE_TEXT, wide);
}

static void PlaceNotice(HWND notice, const MessageSlot *slot)
{
    int step = GetSystemMetrics(SM_CXSCREEN) / CASCADE_STEPS;
    int position = step * (notice_count % CASCADE_STEPS);
    SetWindowPos(notice, HWND_TOPMOST, position, position, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);

    char text[NOTICE_TEXT_SIZE];
    NoticeText(slot, text, sizeof text);
    SetNoticeText(notice, text);
}

static void CloseNotice(HWND notice)
{
    char caption[CAPTION_SIZE];
    int length = GetWindowTextA(notice, caption, sizeof caption);
    DestroyWindow(notice);
    if (length > 0) {
        // All notices share the caption: this brings the next open one
        // forward, without activation, as notices are shown.
        HWND next = FindWindowA(0, caption);
        if (next)
            SetWindowPos(next, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (tray_model->light_on)
        StopKeyboardLight();
}

// The dialog's parameter is the message slot the notice is for.
INT_PTR CALLBACK NoticeDlgProc(HWND notice, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DPICHANGED:
        // The dialog manager scales the notice; its text has a font of its own.
        UseMailTextFontAt(GetDlgItem(notice, IDC_NOTICE_TEXT), HIWORD(wparam));
        return FALSE;
    case WM_INITDIALOG:
        UseMailTextFont(GetDlgItem(notice, IDC_NOTICE_TEXT));
        PlaceNotice(notice, (const MessageSlot *)lparam);
        // Shown without taking the focus from the program the user works in.
        ShowWindow(notice, SW_SHOWNOACTIVATE);
        // A notice that takes no focus is read out only when announced: its
        // one text control, as an alert.
        NotifyWinEvent(EVENT_SYSTEM_ALERT, GetDlgItem(notice, IDC_NOTICE_TEXT), OBJID_CLIENT, CHILDID_SELF);
        if (settings->keyboard_light)
            tray_model->light_on = 1;
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wparam) != IDOK)
            return FALSE;
        if (HIWORD(wparam) == BN_CLICKED) {
            CloseNotice(notice);
            return TRUE;
        }
        return FALSE;
    case WM_MOUSEACTIVATE:
        // A click anywhere on a notice dismisses it, without activating it:
        // an active notice that closes would hand the activation to the
        // next notice. Closed once the click has been dealt with.
        PostMessageA(notice, CLOSE_NOTICE_MESSAGE, 0, 0);
        SetWindowLongPtrA(notice, DWLP_MSGRESULT, MA_NOACTIVATEANDEAT);
        return TRUE;
    case CLOSE_NOTICE_MESSAGE:
        CloseNotice(notice);
        return TRUE;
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

struct NoticeSearch {
    int looking;                              // whether text is looked for
    WCHAR text[NOTICE_TEXT_SIZE + 64];        // the text looked for, converted once
    int open;
    int found;
};

static BOOL CALLBACK VisitNotice(HWND window, LPARAM parameter)
{
    NoticeSearch *search = (NoticeSearch *)parameter;
    if (GetWindowLongPtrA(window, DWLP_DLGPROC) != (LONG_PTR)NoticeDlgProc)
        return TRUE;
    search->open++;
    if (search->looking) {
        WCHAR shown[NOTICE_TEXT_SIZE + 64];
        GetDlgItemTextW(window, IDC_NOTICE_TEXT, shown, (int)COUNTOF(shown));
        // The newest notice may carry the count of more messages after its own text.
        size_t length = wcslen(search->text);
        if (wcsncmp(shown, search->text, length) == 0 && (shown[length] == L'\0' || window == newest_notice))
            search->found = 1;
    }
    return TRUE;
}

static NoticeSearch FindNotices(const char *text)
{
    NoticeSearch search;
    search.looking = text != 0;
    search.text[0] = L'\0';
    if (text)
        Utf8ToWide(text, search.text, (int)COUNTOF(search.text));
    search.open = 0;
    search.found = 0;
    EnumThreadWindows(GetCurrentThreadId(), VisitNotice, (LPARAM)&search);
    return search;
}

void OpenNewMailNotices(void)
{
    notice_count = 0;
    int open = FindNotices(0).open;
    if (!IsWindow(newest_notice))
        newest_notice = 0;
    unsigned more = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        if (!message_table[i].notify)
            continue;
        message_table[i].notify = 0;
        // A server that gives its messages new ids at every session would
        // have the same mail announced at every cycle.
        char text[NOTICE_TEXT_SIZE];
        NoticeText(&message_table[i], text, sizeof text);
        if (FindNotices(text).found)
            continue;
        if (open >= MAX_OPEN_NOTICES) {
            more++;
            continue;
        }
        notice_count++;
        HWND notice = CreateDialogParamA(instance, IDD_NOTICE, main_window, NoticeDlgProc,
                                         (LPARAM)&message_table[i]);
        if (!notice)
            continue;
        open++;
        // Only the newest notice tells of more.
        if (newest_notice && newest_notice_more > 0)
            SetNoticeText(newest_notice, newest_notice_text);
        newest_notice = notice;
        CopyText(newest_notice_text, sizeof newest_notice_text, text);
        newest_notice_more = 0;
    }
    // Counted afresh each cycle, so mail that comes back every cycle
    // never adds up.
    if (more > 0 && newest_notice && more > newest_notice_more) {
        newest_notice_more = more;
        char text[NOTICE_TEXT_SIZE + 64];
        snprintf(text, sizeof text, "%s\n... and %u more VIP message%s.", newest_notice_text, more,
                 more == 1 ? "" : "s");
        SetNoticeText(newest_notice, text);
    }
}
