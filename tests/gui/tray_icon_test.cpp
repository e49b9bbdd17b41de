// The tray icon when the task bar does not take it: while Windows starts,
// Shell_NotifyIcon fails for programs of the Run key and no "TaskbarCreated"
// follows. Wine's desktop is always ready, so the first calls are made to
// fail in front of the real one.
#include "gui/tray_fixture.h"

#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"

namespace {

typedef BOOL(WINAPI *NotifyCall)(DWORD, PNOTIFYICONDATAA);
NotifyCall real_notify;
int failures_left;
int adds_tried;

BOOL WINAPI NotReadyYet(DWORD message, PNOTIFYICONDATAA record)
{
    if (message == NIM_ADD)
        adds_tried++;
    if (failures_left > 0 && message != NIM_DELETE) {
        failures_left--;
        return FALSE;
    }
    return real_notify(message, record);
}

class TrayIconRefused : public TrayProgram {
protected:
    void SetUp() override
    {
        failures_left = refused_calls;
        adds_tried = 0;
        real_notify = (NotifyCall)ReplaceImport("Shell_NotifyIconA", (void *)NotReadyYet);
        ASSERT_NE(real_notify, nullptr);
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        ReplaceImport("Shell_NotifyIconA", (void *)real_notify);
    }

    // Asked of the real shell, past the failing calls.
    static bool IconShown()
    {
        NOTIFYICONDATAA record = {};
        record.cbSize = NOTIFYICONDATAA_V1_SIZE;
        record.hWnd = message_window;
        record.uID = 0;
        record.uFlags = NIF_TIP;
        lstrcpynA(record.szTip, TrayIconTip(), sizeof record.szTip);
        return real_notify(NIM_MODIFY, &record) != FALSE;
    }

    int refused_calls = 5;
};

TEST_F(TrayIconRefused, IconIsAddedOnceTheTaskBarTakesIt)
{
    EXPECT_FALSE(IconShown());
    bool shown = false;
    for (int attempt = 0; attempt < 100 && !shown; attempt++) {
        Pump(100);
        shown = IconShown();
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(failures_left, 0);
    EXPECT_GE(adds_tried, 2);
    EXPECT_STREQ(TrayIconName(), IDI_IDLE);
    EXPECT_STREQ(TrayIconTip(), "Sleeping..");
    // Once there, the icon is changed, not added again.
    int adds = adds_tried;
    Pump(1500);
    EXPECT_EQ(adds_tried, adds);
}

class TrayIconGone : public TrayIconRefused {
protected:
    void SetUp() override
    {
        refused_calls = 0;
        TrayIconRefused::SetUp();
    }
};

TEST_F(TrayIconGone, FailedChangeAddsTheIconAgain)
{
    ASSERT_TRUE(IconShown());
    NOTIFYICONDATAA record = {};
    record.cbSize = NOTIFYICONDATAA_V1_SIZE;
    record.hWnd = message_window;
    record.uID = 0;
    ASSERT_TRUE(real_notify(NIM_DELETE, &record));
    ASSERT_FALSE(IconShown());
    SetTrayIcon(0, IDI_FOUND, "You've got mail! - 1 new message.");
    EXPECT_TRUE(IconShown());
    EXPECT_STREQ(TrayIconTip(), "You've got mail! - 1 new message.");
}

}  // namespace
