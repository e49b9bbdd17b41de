#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <netlistmgr.h>

#include "app/check_worker.h"
#include "app/network_watch.h"
#include "core/state.h"
#include "mail/check_result.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"

enum {
    // After a resume the network may take a while to come back; the checks
    // wait for it this long at most, and a server not reached meanwhile is
    // tried again after RESUME_RETRY_SECONDS.
    RESUME_WAIT_MS = 60 * 1000,
    RESUME_RETRY_SECONDS = 10
};

// The window thread's, but for the handle the notification thread never touches.
static struct {
    HANDLE notification;
    INetworkListManager *list;   // 0 where Windows has no network list
    int missing;
    int resume_waiting;          // a resume waits for the network
    ULONGLONG resumed;           // GetTickCount64 at the last resume; 0 for none
} network;

// Runs on a thread of the system's: only the message goes to the window.
static void WINAPI OnInterfaceChange(void *window, MIB_IPINTERFACE_ROW *, MIB_NOTIFICATION_TYPE)
{
    PostMessageA((HWND)window, NETWORK_CHANGE_MESSAGE, 0, 0);
}

// Without an answer from the network list the network is taken to be there:
// the checks then tell.
static int AskNetworkMissing(void)
{
    NLM_CONNECTIVITY connectivity;
    if (!network.list || FAILED(network.list->GetConnectivity(&connectivity)))
        return 0;
    return connectivity == NLM_CONNECTIVITY_DISCONNECTED;
}

void StartNetworkWatch(void)
{
    network = {};
    void *list = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_NetworkListManager, 0, CLSCTX_ALL, IID_INetworkListManager, &list)))
        network.list = (INetworkListManager *)list;
    if (NotifyIpInterfaceChange(AF_UNSPEC, OnInterfaceChange, message_window, FALSE,
                                &network.notification) != NO_ERROR)
        network.notification = 0;
    network.missing = AskNetworkMissing();
}

void StopNetworkWatch(void)
{
    // Returns once no callback runs any more.
    if (network.notification)
        CancelMibChangeNotify2(network.notification);
    if (network.list)
        network.list->Release();
    network = {};
}

// Every active account is due at the next counted second, unless the user
// suspended the checking.
static void CheckEveryAccountNow(void)
{
    network.resume_waiting = 0;
    if (!settings || suspended)
        return;
    // A kept connection may not have outlived the sleep or the network's
    // change: asking the server now shows it.
    OrderKeptConnections(KEPT_ORDER_UPDATE);
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (settings->accounts[a].active)
            tray_model->account_runtime[a].elapsed_seconds = settings->accounts[a].interval_seconds;
}

void OnNetworkChange(void)
{
    if (!settings)
        return;
    int was_missing = network.missing;
    network.missing = AskNetworkMissing();
    if (was_missing && !network.missing)
        CheckEveryAccountNow();
    else if (!network.missing && !suspended)
        // Another network, or another address, may have taken a kept
        // connection's way to its server without a word from either end.
        OrderKeptConnections(KEPT_ORDER_UPDATE);
    else if (!was_missing && network.missing && !check_busy && !menu_open && !suspended)
        ShowNoNetwork();
}

void OnResume(void)
{
    if (!settings)
        return;
    network.resumed = GetTickCount64();
    network.missing = AskNetworkMissing();
    if (network.missing)
        network.resume_waiting = 1;
    else
        CheckEveryAccountNow();
}

void WatchResume(void)
{
    if (network.resume_waiting && GetTickCount64() - network.resumed >= RESUME_WAIT_MS)
        CheckEveryAccountNow();
}

int NetworkMissing(void)
{
    return network.missing;
}

void ShowNoNetwork(void)
{
    LoadStringA(instance, IDS_NO_NETWORK, tray_model->status_text, sizeof tray_model->status_text);
    CopyText(tray_model->status_help, sizeof tray_model->status_help, tray_model->status_text);
    char status[TEXT_SIZE];
    LoadStringA(instance, IDS_NO_NETWORK_STATUS, status, sizeof status);
    SetStatusItem(status);
    SetTrayIcon(0, IDI_DISABLED, tray_model->status_text);
}

unsigned RetryAfterResume(const CheckResult *result)
{
    if (!network.resumed || GetTickCount64() - network.resumed >= RESUME_WAIT_MS)
        return 0;
    if (!result->failed || !(result->no_connection || result->mailbox_busy))
        return 0;
    return RESUME_RETRY_SECONDS;
}
