// New mail told through Windows' notifications, and the VIP notice held
// back while Windows says the user is busy.
//
// The notification's record is taken on its way to the real shell (Wine's
// task bar shows it as a balloon, whose text lives in the task bar's own
// process); what Windows answers SHQueryUserNotificationState is put in
// front of the call, since Wine knows no presentation mode or quiet time.
#include "gui/tray_fixture.h"

#include <commctrl.h>
#include <shellapi.h>

#include <set>
#include <string>
#include <vector>

#include "app/check_cycle.h"
#include "core/wide_text.h"
#include "mail/message_slots.h"
#include "res/resource.h"
#include "tray/alerts.h"
#include "win/support/registry_support.h"

namespace {

typedef BOOL(WINAPI *NotifyCallW)(DWORD, PNOTIFYICONDATAW);
NotifyCallW real_notify;

struct Raised {
    DWORD cb_size;
    std::wstring title, text;
    DWORD info_flags;
    HICON icon;
    BOOL shown;
};
std::vector<Raised> raised;

BOOL WINAPI RecordNotification(DWORD message, PNOTIFYICONDATAW record)
{
    BOOL shown = real_notify(message, record);
    if (message == NIM_MODIFY && (record->uFlags & NIF_INFO))
        raised.push_back({record->cbSize, record->szInfoTitle, record->szInfo, record->dwInfoFlags,
                          record->hBalloonIcon, shown});
    return shown;
}

typedef HRESULT(WINAPI *PresenceCall)(QUERY_USER_NOTIFICATION_STATE *);
PresenceCall real_presence;
QUERY_USER_NOTIFICATION_STATE answered_state = QUNS_ACCEPTS_NOTIFICATIONS;
int presence_asked;

HRESULT WINAPI AnswerPresence(QUERY_USER_NOTIFICATION_STATE *state)
{
    presence_asked++;
    *state = answered_state;
    return S_OK;
}

std::string Narrow(const std::wstring &wide)
{
    char text[1024] = "";
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text, sizeof text, nullptr, nullptr);
    return text;
}

std::vector<std::string> Parts(const std::string &list)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(", ", start);
        parts.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 2;
    }
}

// The balloon the task bar shows, in its own process.
HWND ShownBalloon()
{
    for (HWND window : FindWindows(0, "tooltips_class32", nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != GetCurrentProcessId() && (GetWindowLongA(window, GWL_STYLE) & TTS_BALLOON))
            return window;
    }
    return nullptr;
}

class WindowsNotification : public TrayProgram {
protected:
    void SetUp() override
    {
        raised.clear();
        presence_asked = 0;
        answered_state = QUNS_ACCEPTS_NOTIFICATIONS;
        real_notify = (NotifyCallW)ReplaceImport("Shell_NotifyIconW", (void *)RecordNotification);
        ASSERT_NE(real_notify, nullptr);
        real_presence = (PresenceCall)ReplaceImport("SHQueryUserNotificationState", (void *)AnswerPresence);
        ASSERT_NE(real_presence, nullptr);
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        ReplaceImport("Shell_NotifyIconW", (void *)real_notify);
        ReplaceImport("SHQueryUserNotificationState", (void *)real_presence);
    }
};

TEST_F(WindowsNotification, OneNotificationPerCycleNamesTheNewSendersOfTheAccountsThatAsk)
{
    UseAccount(0, "second");
    settings->accounts[0].windows_notification = 1;
    UseAccount(1, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_EQ(raised.size(), 1u);
    const Raised &got = raised[0];
    EXPECT_TRUE(got.shown);
    EXPECT_EQ(got.cb_size, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(Narrow(got.title), "New mail");
    EXPECT_EQ(got.info_flags, (DWORD)(NIIF_USER | NIIF_LARGE_ICON));
    EXPECT_NE(got.icon, nullptr);
    // The seven senders of the first account, each once; the second
    // account's three messages are not named.
    std::vector<std::string> parts = Parts(Narrow(got.text));
    std::set<std::string> names(parts.begin(), parts.end());
    EXPECT_EQ(parts.size(), 7u) << Narrow(got.text);
    EXPECT_EQ(names, (std::set<std::string>{"Alice Example", "Bob O'Neil", "Carol Jones", "Dave Smith",
                                            "Eve Adams", "Frank Moore", "Grace Hall"}));
    // Wine's task bar shows it as a balloon.
    EXPECT_TRUE(PumpUntil([] { return ShownBalloon() != nullptr; }, 15000));

    // Nothing new: no notification.
    tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
    tray_model->account_runtime[1].elapsed_seconds = settings->accounts[1].interval_seconds;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_EQ(raised.size(), 1u);
}

TEST_F(WindowsNotification, NoAccountAsksNoNotification)
{
    UseAccount(0, "second");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_GT(new_visible_count, 0u);
    EXPECT_TRUE(raised.empty());
}

TEST_F(WindowsNotification, ManySendersAreCutToTheShellsField)
{
    UseAccount(0, "hundred");
    settings->accounts[0].windows_notification = 1;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_EQ(raised.size(), 1u);
    std::string text = Narrow(raised[0].text);
    EXPECT_LT(raised[0].text.size(), 256u);
    EXPECT_GT(raised[0].text.size(), 200u);
    // Whole names up to the cut, and the cut one a beginning of a name.
    std::vector<std::string> parts = Parts(text);
    const std::set<std::string> names = {"Alice Example", "Bob O'Neil", "Carol Jones", "Dave Smith",
                                         "Eve Adams", "Frank Moore", "Grace Hall"};
    for (size_t i = 0; i + 1 < parts.size(); i++)
        EXPECT_EQ(names.count(parts[i]), 1u) << parts[i];
    bool begins_a_name = false;
    for (const std::string &name : names)
        begins_a_name |= name.compare(0, parts.back().size(), parts.back()) == 0;
    EXPECT_TRUE(begins_a_name) << parts.back();
}

// The VIP notice and its light wait while Windows says the user is busy,
// and come once that ends; the timer asks.
TEST_F(WindowsNotification, TheVipNoticeWaitsWhileTheUserIsBusy)
{
    const char vip[] = "\x82\x80\x80\x80\x80";
    std::string list = std::string(vip) + "ALICE EXAMPLE <ALICE@EXAMPLE.TEST>\t";
    CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
    UseAccount(0, "short");
    struct Case {
        const char *what;
        QUERY_USER_NOTIFICATION_STATE state;
    } busy[] = {{"presentation", QUNS_PRESENTATION_MODE},
                {"full-screen", QUNS_RUNNING_D3D_FULL_SCREEN},
                {"quiet time", QUNS_QUIET_TIME},
                {"busy", QUNS_BUSY}};
    for (const Case &c : busy) {
        SCOPED_TRACE(c.what);
        for (HWND notice : Notices())
            DestroyWindow(notice);
        for (int i = 0; i < MAX_MESSAGES; i++)
            ReleaseSlot(&message_table[i]);
        if (tray_model->light_on)
            StopKeyboardLight();
        answered_state = c.state;
        tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
        RunCheckCycle();
        ASSERT_EQ(last_error, nullptr);
        EXPECT_TRUE(Notices().empty());
        EXPECT_FALSE(tray_model->light_on);
        // Still busy a while later, as the timer asks again.
        int asked = presence_asked;
        PumpUntil([asked] { return presence_asked >= asked + 3; }, 10000);
        EXPECT_GE(presence_asked, asked + 3);
        EXPECT_TRUE(Notices().empty());

        answered_state = QUNS_ACCEPTS_NOTIFICATIONS;
        EXPECT_TRUE(PumpUntil([] { return Notices().size() == 1; }, 10000));
        EXPECT_TRUE(tray_model->light_on);
    }
}

}  // namespace
