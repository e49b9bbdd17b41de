// Senders in the filter dialogs are drawn in a TrueType face, which font
// linking extends to every script; the dialogs' other texts keep the
// dialogs' own font.
#include "gui/filter_fixture.h"

#include <string>

#include "tray/mail_text_font.h"
#include "filter/filter_dialog.h"
#include "filter/quick_filter.h"
#include "mail/filter_list.h"
#include "res/resource.h"
#include "win/support/servers.h"

namespace {

const char MAIL_TEXT_FACE[] = "Microsoft Sans Serif";
const char DIALOG_FACE[] = "MS Sans Serif";
const int SLOT = 3;
// "Treat messages from" a Japanese sender.
const char JAPANESE_SENDER[] = "\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e";

// Filled by the timer callback while a dialog is open and read by the test once the dialog has
// returned.
struct Seen {
    bool opened;
    ControlFont mail_text, other;
    std::wstring text;
};
// Shared through globals because a timer procedure gets no argument of the test's own.
Seen seen;
int mail_control, other_control;

// The timer belongs to the thread, not to a window, so the dialog's own modal message loop runs
// this while the test is blocked in the call that opened it.
void CALLBACK ReadOpenDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = FindFirstWindow(GetCurrentProcessId(), "#32770", "Quorvel Message Filter", TITLE_PREFIX);
    // The timer is left running here, so the next tick looks again.
    if (!dialog || !GetDlgItem(dialog, mail_control))
        return;
    KillTimer(0, timer);
    seen.opened = true;
    seen.mail_text = FontOfControl(GetDlgItem(dialog, mail_control));
    seen.other = FontOfControl(GetDlgItem(dialog, other_control));
    WCHAR text[256] = L"";
    // Read as UTF-16, since the ANSI call would lose Japanese characters that the code page lacks.
    GetDlgItemTextW(dialog, mail_control, text, (int)COUNTOF(text));
    seen.text = text;
    // Without this the modal call would not return and the test would hang.
    EndDialog(dialog, 0);
}

class MailTextFont : public FilterState {
protected:
    void SetUp() override
    {
        FilterState::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so it has to be asked for
        // here.
        if (HasFatalFailure())
            return;
        CreateMailTextFont();
        ASSERT_NE(mail_text_font, nullptr);
        MessageSlot *slot = &message_table[SLOT];
        slot->present = 1;
        slot->visible = 1;
        CopyText(slot->sender, sizeof slot->sender, JAPANESE_SENDER);
        CopyText(slot->from_key, sizeof slot->from_key, "=?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>");
        char key[FILTER_KEY_SIZE];
        MakeFilterKey(slot->from_key, key);
        // An entry is one flag byte for each of the five accounts, then the key, then a tab. The
        // key comes from the raw From value, not from the decoded sender, because the quick filter
        // opens only for a message whose key has an entry.
        CopyText(filter_list, FILTER_LIST_SIZE, (std::string("\x80\x80\x80\x80\x80") + key + "\t").c_str());
        SetCursorPos(500, 400);
    }

    void TearDown() override
    {
        DeleteMailTextFont();
        FilterState::TearDown();
    }
};

TEST_F(MailTextFont, TheSenderTextsOfBothFilterDialogsAreTrueType)
{
    struct Case {
        const char *dialog;
        int mail_control, other_control;
    } cases[] = {
        {IDD_QUICK_FILTER, IDC_QUICK_TEXT, IDC_QUICK_VIP},
        {IDD_FILTER, IDC_FILTER_LIST, IDC_FILTER_TEXT},
    };
    for (const Case &c : cases) {
        // Cleared for each case, or a second dialog that never opened would pass on the first
        // one's fonts.
        seen = {};
        mail_control = c.mail_control;
        other_control = c.other_control;
        // Set before the dialog opens, because both calls below block until it has closed.
        UINT_PTR timer = SetTimer(0, 0, 100, ReadOpenDialog);
        if (c.dialog == IDD_QUICK_FILTER)
            QuickFilter(&message_table[SLOT]);
        else
            DialogBoxParamA(instance, IDD_FILTER, 0, FilterDlgProc, 0);
        // Needed when no dialog opened: the callback stops the timer only after it has found one.
        KillTimer(0, timer);
        ASSERT_TRUE(seen.opened) << c.dialog;
        EXPECT_EQ(seen.mail_text.face, MAIL_TEXT_FACE) << c.dialog;
        EXPECT_TRUE(seen.mail_text.truetype) << c.dialog;
        EXPECT_EQ(seen.other.face, DIALOG_FACE) << c.dialog;
        // Metric twins: the sender's line is as high as the labels around it.
        EXPECT_EQ(seen.mail_text.height, seen.other.height) << c.dialog;
        if (c.dialog == IDD_QUICK_FILTER)
            EXPECT_EQ(Utf8FromWide(seen.text), std::string("Treat messages from\n") + JAPANESE_SENDER + ":");
    }
}

}  // namespace
