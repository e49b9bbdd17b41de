#include <windows.h>

#include "config/token_endpoint.h"
#include "mail/check_result.h"
#include "win/support/job_check.h"

CheckJob *TestCheckJob(void)
{
    static CheckJob *job;
    if (!job)
        job = (CheckJob *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CheckJob));
    return job;
}

int CheckAccountHere(int account_index, int ask_reachable)
{
    CheckJob *job = TestCheckJob();
    BuildCheckJob(job, account_index, &settings->accounts[account_index],
                  &tray_model->account_runtime[account_index].sign_in, ask_reachable, 0,
                  RenewAccessToken);
    int ran = RunCheckJob(job);
    ApplyCheckResult(&job->result);
    return ran;
}
