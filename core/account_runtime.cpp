// The window thread's record of each account's run, kept in step with the
// settings as they are loaded again.
#include "core/state.h"

void FitRuntimeToSettings(void)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        AccountRuntime *runtime = &tray_model->account_runtime[a];
        uint32_t interval = settings->accounts[a].interval_seconds;
        if (runtime->elapsed_seconds > interval)
            runtime->elapsed_seconds = interval;
        runtime->has_new_mail = 0;
        runtime->program_window = 0;
        WipeText(&runtime->sign_in, sizeof runtime->sign_in);
    }
}
