// Senders and subjects in any script, after a whole check of the "modern"
// mailbox, and senders as people write them, after a check of the "people"
// mailbox: read back from the real menu items, the tip and the notices
// through the wide calls, and the stored filter list with its raw keys.
#include "gui/tray_fixture.h"

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "app/check_cycle.h"
#include "mail/filter_list.h"
#include "res/resource.h"
#include "tray/message_items.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

// Linked fonts serve only TrueType faces: the tip and the notices use this one.
const char MAIL_TEXT_FACE[] = "Microsoft Sans Serif";
// Messages of the mailbox (server numbers) that are made VIP.
const uint32_t VIP_NUMBERS[] = {14, 17};
// Messages whose tips are read: Greek, Cyrillic, Chinese, Japanese, Latin.
const uint32_t TIP_NUMBERS[] = {14, 15, 16, 17, 2};

std::wstring MenuItemText(HMENU menu, int position)
{
    WCHAR text[512] = L"";
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = text;
    info.cch = (UINT)COUNTOF(text);
    GetMenuItemInfoW(menu, (UINT)position, TRUE, &info);
    return text;
}

std::wstring WindowText(HWND window)
{
    WCHAR text[1024] = L"";
    GetWindowTextW(window, text, (int)COUNTOF(text));
    return text;
}

std::string Key(const std::string &from_line)
{
    char key[FILTER_KEY_SIZE];
    MakeFilterKey(from_line.c_str(), key);
    return key;
}

// Points at menu items one after another with the mouse, as a user does,
// and reads the tip beside each.
struct TipRun {
    std::vector<int> positions;
    size_t next = 0;
    int step = 0;
    DWORD since = 0;
    std::wstring before;
    std::vector<std::wstring> tips;
    std::vector<ControlFont> fonts;
};
TipRun tip_run;

void CALLBACK DriveTips(HWND, UINT, UINT_PTR, DWORD)
{
    HWND menu = OpenMenuWindow();
    if (!menu)
        return;
    if (tip_run.next == tip_run.positions.size()) {
        PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    }
    HWND tip_text = GetDlgItem(message_window, IDC_MESSAGE_TEXT);
    RECT item;
    if (!GetMenuItemRect(0, left_menu, (UINT)tip_run.positions[tip_run.next], &item))
        return;
    int x = (item.left + item.right) / 2, y = (item.top + item.bottom) / 2;
    if (tip_run.step == 0) {
        tip_run.before = WindowText(tip_text);
        MouseAt(x, y);
        tip_run.since = GetTickCount();
        tip_run.step = 1;
        return;
    }
    // Under Wine a jump of the pointer is sometimes seen by the menu only
    // with the next move; a hand on the mouse never holds it that still, so
    // the pointer wavers by a pixel within the item each second.
    DWORD waited = GetTickCount() - tip_run.since;
    if (waited / 1000 > (DWORD)tip_run.step - 1) {
        MouseAt(x + (tip_run.step % 2 ? 1 : 0), y);
        tip_run.step++;
    }
    // The tip for this item is up once its text has changed; a bound keeps
    // a tip that never comes from holding the test. A loaded machine can
    // take seconds to bring the pointer's move to the menu, and a tip read
    // too early would be taken for the next item's.
    std::wstring now = WindowText(tip_text);
    bool shown = IsWindowVisible(message_window) && now != tip_run.before;
    if (!shown && GetTickCount() - tip_run.since < 10000)
        return;
    tip_run.tips.push_back(shown ? now : L"");
    tip_run.fonts.push_back(FontOfControl(tip_text));
    tip_run.next++;
    tip_run.step = 0;
}

class UnicodeText : public TrayProgram {};

// Opens the left menu and lets DriveTips point at tip_run's positions.
void ReadTipsOfTheLeftMenu()
{
    SetCursorPos(900, 700);
    Pump(100);
    UINT_PTR driver = SetTimer(0, 0, 50, DriveTips);
    PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, 0, WM_LBUTTONDOWN);
    PumpUntil([] { return tip_run.next >= tip_run.positions.size(); }, 60000);
    Pump(300);
    KillTimer(0, driver);
}

TEST_F(UnicodeText, MenuTipNoticesAndStoredKeysAfterACheck)
{
    std::vector<ModernMessage> rows = ModernMessages();
    ASSERT_EQ(rows.size(), 20u);
    std::string list;
    for (uint32_t number : VIP_NUMBERS)
        list += "\x82\x80\x80\x80\x80" + Key(rows[number - 1].from_line) + "\t";
    CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
    UseAccount(0, "modern");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);

    // The menu: message 20 first, each item the decoded sender with "&" doubled.
    ASSERT_GE(GetMenuItemCount(left_menu), 2 + 20);
    for (uint32_t k = 0; k < 20; k++) {
        const ModernMessage &row = rows[19 - k];
        char expected[2 * SENDER_SIZE];
        MakeItemText(row.sender.c_str(), expected, sizeof expected);
        EXPECT_EQ(Utf8FromWide(MenuItemText(left_menu, 2 + (int)k)), expected) << row.from;
    }

    // The notices of the two VIP senders.
    std::vector<HWND> notices = Notices();
    ASSERT_EQ(notices.size(), 2u);
    std::set<std::string> shown, expected;
    for (HWND notice : notices) {
        shown.insert(Utf8FromWide(WindowText(GetDlgItem(notice, IDC_NOTICE_TEXT))));
        ControlFont font = FontOfControl(GetDlgItem(notice, IDC_NOTICE_TEXT));
        EXPECT_EQ(font.face, MAIL_TEXT_FACE);
        EXPECT_TRUE(font.truetype);
    }
    for (uint32_t number : VIP_NUMBERS)
        expected.insert("You've got a mail from " + rows[number - 1].sender + "\n" + rows[number - 1].summary);
    EXPECT_EQ(shown, expected);
    for (HWND notice : notices)
        DestroyWindow(notice);

    // The stored list: the VIP entries first, then each new sender, keyed on
    // its raw From value byte for byte.
    std::string stored = list;
    for (const ModernMessage &row : rows)
        if (std::find(std::begin(VIP_NUMBERS), std::end(VIP_NUMBERS), (uint32_t)(&row - &rows[0] + 1)) ==
            std::end(VIP_NUMBERS))
            stored += "\x80\x80\x80\x80\x80" + Key(row.from_line) + "\t";
    EXPECT_EQ(std::string(filter_list), stored);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "+"), stored);

    // The tips, pointed at with the mouse in the open menu.
    tip_run = TipRun();
    for (uint32_t number : TIP_NUMBERS)
        tip_run.positions.push_back(2 + (int)(20 - number));
    ReadTipsOfTheLeftMenu();
    ASSERT_EQ(tip_run.tips.size(), std::size(TIP_NUMBERS));
    for (size_t k = 0; k < tip_run.tips.size(); k++) {
        EXPECT_EQ(Utf8FromWide(tip_run.tips[k]), rows[TIP_NUMBERS[k] - 1].summary) << TIP_NUMBERS[k];
        EXPECT_EQ(tip_run.fonts[k].face, MAIL_TEXT_FACE) << TIP_NUMBERS[k];
        EXPECT_TRUE(tip_run.fonts[k].truetype) << TIP_NUMBERS[k];
    }
}

// The "people" mailbox (tests/servers/dovecot.py), in server order: the From
// value as it stands and the sender the menu shows for it.
struct PeopleRow {
    const char *from;
    const char *sender;
};
const PeopleRow PEOPLE_ROWS[] = {
    {"\"Some One\" <zzz@example.com>", "Some One"},
    {"<anne@example.com>", "anne@example.com"},
    {"  <xxx@korea.com>", "xxx@korea.com"},
    {"aperson@dom.ain (Anne P. Erson)", "Anne P. Erson"},
    {"MAILER-DAEMON@host.example.net (Mail Delivery System)", "Mail Delivery System"},
    {"MAILER DAEMON <>", "MAILER DAEMON"},
    {"\"Jetmail System\" <>", "Jetmail System"},
    {"Name <a@b.example>, Other <c@d.example>", "Name"},
    {"=?UTF-8?B?IA==?= <sp@x.example>", "sp@x.example"},
    {"=?ISO-8859-1?Q?\?= <e@x.example>", "e@x.example"},
    {"\"\" <noreply@x.example>", "noreply@x.example"},
    {"=?UTF-8?B?4oCuZ25wLmV4ZQ==?=", "gnp.exe"},
    {"No Subject <nosubject@example.test>", "No Subject"},
    {"No Date <nodate@example.test>", "No Date"},
    // Raw GB2312, which the header's Content-Type names.
    {"\xCF\xB5\xCD\xB3\xB9\xDC\xC0\xED\xD4\xB1 <postmaster@mail.example.cn>",
     "\xE7\xB3\xBB\xE7\xBB\x9F\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98"},
    {"Two Blanks <blanks@example.test>", "Two Blanks"},
};

// The tips beside the last four: the date alone without a subject, the
// subject alone without a date, a GB2312 subject, no blank in front of a
// subject written with two after its colon.
struct PeopleTip {
    uint32_t number;
    const char *tip;
};
const PeopleTip PEOPLE_TIPS[] = {
    {13, "Date: Mon, 02 Jan 2023 11:13:00"},
    {14, "Subject: Sent without a date"},
    {15, "Date: Mon, 02 Jan 2023 18:15:00\nSubject: "
         "\xE9\x82\xAE\xE4\xBB\xB6\xE4\xBC\xA0\xE8\xBE\x93\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81"},
    {16, "Date: Mon, 02 Jan 2023 11:16:00\nSubject: Two blanks after the colon"},
};

TEST_F(UnicodeText, SendersAsPeopleWriteThemAndTipsWithWhatTheHeaderHas)
{
    const uint32_t count = (uint32_t)std::size(PEOPLE_ROWS);
    UseAccount(0, "people");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);

    // The menu, newest first; the filter list keyed on each raw From value
    // as before, whatever the menu shows.
    ASSERT_GE(GetMenuItemCount(left_menu), 2 + (int)count);
    std::string stored;
    for (uint32_t k = 0; k < count; k++) {
        const PeopleRow &row = PEOPLE_ROWS[count - 1 - k];
        EXPECT_EQ(Utf8FromWide(MenuItemText(left_menu, 2 + (int)k)), row.sender) << row.from;
        stored += "\x80\x80\x80\x80\x80" + Key(PEOPLE_ROWS[k].from) + "\t";
    }
    EXPECT_EQ(std::string(filter_list), stored);

    tip_run = TipRun();
    for (const PeopleTip &tip : PEOPLE_TIPS)
        tip_run.positions.push_back(2 + (int)(count - tip.number));
    ReadTipsOfTheLeftMenu();
    ASSERT_EQ(tip_run.tips.size(), std::size(PEOPLE_TIPS));
    for (size_t k = 0; k < tip_run.tips.size(); k++)
        EXPECT_EQ(Utf8FromWide(tip_run.tips[k]), PEOPLE_TIPS[k].tip) << PEOPLE_TIPS[k].number;
}

}  // namespace
