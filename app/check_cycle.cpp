#include <windows.h>

#include <stdio.h>

#include "config/seen_store.h"
#include "config/settings.h"
#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "app/network_watch.h"
#include "app/ongoing_failure.h"
#include "app/reconnect_pause.h"
#include "app/session_events.h"
#include "core/state.h"
#include "mail/check_result.h"
#include "mail/message_slots.h"
#include "res/resource.h"
#include "tray/alerts.h"
#include "tray/new_mail_notification.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"
#include "tray/user_presence.h"

enum { TICKS_PER_SECOND = 2 };

// An account whose connection is kept hears of its mail from the server.
static int AccountDue(int account_index)
{
    const Account *account = &settings->accounts[account_index];
    return account->active &&
           tray_model->account_runtime[account_index].elapsed_seconds >= account->interval_seconds &&
           !AccountConnectionKept(account_index);
}

// VIP notices wait while Windows says the user is busy (a presentation, a
// full-screen program, quiet time); the timer opens them once that ends.
static void OpenDueNotices(void)
{
    int due = 0;
    for (int i = 0; i < MAX_MESSAGES && !due; i++)
        due = message_table[i].notify;
    if (due && !SessionLocked() && QueryUserPresence() != USER_BUSY)
        OpenNewMailNotices();
}

int OnCheckTick(unsigned timer_id)
{
    if (timer_id != CHECK_TIMER_ID)
        return 0;
    if (!SessionLocked())
        BlinkKeyboardLight();
    RetryTrayIcon();
    // Results are shown as they come: a notice that waited for the user
    // opens also while other accounts are still checked.
    if (!menu_open)
        OpenDueNotices();
    // A result that came while a menu or dialog was open is applied now.
    ServeCheckCycle();
    // The account dialog's OK changed what a kept connection was opened with.
    EndOutdatedConnections();
    if (++tick_count < TICKS_PER_SECOND)
        return 1;
    tick_count = 0;
    // The time a cycle takes is not counted.
    if (check_busy || menu_open || (suspended && !tray_model->check_now))
        return 0;

    int due = 0;
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        if (!settings->accounts[a].active)
            continue;
        tray_model->account_runtime[a].elapsed_seconds++;
        due |= AccountDue(a);
    }
    if (due)
        StartCheckCycle();
    return 1;
}

static void ShowFailure(const char *icon_name, const char *status)
{
    char tip[TEXT_SIZE], help[TEXT_SIZE];
    if (DescribeOngoingFailure(last_error, tip, sizeof tip, help, sizeof help)) {
        SetTrayIcon(0, icon_name, tip);
        SetStatusItem(status);
        CopyText(tray_model->status_help, sizeof tray_model->status_help, help);
        return;
    }
    SetTrayIcon(0, icon_name, last_error);
    SetStatusItem(status);
    CopyText(tray_model->status_help, sizeof tray_model->status_help, last_error);
}

// The cycle in flight: the next account to look at, the checks on the
// workers, and the workers whose results wait to be applied (a bit each).
static int next_account;
static int checks_in_flight;
static uint32_t accounts_in_flight;   // a bit each
static uint32_t results_waiting;
// Whether a check of this cycle ran here, holding the thread.
static int cycle_held_thread;
// Whether a check of the last cycle read a mailbox's list.
static int cycle_reached;
// Whether this cycle's one new-mail sound has played.
static int cycle_sound_played;

// The failure the cycle shows so far, kept over a result that is not shown.
struct ShownFailure {
    const char *error;
    char error_text[TEXT_SIZE];
    int32_t no_connection;
    int32_t mailbox_busy;
};

static void KeepShownFailure(ShownFailure *kept)
{
    kept->error = last_error;
    CopyText(kept->error_text, sizeof kept->error_text, tray_model->error_text);
    kept->no_connection = no_connection;
    kept->mailbox_busy = mailbox_busy;
}

static void RestoreShownFailure(const ShownFailure *kept)
{
    last_error = kept->error;
    CopyText(tray_model->error_text, sizeof tray_model->error_text, kept->error_text);
    no_connection = kept->no_connection;
    mailbox_busy = kept->mailbox_busy;
}

// What the checks of the cycle have brought so far, shown at once: the
// icon and tooltip, the sound, the notices and the message items; then
// stored. The restart memory is written after the notices opened, so that
// it holds what has been announced.
// Whether the cycle's one sound can be chosen now. The first account with
// new mail and a sound file of its own gives it (tray/alerts.h); an account
// still checked that comes before it and has a file of its own may yet
// bring mail, so the sound waits for that account's result.
static int SoundChoiceFinal(void)
{
    int chosen = MAX_ACCOUNTS;
    for (int a = 0; a < MAX_ACCOUNTS && chosen == MAX_ACCOUNTS; a++) {
        if (!(accounts_in_flight & (1u << a)) && tray_model->account_runtime[a].has_new_mail &&
            settings->accounts[a].sound_file[0])
            chosen = a;
    }
    for (int a = 0; a < chosen; a++)
        if ((accounts_in_flight & (1u << a)) && settings->accounts[a].sound_file[0])
            return 0;
    return 1;
}

static void ShowCheckedSoFar(void)
{
    // One sound for the cycle's mail, as soon as the first result brings
    // mail to show and the choice of sound is final; later results of the
    // same cycle add none.
    if (new_visible_count > 0 && !cycle_sound_played && SoundChoiceFinal()) {
        PlayNewMailSounds();
        cycle_sound_played = 1;
    }
    if (NetworkMissing() && !cycle_reached) {
        // Nothing could be checked: not a server's failure, nor no mail.
        ShowNoNetwork();
    } else if (no_connection) {
        ShowFailure(IDI_DISABLED, "Status: no connection");
    } else if (mailbox_busy) {
        // Not the user's fault and nothing to fix: the check could not be
        // done now and is done again at the account's next interval.
        ShowFailure(IDI_DISABLED, "Status: mailbox busy");
    } else if (last_error) {
        ShowFailure(IDI_FAILED, "Status: unable to check email");
    } else {
        if (new_visible_count > 0)
            tray_model->found_mail_icon = 1;
        ShowCheckSummary(tray_model->found_mail_icon);
    }
    if (tray_model->filter_dirty)
        SaveFilterList();
    if (!SessionLocked())
        RaiseNewMailNotification();
    OpenDueNotices();
    RebuildMessageItems();
    SaveSeenMessages();
}

// What a cycle, or a kept connection's update, shows is summed up anew:
// no failure, no new mail, no account in flight, no sound played yet.
static void BeginCycleSummary(void)
{
    last_error = 0;
    new_visible_count = 0;
    no_connection = 0;
    mailbox_busy = 0;
    accounts_in_flight = 0;
    cycle_held_thread = 0;
    cycle_reached = 0;
    cycle_sound_played = 0;
}

static void FinishCheckCycle(void)
{
    tray_model->check_now = 0;
    ShowCheckedSoFar();
    // Only a cycle that held the thread has clicks queued behind it to drop.
    // After one on the worker the thread was free, and a click the shell
    // sends carries the time of the last message taken from the queue,
    // which can be older than this end.
    if (cycle_held_thread)
        cycle_end_time = GetTickCount();
    check_busy = 0;
    // Updates of kept connections waited for the cycle.
    ServeCheckCycle();
}

// Hands every due account to a worker of its own; one that finds none free
// waits for the next to come free, and without any worker the checks run
// here one after another. Ends the cycle once no check is left. Once
// suspended, no further account is started.
static void StartDueChecks(void)
{
    while (next_account < MAX_ACCOUNTS && !(suspended && !tray_model->check_now)) {
        int a = next_account;
        if (!AccountDue(a)) {
            next_account++;
            continue;
        }
        int ask_reachable = !(settings->always_connect || tray_model->check_now);
        int sent = SendCheckJob(a, ask_reachable);
        if (sent == CHECK_WORKERS_BUSY)
            return;
        next_account++;
        if (sent == CHECK_SENT) {
            checks_in_flight++;
            accounts_in_flight |= 1u << a;
            continue;
        }
        // Without the worker the same job runs here, holding the thread.
        cycle_held_thread = 1;
        RunCheckHere(a, ask_reachable);
        tray_model->account_runtime[a].elapsed_seconds = 0;
        ShowCheckedSoFar();
    }
    if (checks_in_flight == 0)
        FinishCheckCycle();
}

void StartCheckCycle(void)
{
    check_busy = 1;
    SetTrayIcon(0, IDI_DISABLED, tray_model->status_text);
    RemoveStatusItem();
    BeginCycleSummary();
    ReleaseInactiveSlots();
    ReleaseSlotsAboveShare();
    next_account = 0;
    checks_in_flight = 0;
    results_waiting = 0;
    StartDueChecks();
}

// A kept connection's updates, one bit per worker, waiting to be applied.
static uint32_t updates_waiting;

void OnCheckDone(int worker)
{
    // A word the worker posted just before the end may come after Shutdown
    // has released the state (or given it up to a worker that would not end).
    if (!settings || worker < 0 || worker >= MAX_CHECK_WORKERS)
        return;
    if (WorkerHoldsConnection(worker))
        updates_waiting |= 1u << worker;
    else
        results_waiting |= 1u << worker;
    ServeCheckCycle();
}

// A kept connection's update, shown as a cycle of that one account: the
// menu items, icon, tooltip, notices, light and sound, the filter list
// and the restart memory; a failure of another account stays shown. A
// dropped connection shows as a server that cannot be reached, and is
// reconnected after a pause.
static void ApplyUpdate(const CheckResult *result)
{
    const Account *account = &settings->accounts[result->account];
    AccountRuntime *runtime = &tray_model->account_runtime[result->account];
    ShownFailure shown;
    KeepShownFailure(&shown);
    BeginCycleSummary();
    ApplyCheckResult(result);
    cycle_reached = result->list_read;
    unsigned retry =
        NoteReconnect(result, !result->connection_kept, NoteAccountOutcome(result), GetTickCount64());
    // Another account's failure stands until that account's own next check.
    if (!result->failed && shown.error && OtherAccountFailing(result->account))
        RestoreShownFailure(&shown);
    if (!result->connection_kept)
        runtime->elapsed_seconds = account->interval_seconds - retry;
    ShowCheckedSoFar();
}

// Updates wait while a menu or dialog is open, and while a cycle runs.
static void ServeUpdates(void)
{
    if (!updates_waiting || menu_open || check_busy)
        return;
    for (int w = 0; w < MAX_CHECK_WORKERS; w++) {
        if (!(updates_waiting & (1u << w)))
            continue;
        updates_waiting &= ~(1u << w);
        const CheckResult *result = FinishedCheck(w);
        // A logout asked for, or settings changed since: nothing to show.
        if (!result->connection_ended && FinishedCheckSettingsVersion(w) == settings_version)
            ApplyUpdate(result);
        // Logged out for new settings, the account connects again with them
        // at once (while suspended, once resumed).
        const Account *account = &settings->accounts[result->account];
        if (result->connection_ended)
            NoteLoggedOut(result->account);
        if (result->connection_ended && account->active)
            tray_model->account_runtime[result->account].elapsed_seconds = account->interval_seconds;
        FreeCheckWorker(w);
    }
}

// One worker's result, applied and shown unless the account dialog's OK
// changed the settings since its job was built.
static void ServeResult(int worker)
{
    const CheckResult *result = FinishedCheck(worker);
    const Account *account = &settings->accounts[result->account];
    AccountRuntime *runtime = &tray_model->account_runtime[result->account];
    if (FinishedCheckSettingsVersion(worker) == settings_version) {
        unsigned retry = RetryAfterResume(result);
        ShownFailure kept;
        KeepShownFailure(&kept);
        ApplyCheckResult(result);
        cycle_reached |= result->list_read;
        if (retry) {
            // Right after a resume the network may not be back yet.
            RestoreShownFailure(&kept);
        } else {
            retry = NoteReconnect(result, 0, NoteAccountOutcome(result), GetTickCount64());
        }
        // Counted from here, the account is due again once the wait is over.
        runtime->elapsed_seconds = account->interval_seconds - retry;
        ShowCheckedSoFar();
    } else if (account->active) {
        // Checked with the settings of before the account dialog's OK: again.
        runtime->elapsed_seconds = account->interval_seconds;
    }
}

void ServeCheckCycle(void)
{
    ServeUpdates();
    // The slots and menus stay as they are while a menu or a dialog shows them.
    if (!check_busy || !results_waiting || menu_open)
        return;
    for (int w = 0; w < MAX_CHECK_WORKERS; w++) {
        if (!(results_waiting & (1u << w)))
            continue;
        results_waiting &= ~(1u << w);
        accounts_in_flight &= ~(1u << FinishedCheck(w)->account);
        checks_in_flight--;
        ServeResult(w);
        FreeCheckWorker(w);
    }
    StartDueChecks();
}

int CheckResultWaiting(void)
{
    return results_waiting != 0 || updates_waiting != 0;
}

void RunCheckCycle(void)
{
    StartCheckCycle();
    while (check_busy) {
        MsgWaitForMultipleObjects(0, 0, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (check_busy && PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage((int)message.wParam);
                return;
            }
            // As when a cycle held the thread: no tick arrives while it runs.
            if (message.message == WM_TIMER && message.hwnd == message_window &&
                message.wParam == CHECK_TIMER_ID)
                continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void ShowCheckSummary(int use_found_icon)
{
    uint32_t shown = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot *slot = &message_table[i];
        if (!slot->present && slot->uidl[0] != '\0') {
            if (slot->menu_id >= FIRST_MESSAGE_COMMAND)
                RemoveMessageItem(slot->menu_id);
            slot->uidl[0] = '\0';
            slot->present = 0;
            slot->menu_id = 0;
        }
        if (slot->present && !slot->visible && slot->menu_id != 0)
            RemoveMessageItem(slot->menu_id);
        if (slot->present && slot->visible && !slot->fresh)
            shown++;
    }

    SYSTEMTIME now;
    GetLocalTime(&now);
    if (shown > 0) {
        snprintf(tray_model->status_text, sizeof tray_model->status_text, "You've got mail! - %u new message%s.",
                 (unsigned)shown, shown == 1 ? "" : "s");
        SetTrayIcon(0, use_found_icon ? IDI_FOUND : IDI_IDLE, tray_model->status_text);
    } else if (suspended) {
        // Mail shown before may have been hidden since: the tooltip that
        // the menu gives while suspended must not still count it.
        CopyText(tray_model->status_text, sizeof tray_model->status_text, "No new message is shown.");
        SetStatusItem("Status: Sleeping...");
        LoadStringA(instance, IDS_SLEEPING_HELP, tray_model->status_help, sizeof tray_model->status_help - 1);
        SetTrayIcon(0, IDI_IDLE, "");
    } else if (NetworkMissing() && !cycle_reached) {
        ShowNoNetwork();
    } else {
        snprintf(tray_model->status_text, sizeof tray_model->status_text, "At %02u:%02u you have no new message.",
                 (unsigned)now.wHour, (unsigned)now.wMinute);
        SetStatusItem("Status: No New Mail");
        LoadStringA(instance, IDS_NO_MAIL_HELP, tray_model->status_help, sizeof tray_model->status_help - 1);
        SetTrayIcon(0, IDI_IDLE, tray_model->status_text);
    }
}
