// An IMAP account in the running tray program against the test run's
// Dovecot: its unread senders in the left menu, opened with a real click on
// the icon, and a message another session marks read gone once Check Mail
// Now (chosen with the mouse) has run.
#include "gui/tray_fixture.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "app/check_cycle.h"
#include "gui/mouse_input.h"
#include "res/resource.h"
#include "tray/tray_menus.h"
#include "win/support/raw_imap.h"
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
        std::string listeners = RequiredEnvironment("QUORVEL_DOVECOT_IMAP");
        std::string first = listeners.substr(0, listeners.find(' '));
        size_t colon = first.rfind(':');
        address = first.substr(0, colon);
        port = (uint16_t)atoi(first.substr(colon + 1).c_str());
        ASSERT_NE(port, 0) << listeners;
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

}  // namespace
