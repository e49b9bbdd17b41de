// Check cycles of the running tray program against the test run's Dovecot:
// what the icon, its tooltip, the status item and the menu say afterwards.
#include "gui/tray_fixture.h"

#include <string.h>

#include <algorithm>

#include "app/check_cycle.h"
#include "app/frame.h"
#include "mail/filter_list.h"
#include "res/resource.h"
#include "tray/alerts.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"
#include "win/support/servers.h"

namespace {

class CheckCycle : public TrayProgram {
protected:
    // Every present message's sender becomes VIP for its account; counts them.
    static void MakeEverySenderVip(int *senders)
    {
        for (int i = 0; i < MAX_MESSAGES; i++) {
            if (!message_table[i].present)
                continue;
            char key[FILTER_KEY_SIZE];
            MakeFilterKey(message_table[i].sender, key);
            char *entry = FindFilterEntry(key, 0);
            ASSERT_NE(entry, nullptr) << key;
            entry[0] = (char)(FILTER_MARK | FILTER_VIP);
            if (senders)
                ++*senders;
        }
    }

    // The status item's text, or "" when the left menu has none.
    static std::string StatusItem()
    {
        // The item is found by its command id, not by its position, so message items above it do
        // not matter.
        for (const Item &item : LeftMenuItems())
            if (item.id == IDM_STATUS)
                return item.text;
        return "";
    }

    static std::string StringEntry(UINT id)
    {
        // Takes the expected wording from the program's own string table, so a reworded resource
        // does not break the tests. Text beyond 255 characters would be cut.
        char text[256];
        LoadStringA(GetModuleHandleA(0), id, text, sizeof text);
        return text;
    }
};

TEST_F(CheckCycle, StartsWithTheSleepingIconAndStatus)
{
    EXPECT_TRUE(TrayIconExists(message_window));
    EXPECT_STREQ(TrayIconName(), IDI_IDLE);
    EXPECT_STREQ(TrayIconTip(), "Sleeping..");
    EXPECT_EQ(StatusItem(), "Status: Sleeping...");
    EXPECT_EQ(std::string(tray_model->status_help), StringEntry(IDS_SLEEPING_HELP));
}

TEST_F(CheckCycle, MailGivesTheFoundIconAndSummary)
{
    UseAccount(0, "short");
    RunCheckCycle();
    EXPECT_EQ(last_error, nullptr);
    EXPECT_STREQ(tray_model->status_text, "You've got mail! - 3 new messages.");
    EXPECT_STREQ(TrayIconName(), IDI_FOUND);
    EXPECT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages.");
    EXPECT_EQ(StatusItem(), "");
    EXPECT_TRUE(TrayIconExists(message_window));
    EXPECT_FALSE(check_busy);
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 0u);
}

TEST_F(CheckCycle, NoMailGivesTheTimeAndNoNewMail)
{
    UseAccount(0, "empty");
    RunCheckCycle();
    EXPECT_EQ(last_error, nullptr);
    unsigned hour = 99, minute = 99;
    char rest[64] = "";
    ASSERT_EQ(sscanf(tray_model->status_text, "At %2u:%2u %63[^\n]", &hour, &minute, rest), 3) << tray_model->status_text;
    EXPECT_LT(hour, 24u);
    EXPECT_LT(minute, 60u);
    EXPECT_STREQ(rest, "you have no new message.");
    EXPECT_EQ(strlen(tray_model->status_text), strlen("At 09:05 you have no new message."));
    EXPECT_STREQ(TrayIconName(), IDI_IDLE);
    EXPECT_STREQ(TrayIconTip(), tray_model->status_text);
    EXPECT_EQ(StatusItem(), "Status: No New Mail");
    EXPECT_EQ(std::string(tray_model->status_help), StringEntry(IDS_NO_MAIL_HELP));
}

TEST_F(CheckCycle, FailuresGiveTheirIconStatusAndText)
{
    struct Case {
        const char *what;
        const char *first_server;   // account 1, nullptr for none
        const char *second_password; // account 2 on "short", nullptr for none
        const char *icon;
        const char *status;
        const char *text;
    } cases[] = {
        {"unreachable", "127.0.0.9", nullptr, IDI_DISABLED, "Status: no connection",
         "No connection to server: 127.0.0.9."},
        {"wrong password", nullptr, "wrong", IDI_FAILED, "Status: unable to check email",
         nullptr},
        // The later account's text, and the icon of the failed connection.
        {"both", "127.0.0.9", "wrong", IDI_DISABLED, "Status: no connection", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int a = 0; a < MAX_ACCOUNTS; a++)
            settings->accounts[a].active = 0;
        if (c.first_server)
            UseAccount(0, "short", c.first_server);
        if (c.second_password)
            UseAccount(1, "short", nullptr, c.second_password);
        RunCheckCycle();
        std::string text = c.text ? c.text : "Password denied: short at " + dovecot_address;
        ASSERT_NE(last_error, nullptr);
        EXPECT_EQ(std::string(last_error), text);
        EXPECT_STREQ(TrayIconName(), c.icon);
        EXPECT_EQ(std::string(TrayIconTip()), text.substr(0, TRAY_TIP_LIMIT));
        EXPECT_EQ(StatusItem(), c.status);
        EXPECT_EQ(std::string(tray_model->status_help), text);
    }
}

// A login the server cannot take just now: the icon of a check that could
// not be done, a text that does not send the user to the password, and the
// account checked again at its next interval.
TEST_F(CheckCycle, BusyMailboxGivesTheDisabledIconAndIsCheckedAgain)
{
    pop3_port = ScriptedPort("pass_in_use");
    ASSERT_NE(pop3_port, 0);
    UseAccount(0, "tester", "127.0.0.1", "pw-tester");
    const std::string text = "tester@127.0.0.1 is busy; Quorvel tries again at the next check";
    const std::string log_path =
        WinePath(RequiredEnvironment("QUORVEL_SCRIPTED_LOGS")) + "\\pass_in_use.log";
    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        std::string log_before = ReadWholeFile(log_path);
        tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
        RunCheckCycle();
        ASSERT_NE(last_error, nullptr);
        EXPECT_EQ(std::string(last_error), text);
        EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
        EXPECT_EQ(std::string(TrayIconTip()), text.substr(0, TRAY_TIP_LIMIT));
        EXPECT_EQ(StatusItem(), "Status: mailbox busy");
        EXPECT_EQ(std::string(tray_model->status_help), text);
        EXPECT_TRUE(settings->accounts[0].active);
        EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 0u);
        // This cycle made a connection of its own and logged in.
        std::string log_after = ReadWholeFile(log_path);
        EXPECT_GT(log_after.size(), log_before.size());
        EXPECT_NE(log_after.find("PASS pw-tester", log_before.size()), std::string::npos);
    }
}

TEST_F(CheckCycle, AnAccountWhoseStoredPasswordCouldNotBeOpenedAsksForIt)
{
    UseAccount(0, "short", nullptr, "");
    settings->accounts[0].kept_values = KEPT_LETTER('C');
    RunCheckCycle();
    const std::string text = "Enter the password of short again in Account Setup";
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(std::string(last_error), text);
    EXPECT_STREQ(TrayIconName(), IDI_FAILED);
    EXPECT_EQ(std::string(TrayIconTip()), text.substr(0, TRAY_TIP_LIMIT));
    EXPECT_EQ(std::string(tray_model->status_help), text);
    for (int i = 0; i < MAX_MESSAGES; i++)
        EXPECT_FALSE(message_table[i].present) << "the account was checked";
}

TEST_F(CheckCycle, MessageItemsFollowTheSlotOrderInColumns)
{
    UseAccount(0, "big");
    UseAccount(1, "second");
    // Account 2's colour mark is missing: its items are greyed, without a mark.
    account_bitmaps[1] = nullptr;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);

    int bar = GetSystemMetrics(SM_CYMENU);
    int rows = GetSystemMetrics(SM_CYSCREEN) / bar - 4;
    if (rows < 8)
        rows = 8;
    std::vector<Item> items = LeftMenuItems();
    ASSERT_GT(items.size(), 57u);
    EXPECT_EQ(items[0].id, (UINT)IDM_LOGO);
    EXPECT_TRUE(items[1].type & MFT_SEPARATOR);

    // 50 of the big mailbox, newest first, then the 7 of the second account.
    for (int k = 0; k < 57; k++) {
        const Item &item = items[2 + k];
        SCOPED_TRACE(item.text);
        ASSERT_EQ(item.id, (UINT)(FIRST_MESSAGE_COMMAND + k));
        const MessageSlot &slot = message_table[k];
        EXPECT_EQ(slot.menu_id, FIRST_MESSAGE_COMMAND + k);
        if (k < 50) {
            char sender[SENDER_SIZE];
            snprintf(sender, sizeof sender, "Sender %04d", 5000 - k);
            EXPECT_EQ(item.text, sender);
            EXPECT_EQ(slot.account, 0);
            EXPECT_FALSE(item.state & MFS_GRAYED);
            EXPECT_NE(item.bitmap, nullptr);
            EXPECT_EQ(item.bitmap, items[2].bitmap);
        } else {
            EXPECT_EQ(slot.account, 1);
            EXPECT_EQ(slot.number, (uint32_t)(7 - (k - 50)));
            EXPECT_TRUE(item.state & MFS_GRAYED);
            EXPECT_EQ(item.bitmap, nullptr);
        }
        EXPECT_EQ((item.type & MFT_MENUBARBREAK) != 0, (2 + k) % rows == 0) << "position " << 2 + k;
    }
    EXPECT_EQ(items[2 + 57].type & MFT_SEPARATOR, (UINT)MFT_SEPARATOR);
    EXPECT_EQ(items[2 + 58].id, (UINT)IDM_CHECK_NOW);
}

// Account 1 holds every slot when account 2 becomes active and is checked
// alone: the cycle's start gives account 2 its share, so its three messages
// are shown and announced in that very cycle.
TEST_F(CheckCycle, ANewlyActiveAccountIsShownInItsFirstCycle)
{
    UseAccount(0, "big");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    int held = 0;
    for (int i = 0; i < MAX_MESSAGES; i++)
        held += message_table[i].present && message_table[i].account == 0;
    ASSERT_EQ(held, MAX_MESSAGES);
    ASSERT_EQ(tray_model->account_runtime[0].elapsed_seconds, 0u);

    UseAccount(1, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_EQ(new_visible_count, 3u);
    EXPECT_TRUE(tray_model->account_runtime[1].has_new_mail);
    int items = 0;
    for (const Item &item : LeftMenuItems()) {
        for (int i = 0; i < MAX_MESSAGES; i++) {
            const MessageSlot &slot = message_table[i];
            if (slot.account == 1 && slot.present && item.id == (UINT)slot.menu_id &&
                item.text.rfind(slot.sender, 0) == 0 && slot.sender[0] != '\0')
                items++;
        }
    }
    EXPECT_EQ(items, 3);
    EXPECT_STREQ(tray_model->status_text, "You've got mail! - 53 new messages.");
}

// A message whose header has not been read has no item to show.
TEST_F(CheckCycle, AMessageWithoutItsHeaderIsNotListed)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    size_t before = LeftMenuItems().size();
    // A reference into the table, so the menu_id read at the end is the one RebuildMessageItems
    // left there.
    MessageSlot &slot = message_table[0];
    ASSERT_TRUE(slot.present);
    ASSERT_EQ(slot.menu_id, FIRST_MESSAGE_COMMAND);
    // Puts the slot into the state of a message known to exist but with neither sender nor summary
    // read.
    slot.fresh = 1;
    slot.sender[0] = '\0';
    slot.summary[0] = '\0';
    RebuildMessageItems();
    std::vector<Item> items = LeftMenuItems();
    EXPECT_EQ(items.size(), before - 1);
    // The remaining items keep their ids: the first command id stays unused instead of passing to
    // the next message.
    for (const Item &item : items)
        EXPECT_NE(item.id, (UINT)FIRST_MESSAGE_COMMAND);
    EXPECT_EQ(slot.menu_id, 0);
}

TEST_F(CheckCycle, SenderTextsAreShownAsTheyStand)
{
    UseAccount(0, "modern");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    bool found = false;
    for (const Item &item : LeftMenuItems())
        if (item.text == "AT&&T Billing")
            found = true;
    EXPECT_TRUE(found);
}

TEST_F(CheckCycle, VipMailOpensCascadedNoticesAndTheLightBlinksUntilOneCloses)
{
    // Scroll Lock is on before the first notice; it must end up as it was.
    if (!(GetKeyState(VK_SCROLL) & 1)) {
        keybd_event(VK_SCROLL, 0, KEYEVENTF_EXTENDEDKEY, 0);
        keybd_event(VK_SCROLL, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
        Pump(100);
    }
    ASSERT_TRUE(GetKeyState(VK_SCROLL) & 1);

    const char vip[] = "\x82\x80\x80\x80\x80";
    std::string list = std::string(vip) + "ALICE EXAMPLE <ALICE@EXAMPLE.TEST>\t" + vip +
                       "BOB O'NEIL <BOB@EXAMPLE.TEST>\t";
    CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);

    std::vector<HWND> notices = Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(tray_model->light_on);
    Pump(1000);
    int step = GetSystemMetrics(SM_CXSCREEN) / 32;
    std::vector<std::pair<int, int>> corners;
    for (HWND notice : notices) {
        EXPECT_TRUE(IsWindowVisible(notice));
        RECT frame;
        GetWindowRect(notice, &frame);
        corners.push_back({frame.left, frame.top});
        EXPECT_TRUE(GetWindowLongA(notice, GWL_EXSTYLE) & WS_EX_TOPMOST);
    }
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(corners[0], std::make_pair(step, step));
    EXPECT_EQ(corners[1], std::make_pair(2 * step, 2 * step));

    char text[512];
    GetDlgItemTextA(notices[0], IDC_NOTICE_TEXT, text, sizeof text);
    EXPECT_EQ(strncmp(text, "You've got a mail from ", 23), 0) << text;
    EXPECT_NE(strstr(text, "\nDate: "), nullptr) << text;
    EXPECT_NE(strstr(text, "\nSubject: Short note "), nullptr) << text;

    SendMessageA(notices[0], WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(notices[0]));
    EXPECT_FALSE(tray_model->light_on);
    // The light stays off, the other notice open, also over later ticks.
    Pump(1200);
    EXPECT_TRUE(IsWindowVisible(notices[1]));
    EXPECT_TRUE(GetKeyState(VK_SCROLL) & 1);
}

// A server that gives its messages new ids at every session: the same VIP
// mail comes back as new at every cycle, and more of it than may be shown.
TEST_F(CheckCycle, NoticesNeverRepeatAnOpenOneAndStayFewWithACountOfTheRest)
{
    UseAccount(0, "renumbered", "127.0.0.1");
    pop3_port = ScriptedPort("renumbered_vip");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_EQ(Notices().size(), 0u);
    // Every sender becomes VIP for the account.
    int senders = 0;
    ASSERT_NO_FATAL_FAILURE(MakeEverySenderVip(&senders));
    ASSERT_EQ(senders, 8);

    for (int cycle = 0; cycle < 6; cycle++) {
        SCOPED_TRACE(cycle);
        UseAccount(0, "renumbered", "127.0.0.1");
        RunCheckCycle();
        ASSERT_EQ(last_error, nullptr);
        std::vector<HWND> notices = Notices();
        ASSERT_EQ(notices.size(), (size_t)MAX_OPEN_NOTICES);
        std::vector<std::string> texts;
        int counted = 0;
        for (HWND notice : notices) {
            char text[512];
            GetDlgItemTextA(notice, IDC_NOTICE_TEXT, text, sizeof text);
            texts.push_back(text);
            const char *more = strstr(text, "\n... and ");
            if (more) {
                counted++;
                EXPECT_STREQ(more, "\n... and 3 more VIP messages.");
            }
        }
        EXPECT_EQ(counted, 1);
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    }

    // With a notice closed, the next cycle fills its place with mail not
    // shown yet, and the count of the rest stays true.
    std::vector<HWND> notices = Notices();
    SendMessageA(notices[0], WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_EQ(Notices().size(), (size_t)MAX_OPEN_NOTICES - 1);
    UseAccount(0, "renumbered", "127.0.0.1");
    RunCheckCycle();
    notices = Notices();
    EXPECT_EQ(notices.size(), (size_t)MAX_OPEN_NOTICES);
    int counted = 0;
    for (HWND notice : notices) {
        char text[512];
        GetDlgItemTextA(notice, IDC_NOTICE_TEXT, text, sizeof text);
        counted += strstr(text, "\n... and 3 more VIP messages.") != nullptr;
    }
    EXPECT_EQ(counted, 1);
}

// Where a click on the notice lands on the notice itself, not on another
// one in front of it: the middle of its text, or of its caption.
static bool ExposedPoint(HWND notice, bool caption, POINT *point)
{
    RECT frame;
    if (caption) {
        GetWindowRect(notice, &frame);
        point->x = (frame.left + frame.right) / 2;
        point->y = frame.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    } else {
        GetWindowRect(GetDlgItem(notice, IDC_NOTICE_TEXT), &frame);
        point->x = (frame.left + frame.right) / 2;
        point->y = (frame.top + frame.bottom) / 2;
    }
    return GetAncestor(WindowFromPoint(*point), GA_ROOT) == notice;
}

// A click on a notice's text or caption moves the focus to its OK button,
// which dismisses it: the notice is gone, not only hidden, so dismissed
// notices never keep new ones from opening.
TEST_F(CheckCycle, ANoticeDismissedByAClickIsGoneAndNewVipMailOpensOneAgain)
{
    UseAccount(0, "renumbered", "127.0.0.1");
    pop3_port = ScriptedPort("renumbered_vip");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_NO_FATAL_FAILURE(MakeEverySenderVip(nullptr));
    UseAccount(0, "renumbered", "127.0.0.1");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_EQ(Notices().size(), (size_t)MAX_OPEN_NOTICES);
    Pump(300);

    for (int click = 0; click < MAX_OPEN_NOTICES; click++) {
        bool caption = click % 2 == 1;
        SCOPED_TRACE(std::string(caption ? "caption" : "text") + " click " + std::to_string(click + 1));
        HWND target = 0;
        POINT point = {};
        for (HWND notice : Notices())
            if (ExposedPoint(notice, caption, &point)) {
                target = notice;
                break;
            }
        ASSERT_NE(target, nullptr) << "no notice shows its " << (caption ? "caption" : "text");
        ClickAt(point.x, point.y);
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(target); }, 15000))
            << "the dismissed notice still exists" << (IsWindowVisible(target) ? "" : ", hidden");
        EXPECT_EQ(Notices().size(), (size_t)(MAX_OPEN_NOTICES - click - 1));
    }
    EXPECT_FALSE(tray_model->light_on);

    // The same mail comes back as new: every notice opens again.
    UseAccount(0, "renumbered", "127.0.0.1");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_EQ(Notices().size(), (size_t)MAX_OPEN_NOTICES);
    for (HWND notice : Notices())
        EXPECT_TRUE(IsWindowVisible(notice));
    EXPECT_TRUE(tray_model->light_on);
}

TEST_F(CheckCycle, TheIconComesBackWithANewTaskBar)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_TRUE(TrayIconExists(message_window));
    NOTIFYICONDATAA record = {};
    record.cbSize = NOTIFYICONDATAA_V1_SIZE;
    record.hWnd = message_window;
    record.uID = 0;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &record));
    ASSERT_FALSE(TrayIconExists(message_window));
    SendMessageA(message_window, TaskbarCreatedMessage(), 0, 0);
    EXPECT_TRUE(TrayIconExists(message_window));
    EXPECT_STREQ(TrayIconName(), IDI_FOUND);
    EXPECT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages.");
}

TEST_F(CheckCycle, TheTimerChecksDueAccountsOnly)
{
    UseAccount(0, "short");
    UseAccount(1, "empty");
    tray_model->account_runtime[1].elapsed_seconds = 10;
    // Two ticks make a second; the first account is due, the second is not.
    OnCheckTick(CHECK_TIMER_ID);
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 60u);
    OnCheckTick(CHECK_TIMER_ID);
    ASSERT_TRUE(FinishCycle());
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 0u);
    EXPECT_EQ(tray_model->account_runtime[1].elapsed_seconds, 11u);
    EXPECT_STREQ(tray_model->status_text, "You've got mail! - 3 new messages.");

    // While a menu is open the seconds stand still.
    menu_open = 1;
    EXPECT_EQ(OnCheckTick(CHECK_TIMER_ID), 1);
    EXPECT_EQ(OnCheckTick(CHECK_TIMER_ID), 0);
    EXPECT_EQ(tray_model->account_runtime[1].elapsed_seconds, 11u);
    menu_open = 0;
    EXPECT_EQ(OnCheckTick(CHECK_TIMER_ID), 1);
    EXPECT_EQ(OnCheckTick(CHECK_TIMER_ID), 1);
    EXPECT_EQ(tray_model->account_runtime[1].elapsed_seconds, 12u);
    EXPECT_EQ(OnCheckTick(999), 0);
}

TEST_F(CheckCycle, ShutdownTakesTheIconAwayAndReleasesTheState)
{
    ASSERT_TRUE(TrayIconExists(message_window));
    Shutdown();
    EXPECT_FALSE(TrayIconExists(message_window));
    EXPECT_EQ(settings, nullptr);
}

}  // namespace
