// An IMAP account in the running tray program against the test run's
// Dovecot: its unread senders in the left menu, opened with a real click on
// the icon, and a message another session marks read gone once Check Mail
// Now (chosen with the mouse) has run. Against the scripted IMAP server: a
// mailbox that numbers its messages anew is shown, not announced again.
#include "gui/tray_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "config/seen_store.h"
#include "config/settings.h"
#include "gui/gui_driver.h"
#include "gui/mouse_input.h"
#include "gui/sound_capture.h"
#include "mail/filter_list.h"
#include "res/resource.h"
#include "tray/alerts.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"
#include "win/support/raw_imap.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

// What the user does in one showing of the left menu: read it, and choose
// the command with the mouse (0: close it with Escape).
struct MenuVisit {
    UINT choose = 0;
    DWORD seen_at = 0;
    int stage = 0;   // 0 not seen, 1 read, 2 pointer on the item, 3 done
    std::vector<std::string> senders;
};
MenuVisit visit;

// Runs inside the menu's own loop.
void CALLBACK VisitMenu(HWND, UINT, UINT_PTR, DWORD)
{
    HWND window = OpenMenuWindow();
    if (!window || visit.stage == 3)
        return;
    if (visit.stage == 0) {
        visit.stage = 1;
        visit.seen_at = GetTickCount();
        for (int position = 0; position < GetMenuItemCount(left_menu); position++) {
            UINT id = GetMenuItemID(left_menu, position);
            char text[256] = "";
            if (id >= FIRST_MESSAGE_COMMAND && id < FIRST_MESSAGE_COMMAND + MAX_MESSAGES &&
                GetMenuStringA(left_menu, (UINT)position, text, sizeof text, MF_BYPOSITION) > 0)
                visit.senders.push_back(text);
        }
        return;
    }
    // A person takes a moment before choosing.
    if (GetTickCount() - visit.seen_at < 800)
        return;
    if (!visit.choose) {
        visit.stage = 3;
        TypeKey(VK_ESCAPE);
        return;
    }
    int position = -1;
    for (int p = 0; p < GetMenuItemCount(left_menu); p++)
        if (GetMenuItemID(left_menu, p) == visit.choose)
            position = p;
    RECT item;
    if (position < 0 || !GetMenuItemRect(0, left_menu, (UINT)position, &item)) {
        visit.stage = 3;
        TypeKey(VK_ESCAPE);
        return;
    }
    int x = (item.left + item.right) / 2, y = (item.top + item.bottom) / 2;
    if (visit.stage == 1) {
        MouseAt(x, y);
        visit.stage = 2;
        visit.seen_at = GetTickCount() - 400;
        return;
    }
    visit.stage = 3;
    MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
    MouseAt(x, y, MOUSEEVENTF_LEFTUP);
}

class ImapMenu : public TrayProgram {
protected:
    void SetUp() override
    {
        TrayProgram::SetUp();
        PlainImapListener(&address, &port);
        ASSERT_NE(port, 0) << RequiredEnvironment("QUORVEL_DOVECOT_IMAP");
    }
    void TearDown() override
    {
        imap_port = IMAP_PORT;
        TrayProgram::TearDown();
    }
    // Clicks the icon and makes the visit; the senders the menu showed.
    std::vector<std::string> OpenLeftMenu(UINT choose)
    {
        visit = MenuVisit();
        visit.choose = choose;
        MouseAt(600, 300);
        Pump(300);
        UINT_PTR timer = SetTimer(0, 0, 50, VisitMenu);
        ClickAt(TRAY_ICON_X, TRAY_ICON_Y);
        EXPECT_TRUE(PumpUntil([] { return visit.stage == 3 && !OpenMenuWindow(); }, 20000))
            << "stage " << visit.stage;
        KillTimer(0, timer);
        return visit.senders;
    }

    std::string address;
    uint16_t port = 0;
};

TEST_F(ImapMenu, UnreadSendersAreShownAndMailReadElsewhereLeavesAfterCheckMailNow)
{
    // Checked at its interval, as a server without IDLE is.
    keep_idle_connections = 0;
    imap_port = port;
    UseAccount(0, "push", address.c_str());
    settings->accounts[0].protocol = PROTOCOL_IMAP;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    // Newest first.
    std::vector<std::string> all = {"Carol Jones", "Bob O'Neil", "Alice Example"};
    EXPECT_EQ(OpenLeftMenu(0), all);

    RawImap raw(address, port);
    ASSERT_TRUE(raw.connected());
    raw.Command("LOGIN push pw-push");
    ASSERT_NE(raw.Command("SELECT INBOX").find(" OK"), std::string::npos);
    ASSERT_NE(raw.Command("UID STORE 2 +FLAGS (\\Seen)").find(" OK"), std::string::npos);

    std::vector<std::string> before = OpenLeftMenu(IDM_CHECK_NOW);
    EXPECT_EQ(before, all) << "nothing changes before the check";
    EXPECT_TRUE(PumpUntil([] { return check_busy != 0; }, 15000)) << "Check Mail Now started no check";
    EXPECT_TRUE(FinishCycle());
    EXPECT_EQ(last_error, nullptr) << last_error;
    std::vector<std::string> after = OpenLeftMenu(0);

    // The mailbox as it was, whatever the test found.
    raw.Command("UID STORE 2 -FLAGS (\\Seen)");
    raw.Command("LOGOUT");
    EXPECT_EQ(after, (std::vector<std::string>{"Carol Jones", "Alice Example"}));
}

// The ids of the messages the slots hold, in order.
std::vector<std::string> HeldIds()
{
    std::vector<std::string> ids;
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].uidl[0] != '\0')
            ids.push_back(message_table[i].uidl);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A wave file of the account's own, so that every new-mail sound reaches
// the test run's capturing device.
struct AccountSound {
    std::string path;
    std::string capture;
    AccountSound()
    {
        char temp[MAX_PATH];
        EXPECT_GT(GetTempPathA(sizeof temp, temp), 0u);
        path = std::string(temp) + "quorvel-imap-mail.wav";
        FILE *file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file) {
            std::string wave = ToneWave(900, 4000, 22050);
            fwrite(wave.data(), 1, wave.size(), file);
            fclose(file);
        }
        capture = WinePath(RequiredEnvironment("QUORVEL_SOUND_CAPTURE"));
        DeleteSoundCaptures(capture);
    }
    ~AccountSound()
    {
        DeleteSoundCaptures(capture);
        DeleteFileA(path.c_str());
    }
    // Plays that reached the device: capture files holding more than a header.
    int Plays() const
    {
        int plays = 0;
        for (const std::string &data : SoundCaptures(capture))
            plays += data.size() > 1000;
        return plays;
    }
};

// Each connection to the transcript's server gives another UIDVALIDITY for
// the same two unread messages, one of them from a VIP. The first check
// announces them (sound, notice, light); the second shows the same senders
// and announces nothing, though none of its ids is one the program knew.
TEST_F(ImapMenu, AMailboxNumberedAnewIsShownAndNotAnnouncedAgain)
{
    imap_port = ScriptedImapPort("uidvalidity_renewed");
    ASSERT_NE(imap_port, 0);
    UseAccount(0, "short", "127.0.0.1");
    settings->accounts[0].protocol = PROTOCOL_IMAP;
    settings->accounts[0].security = SECURITY_NONE;
    settings->keyboard_light = 1;
    AccountSound sound;
    CopyText(settings->accounts[0].sound_file, SOUND_SIZE, sound.path.c_str());
    const char vip[] = "\x82\x80\x80\x80\x80";
    CopyText(filter_list, FILTER_LIST_SIZE, (std::string(vip) + "BEN LATE <BEN@EXAMPLE.TEST>\t").c_str());
    const std::vector<std::string> senders = {"Ben Late", "Ann Early"};

    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(new_visible_count, 2u);
    EXPECT_STREQ(TrayIconName(), IDI_FOUND);
    EXPECT_TRUE(PumpUntil([] { return Notices().size() == 1; }, 15000)) << "no VIP notice";
    EXPECT_TRUE(tray_model->light_on);
    EXPECT_TRUE(PumpUntil([&] { return sound.Plays() == 1; }, 15000)) << "no sound";
    EXPECT_EQ(OpenLeftMenu(0), senders);
    const std::vector<std::string> first_ids = HeldIds();
    ASSERT_EQ(first_ids.size(), 2u);

    for (HWND notice : Notices())
        DestroyWindow(notice);
    StopKeyboardLight();
    DeleteSoundCaptures(sound.capture);
    tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
    int connections = ScriptedImapConnections("uidvalidity_renewed");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    ASSERT_EQ(ScriptedImapConnections("uidvalidity_renewed"), connections + 1);
    EXPECT_EQ(new_visible_count, 0u) << "mail already announced was announced again";
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    // What a sound, a notice or the light would have done has had its time.
    Pump(1500);
    EXPECT_TRUE(Notices().empty()) << "the VIP notice opened again";
    EXPECT_FALSE(tray_model->light_on);
    EXPECT_EQ(sound.Plays(), 0) << "the new-mail sound played again";
    EXPECT_STREQ(TrayIconName(), IDI_IDLE);
    EXPECT_EQ(OpenLeftMenu(0), senders);
    // The same messages under ids of the new numbering only.
    std::vector<std::string> second_ids = HeldIds();
    ASSERT_EQ(second_ids.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        std::string uid = first_ids[i].substr(first_ids[i].find('.'));
        EXPECT_EQ(second_ids[i].substr(second_ids[i].find('.')), uid);
        EXPECT_NE(second_ids[i], first_ids[i]);
    }
}

// The present messages' senders of account 0, newest first as the menu shows them.
std::vector<std::string> PresentSenders()
{
    std::vector<std::pair<std::string, std::string>> held;   // uid's number, sender
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].present && message_table[i].account == 0 && !message_table[i].fresh)
            held.push_back({message_table[i].uidl, message_table[i].sender});
    std::sort(held.begin(), held.end(), [](const auto &a, const auto &b) {
        return strtoull(a.first.c_str() + a.first.find('.') + 1, 0, 10) >
               strtoull(b.first.c_str() + b.first.find('.') + 1, 0, 10);
    });
    std::vector<std::string> senders;
    for (const auto &entry : held)
        senders.push_back(entry.second);
    return senders;
}

// An IMAP account whose server offers IDLE: its connection stays open, and
// what happens in the mailbox is shown without waiting for the interval.
class ImapPush : public ImapMenu {};

// A second session logs into mailbox push and delivers a message from
// "Pushed Sender" with subject; the mailbox's UIDVALIDITY and the new UID,
// both empty when the delivery failed.
void DeliverToPush(RawImap &raw, const std::string &subject, std::string *validity, std::string *uid)
{
    ASSERT_TRUE(raw.connected());
    raw.Command("LOGIN push pw-push");
    ASSERT_NE(raw.Command("SELECT INBOX").find(" OK"), std::string::npos);
    std::string message = "From: Pushed Sender <pushed@example.test>\r\nSubject: " + subject + "\r\n\r\nBody.\r\n";
    std::string appended = raw.Command("APPEND INBOX {" + std::to_string(message.size()) + "+}\r\n" + message);
    ASSERT_NE(appended.find(" OK"), std::string::npos) << appended;
    size_t uid_at = appended.find("APPENDUID ");
    ASSERT_NE(uid_at, std::string::npos) << appended;
    *validity = std::to_string(strtoull(appended.c_str() + uid_at + 10, 0, 10));
    *uid = std::to_string(strtoull(appended.c_str() + appended.find(' ', uid_at + 10) + 1, 0, 10));
}

// On Dovecot: a message another session delivers is in the menu at once
// and announced once; marked read elsewhere, it leaves the menu. Suspend,
// chosen with the mouse, logs out; Resume connects again.
TEST_F(ImapPush, MailDeliveredAndReadElsewhereIsShownAtOnceAndSuspendLogsOut)
{
    UseImapAccountAt(0, "push", address.c_str(), port);
    AccountSound sound;
    CopyText(settings->accounts[0].sound_file, SOUND_SIZE, sound.path.c_str());
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    ASSERT_TRUE(AccountConnectionKept(0));
    const std::vector<std::string> all = {"Carol Jones", "Bob O'Neil", "Alice Example"};
    EXPECT_EQ(OpenLeftMenu(0), all);
    EXPECT_TRUE(PumpUntil([&] { return sound.Plays() == 1; }, 15000));
    DeleteSoundCaptures(sound.capture);

    RawImap raw(address, port);
    std::string validity, uid;
    DeliverToPush(raw, "While idling", &validity, &uid);
    ASSERT_FALSE(uid.empty());

    std::vector<std::string> with_new = {"Pushed Sender", "Carol Jones", "Bob O'Neil", "Alice Example"};
    EXPECT_TRUE(PumpUntil([&] { return PresentSenders() == with_new; }, 20000)) << "not pushed";
    EXPECT_STREQ(TrayIconName(), IDI_FOUND);
    EXPECT_EQ(OpenLeftMenu(0), with_new);
    EXPECT_TRUE(PumpUntil([&] { return sound.Plays() == 1; }, 15000)) << "not announced";
    bool found = false;
    std::string stored = ReadUserText(SEEN_KEY, "1", &found);
    EXPECT_NE(stored.find(validity + "." + uid), std::string::npos) << "not in the restart memory: " << stored;
    EXPECT_NE(ReadUserText(SETTINGS_KEY, "+").find("PUSHED SENDER <PUSHED@EXAMPLE.TEST>"), std::string::npos)
        << "the new sender is not in the saved filter list";

    ASSERT_NE(raw.Command("UID STORE " + uid + " +FLAGS (\\Seen)").find(" OK"), std::string::npos);
    EXPECT_TRUE(PumpUntil([&] { return PresentSenders() == all; }, 20000)) << "read elsewhere, still shown";
    EXPECT_EQ(OpenLeftMenu(0), all);
    EXPECT_EQ(sound.Plays(), 1) << "announced more than once";

    int logouts = DovecotLogouts("push");
    OpenLeftMenu(IDM_SUSPEND);
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(PumpUntil([&] { return DovecotLogouts("push") == logouts + 1; }, 20000)) << "no logout";
    EXPECT_FALSE(AccountConnectionKept(0));

    int logins = DovecotLogins("push", address);
    OpenLeftMenu(IDM_SUSPEND);
    EXPECT_FALSE(suspended);
    EXPECT_TRUE(PumpUntil([] { return AccountConnectionKept(0) != 0; }, 30000)) << "not connected again";
    EXPECT_EQ(DovecotLogins("push", address), logins + 1);

    // The mailbox as it was.
    raw.Command("UID STORE " + uid + " +FLAGS (\\Deleted)");
    raw.Command("UID EXPUNGE " + uid);
    raw.Command("LOGOUT");
    EXPECT_TRUE(PumpUntil([&] { return PresentSenders() == all; }, 20000));
}

// The server tells of nothing while the connection idles: Check Mail Now,
// chosen with the mouse, ends the IDLE and brings the third message, a
// VIP's, with its notice and the light; the program's end logs out.
TEST_F(ImapPush, CheckMailNowEndsTheIdleAndExitLogsOut)
{
    ASSERT_NE(ScriptedImapPort("kept_check_now"), 0);
    UseImapAccountAt(0, "short", "127.0.0.1", ScriptedImapPort("kept_check_now"));
    // The third message's sender is a VIP: its notice and the light come with the update.
    settings->keyboard_light = 1;
    const char vip[] = "\x82\x80\x80\x80\x80";
    CopyText(filter_list, FILTER_LIST_SIZE, (std::string(vip) + "CID PUSHED <CID@EXAMPLE.TEST>\t").c_str());
    int connections = ScriptedImapConnections("kept_check_now");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    ASSERT_TRUE(AccountConnectionKept(0));
    EXPECT_EQ(OpenLeftMenu(0), (std::vector<std::string>{"Ben Late", "Ann Early"}));

    OpenLeftMenu(IDM_CHECK_NOW);
    const std::vector<std::string> three = {"Cid Pushed", "Ben Late", "Ann Early"};
    EXPECT_TRUE(PumpUntil([&] { return PresentSenders() == three; }, 20000));
    EXPECT_TRUE(PumpUntil([] { return Notices().size() == 1; }, 15000)) << "no VIP notice";
    EXPECT_TRUE(tray_model->light_on);
    EXPECT_EQ(OpenLeftMenu(0), three);
    EXPECT_EQ(ScriptedImapConnections("kept_check_now"), connections + 1) << "over the kept connection";

    StopInThisProcess();
    std::vector<std::string> lines = ScriptedImapClientLines("kept_check_now");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "DONE\\r\\n");
    EXPECT_NE(lines.back().find(" LOGOUT"), std::string::npos) << lines.back();
    StartInThisProcess(true);
}

// A server that drops the kept connection (a BYE, then the close): the
// icon shows a server that cannot be reached, and the account is connected
// again after the pause, long before its interval.
TEST_F(ImapPush, ADroppedConnectionShowsNoConnectionAndIsReopened)
{
    ASSERT_NE(ScriptedImapPort("kept_dropped"), 0);
    UseImapAccountAt(0, "short", "127.0.0.1", ScriptedImapPort("kept_dropped"));
    int connections = ScriptedImapConnections("kept_dropped");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    ASSERT_TRUE(AccountConnectionKept(0));
    EXPECT_STREQ(TrayIconName(), IDI_FOUND);

    EXPECT_TRUE(PumpUntil([] { return !AccountConnectionKept(0) && no_connection; }, 20000)) << "not dropped";
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
    EXPECT_EQ(std::string(last_error ? last_error : ""), "No connection to server: 127.0.0.1.");
    EXPECT_TRUE(PumpUntil([&] { return ScriptedImapConnections("kept_dropped") == connections + 2; }, 30000))
        << "not connected again";
    EXPECT_TRUE(PumpUntil([] { return AccountConnectionKept(0) && !no_connection; }, 20000));
    // Numbered anew on the new connection: the same senders, taken in quietly.
    EXPECT_EQ(PresentSenders(), (std::vector<std::string>{"Ben Late", "Ann Early"}));
}

// Another account's server cannot be reached: mail pushed to the IMAP
// account is shown and announced, and the failure stays in the icon and
// the tooltip until that account is checked again.
TEST_F(ImapPush, AnotherAccountsFailureStaysShownBesidePushedMail)
{
    UseImapAccountAt(0, "push", address.c_str(), port);
    UseAccount(1, "short", "127.0.0.9");
    AccountSound sound;
    CopyText(settings->accounts[0].sound_file, SOUND_SIZE, sound.path.c_str());
    RunCheckCycle();
    ASSERT_TRUE(AccountConnectionKept(0));
    const char failure[] = "No connection to server: 127.0.0.9.";
    ASSERT_STREQ(last_error, failure);
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
    EXPECT_TRUE(PumpUntil([&] { return sound.Plays() == 1; }, 15000));
    DeleteSoundCaptures(sound.capture);

    RawImap raw(address, port);
    std::string validity, uid;
    DeliverToPush(raw, "Beside a failure", &validity, &uid);
    ASSERT_FALSE(uid.empty());

    std::vector<std::string> with_new = {"Pushed Sender", "Carol Jones", "Bob O'Neil", "Alice Example"};
    EXPECT_TRUE(PumpUntil([&] { return PresentSenders() == with_new; }, 20000)) << "not pushed";
    EXPECT_TRUE(PumpUntil([&] { return sound.Plays() == 1; }, 15000)) << "not announced";
    EXPECT_STREQ(last_error, failure);
    EXPECT_TRUE(no_connection);
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
    EXPECT_STREQ(TrayIconTip(), failure);
    EXPECT_EQ(OpenLeftMenu(0), with_new);

    // The mailbox as it was.
    raw.Command("UID STORE " + uid + " +FLAGS (\\Deleted)");
    raw.Command("UID EXPUNGE " + uid);
    raw.Command("LOGOUT");
    const std::vector<std::string> all = {"Carol Jones", "Bob O'Neil", "Alice Example"};
    EXPECT_TRUE(PumpUntil([&] { return PresentSenders() == all; }, 20000));
}

// The account dialog's OK saves the settings anew: the connection opened
// with the old ones logs out, and one with the new ones is opened.
TEST_F(ImapPush, TheAccountDialogsOkLogsOutAndConnectsAgain)
{
    UseImapAccountAt(0, "push", address.c_str(), port);
    SaveSettings();
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    ASSERT_TRUE(AccountConnectionKept(0));
    int logouts = DovecotLogouts("push");
    int logins = DovecotLogins("push", address);

    // As the menu opens the dialog.
    menu_open = 1;
    INT_PTR chosen = RunAccountDialog([](HWND dialog) {
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_OK));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
    }, 30000);
    menu_open = 0;
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(PumpUntil([&] { return DovecotLogouts("push") == logouts + 1; }, 20000)) << "no logout";
    EXPECT_TRUE(PumpUntil([&] { return DovecotLogins("push", address) == logins + 1 && AccountConnectionKept(0); },
                          30000))
        << "not connected again";
    EXPECT_EQ(PresentSenders(), (std::vector<std::string>{"Carol Jones", "Bob O'Neil", "Alice Example"}));
}

}  // namespace
