// Networks that come and go, and the machine's wake from sleep. Wine can
// neither lose a network nor sleep: the tests put Windows' answers in front
// of the calls that give them (the interface change notification, the
// network list's connectivity, the resolver's "no such host" of a machine
// without a network, the clock of the first minute after a resume) and send
// the power messages Windows sends; the checks themselves are real ones,
// against Dovecot once the network is "back".
#include "gui/tray_fixture.h"

#include <ws2tcpip.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <netlistmgr.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "app/network_watch.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

const char NO_NETWORK[] = "No network: Quorvel checks again when one is back.";

// The network list as Windows answers it, with the connectivity the test sets.
volatile LONG connectivity = NLM_CONNECTIVITY_IPV4_INTERNET;

struct AnsweredNetworkList : public INetworkListManager {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch) ||
            IsEqualIID(id, IID_INetworkListManager)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                     UINT *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetNetworks(NLM_ENUM_NETWORK, IEnumNetworks **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNetwork(GUID, INetwork **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNetworkConnections(IEnumNetworkConnections **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNetworkConnection(GUID, INetworkConnection **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsConnectedToInternet(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsConnected(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY *answer) override
    {
        *answer = (NLM_CONNECTIVITY)InterlockedCompareExchange(&connectivity, 0, 0);
        return S_OK;
    }
};
AnsweredNetworkList network_list;

typedef HRESULT(WINAPI *CreateCall)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *);
CreateCall real_create;

HRESULT WINAPI AnswerCreate(REFCLSID kind, LPUNKNOWN outer, DWORD context, REFIID id, LPVOID *object)
{
    if (IsEqualCLSID(kind, CLSID_NetworkListManager))
        return network_list.QueryInterface(id, object);
    return real_create(kind, outer, context, id, object);
}

// The interface change notification: the callback the program gave, called
// by the test from a thread of its own as Windows calls it from one of its.
PIPINTERFACE_CHANGE_CALLBACK change_callback;
void *change_context;
HANDLE const CHANGE_HANDLE = (HANDLE)(ULONG_PTR)0x5117;
void *real_notify, *real_cancel;
int cancelled;

NETIO_STATUS WINAPI AnswerNotify(ADDRESS_FAMILY family, PIPINTERFACE_CHANGE_CALLBACK callback, void *context,
                                 BOOLEAN initial, HANDLE *handle)
{
    EXPECT_EQ(family, AF_UNSPEC);
    EXPECT_FALSE(initial);
    change_callback = callback;
    change_context = context;
    *handle = CHANGE_HANDLE;
    return NO_ERROR;
}

NETIO_STATUS WINAPI AnswerCancel(HANDLE handle)
{
    EXPECT_EQ(handle, CHANGE_HANDLE);
    cancelled++;
    change_callback = nullptr;
    return NO_ERROR;
}

DWORD WINAPI CallChange(void *)
{
    if (change_callback)
        change_callback(change_context, nullptr, MibParameterNotification);
    return 0;
}

// The resolver of a machine without a network: no name is found.
typedef int(WSAAPI *LookupCall)(PCSTR, PCSTR, const ADDRINFOA *, PADDRINFOA *);
LookupCall real_lookup;
volatile LONG names_found = 1;

int WSAAPI AnswerLookup(PCSTR name, PCSTR service, const ADDRINFOA *hints, PADDRINFOA *found)
{
    if (!InterlockedCompareExchange(&names_found, 0, 0) && name && strcmp(name, "mail.example.com") == 0) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    return real_lookup(name, service, hints, found);
}

// The clock the first minute after a resume is measured by.
ULONGLONG test_ticks;
ULONGLONG WINAPI AnswerTicks(void)
{
    return test_ticks;
}
void *real_ticks;

class Network : public TrayProgram {
protected:
    void SetUp() override
    {
        connectivity = NLM_CONNECTIVITY_IPV4_INTERNET;
        names_found = 1;
        cancelled = 0;
        change_callback = nullptr;
        test_ticks = 5000000;
        real_create = (CreateCall)ReplaceImport("CoCreateInstance", (void *)AnswerCreate);
        real_notify = ReplaceImport("NotifyIpInterfaceChange", (void *)AnswerNotify);
        real_cancel = ReplaceImport("CancelMibChangeNotify2", (void *)AnswerCancel);
        real_lookup = (LookupCall)ReplaceImport("getaddrinfo", (void *)AnswerLookup);
        real_ticks = ReplaceImport("GetTickCount64", (void *)AnswerTicks);
        ASSERT_NE(real_create, nullptr);
        ASSERT_NE(real_notify, nullptr);
        ASSERT_NE(real_cancel, nullptr);
        ASSERT_NE(real_lookup, nullptr);
        ASSERT_NE(real_ticks, nullptr);
        TrayProgram::SetUp();
        ASSERT_NE(change_callback, nullptr) << "the program did not ask for interface changes";
        EXPECT_EQ(change_context, (void *)message_window);
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        EXPECT_EQ(cancelled, 1) << "the notification was not cancelled at the end";
        ReplaceImport("CoCreateInstance", (void *)real_create);
        ReplaceImport("NotifyIpInterfaceChange", real_notify);
        ReplaceImport("CancelMibChangeNotify2", real_cancel);
        ReplaceImport("getaddrinfo", (void *)real_lookup);
        ReplaceImport("GetTickCount64", real_ticks);
    }

    // Windows tells of a change: the connectivity is then as given.
    static void NetworkBecomes(NLM_CONNECTIVITY now)
    {
        InterlockedExchange(&connectivity, now);
        InterlockedExchange(&names_found, now != NLM_CONNECTIVITY_DISCONNECTED);
        HANDLE thread = CreateThread(nullptr, 0, CallChange, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        // The notification's message, without a tick that would start a cycle.
        PumpWithoutCheckTicks();
    }
    static std::string StatusItem()
    {
        for (const Item &item : LeftMenuItems())
            if (item.id == IDM_STATUS)
                return item.text;
        return "";
    }
    static bool Due(int account)
    {
        return tray_model->account_runtime[account].elapsed_seconds >= settings->accounts[account].interval_seconds;
    }
    // The accounts' interval, and their last check just now.
    static void Checked(int account)
    {
        settings->accounts[account].interval_seconds = 900;
        tray_model->account_runtime[account].elapsed_seconds = 0;
    }
};

TEST_F(Network, WithoutANetworkTheIconSaysSoAndItsReturnChecksAtOnce)
{
    UseAccount(0, "short");
    UseAccount(1, "short", "mail.example.com");
    Checked(0);
    Checked(1);

    NetworkBecomes(NLM_CONNECTIVITY_DISCONNECTED);
    EXPECT_TRUE(PumpUntil([] { return std::string(TrayIconTip()) == NO_NETWORK; }, 15000)) << TrayIconTip();
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
    EXPECT_EQ(StatusItem(), "Status: no network");
    EXPECT_STREQ(tray_model->status_help, NO_NETWORK);

    // A cycle that could check nothing: the name is not found, the other
    // server not reached. Never "no new message", nor a server's failure.
    UseAccount(0, "short", "127.0.0.9");
    UseAccount(1, "short", "mail.example.com");
    RunCheckCycle();
    EXPECT_EQ(std::string(TrayIconTip()), NO_NETWORK);
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
    EXPECT_EQ(StatusItem(), "Status: no network");
    // Only the name without an address, skipped quietly, is left.
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        settings->accounts[a].active = 0;
    UseAccount(1, "short", "mail.example.com");
    RunCheckCycle();
    EXPECT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(std::string(TrayIconTip()), NO_NETWORK);
    EXPECT_EQ(std::string(tray_model->status_text).find("no new message"), std::string::npos);

    // The network comes back: the accounts are checked at once, on the
    // program's own timer, and the mail on Dovecot is found.
    UseAccount(0, "short");
    Checked(0);
    Checked(1);
    settings->accounts[1].active = 0;
    NetworkBecomes(NLM_CONNECTIVITY_IPV4_INTERNET);
    EXPECT_TRUE(PumpUntil([] { return std::string(TrayIconTip()) == "You've got mail! - 3 new messages."; }, 20000))
        << TrayIconTip();
    EXPECT_EQ(last_error, nullptr);
}

TEST_F(Network, AChangeThatKeepsTheNetworkChecksNothingEarly)
{
    UseAccount(0, "short");
    Checked(0);
    NetworkBecomes(NLM_CONNECTIVITY_IPV4_LOCALNETWORK);
    Pump(300);
    EXPECT_FALSE(Due(0));
    // Suspended by the user: a network's return starts no check either.
    NetworkBecomes(NLM_CONNECTIVITY_DISCONNECTED);
    suspended = 1;
    NetworkBecomes(NLM_CONNECTIVITY_IPV4_INTERNET);
    Pump(300);
    EXPECT_FALSE(Due(0));
    suspended = 0;
}

// The wake from sleep: every active account is checked as soon as the
// network is back, or after a minute without one.
TEST_F(Network, AResumeChecksEveryAccountOnceTheNetworkIsBack)
{
    for (WPARAM event : {(WPARAM)PBT_APMRESUMEAUTOMATIC, (WPARAM)PBT_APMRESUMESUSPEND}) {
        SCOPED_TRACE(event);
        UseAccount(0, "short");
        UseAccount(1, "second");
        Checked(0);
        Checked(1);
        NetworkBecomes(NLM_CONNECTIVITY_DISCONNECTED);
        test_ticks += 1000;
        EXPECT_EQ(SendMessageA(main_window, WM_POWERBROADCAST, event, 0), TRUE);
        Pump(300);
        EXPECT_FALSE(Due(0)) << "checked before the network was back";
        // Back within the minute.
        test_ticks += 20000;
        NetworkBecomes(NLM_CONNECTIVITY_IPV4_INTERNET);
        EXPECT_TRUE(Due(0));
        EXPECT_TRUE(Due(1));
        EXPECT_TRUE(PumpUntil([] { return !check_busy && !Due(0) && !Due(1); }, 20000));
        EXPECT_EQ(last_error, nullptr) << last_error;
    }

    // No network for the whole minute: checked then all the same.
    Checked(0);
    Checked(1);
    NetworkBecomes(NLM_CONNECTIVITY_DISCONNECTED);
    SendMessageA(main_window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    test_ticks += 59000;
    Pump(1200);
    EXPECT_FALSE(Due(0));
    test_ticks += 1000;
    EXPECT_TRUE(PumpUntil([] { return Due(0) || check_busy; }, 15000)) << "the wait had no end";

    // With the network there at the resume: at once.
    FinishCycle();
    NetworkBecomes(NLM_CONNECTIVITY_IPV4_INTERNET);
    FinishCycle();
    Checked(0);
    Checked(1);
    SendMessageA(main_window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
    EXPECT_TRUE(Due(0));
    EXPECT_TRUE(Due(1));
}

// A server not reached in the first minute after a resume (the network
// says it is back, the route or the name service is not yet): tried again
// shortly, and not shown; after the minute, shown.
TEST_F(Network, AServerNotReachedRightAfterAResumeIsTriedAgainInsteadOfShown)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages.");

    SendMessageA(main_window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    ASSERT_TRUE(Due(0));
    UseAccount(0, "short", "127.0.0.9");
    settings->accounts[0].interval_seconds = 900;
    tray_model->account_runtime[0].elapsed_seconds = 900;
    RunCheckCycle();
    EXPECT_EQ(last_error, nullptr) << "shown: " << last_error;
    EXPECT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages.");
    uint32_t wait = settings->accounts[0].interval_seconds - tray_model->account_runtime[0].elapsed_seconds;
    EXPECT_GT(wait, 0u);
    EXPECT_LT(wait, 60u) << "not tried again within the minute";

    // The same after the first minute: the failure is shown.
    test_ticks += 60000;
    tray_model->account_runtime[0].elapsed_seconds = 900;
    RunCheckCycle();
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "No connection to server: 127.0.0.9.");
    EXPECT_STREQ(TrayIconTip(), "No connection to server: 127.0.0.9.");
}

// A connection kept in IDLE may not have outlived the sleep, or a change
// of network that left a network: either asks the server over it at once.
// The scripted server tells of nothing until the client's DONE, which
// brings its third message.
class KeptConnectionNetwork : public Network {
protected:
    void KeepConnection()
    {
        ASSERT_NE(ScriptedImapPort("kept_check_now"), 0);
        UseImapAccountAt(0, "short", "127.0.0.1", ScriptedImapPort("kept_check_now"));
        RunCheckCycle();
        ASSERT_EQ(last_error, nullptr) << last_error;
        ASSERT_TRUE(AccountConnectionKept(0));
        Pump(500);
        ASSERT_FALSE(ThirdShown());
    }
    static bool ThirdShown()
    {
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present && strcmp(message_table[i].sender, "Cid Pushed") == 0)
                return true;
        return false;
    }
};

TEST_F(KeptConnectionNetwork, AResumeAsksTheServerAtOnce)
{
    KeepConnection();
    test_ticks += 1000;
    EXPECT_EQ(SendMessageA(main_window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
    EXPECT_TRUE(PumpUntil(ThirdShown, 20000)) << "the kept connection was not asked";
    EXPECT_TRUE(AccountConnectionKept(0));
}

TEST_F(KeptConnectionNetwork, AChangeThatKeepsANetworkAsksTheServerAtOnce)
{
    KeepConnection();
    NetworkBecomes(NLM_CONNECTIVITY_IPV4_INTERNET);
    EXPECT_TRUE(PumpUntil(ThirdShown, 20000)) << "the kept connection was not asked";
    EXPECT_TRUE(AccountConnectionKept(0));
}

}  // namespace
