#include <windows.h>

#include "app/account_setup.h"
#include "app/check_worker.h"
#include "config/account_dialog.h"

static const AccountTestCalls worker_account_test = {
    SendAccountTest,
    EndAccountTest,
    FinishedAccountTest,
};

INT_PTR OpenAccountSetup(void)
{
    return OpenAccountDialog(&worker_account_test);
}
