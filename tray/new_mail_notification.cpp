#include <windows.h>

#include "core/state.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/message_items.h"
#include "tray/new_mail_notification.h"
#include "tray/tray_icon.h"

enum { TITLE_SIZE = 64 };

void RaiseNewMailNotification(void)
{
    // As many whole characters as the shell's text field holds: no UTF-8
    // character gives more UTF-16 units than it has bytes.
    char senders[TRAY_NOTIFICATION_TEXT_SIZE] = "";
    int named = 0, full = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot *slot = &message_table[i];
        if (!slot->announce)
            continue;
        slot->announce = 0;
        if (!slot->present || !slot->visible || !settings->accounts[slot->account].windows_notification)
            continue;
        if (!full)
            full = !AddToSenderList(senders, sizeof senders, slot->sender);
        named++;
    }
    if (named == 0)
        return;
    char title[TITLE_SIZE];
    if (!LoadStringA(instance, IDS_NEW_MAIL_TITLE, title, sizeof title))
        return;
    WCHAR wide_title[TITLE_SIZE];
    WCHAR wide_senders[TRAY_NOTIFICATION_TEXT_SIZE];
    WidenText(title, CP_ACP, wide_title, COUNTOF(wide_title));
    Utf8ToWide(senders, wide_senders, (int)COUNTOF(wide_senders));
    ShowTrayNotification(wide_title, wide_senders);
}
