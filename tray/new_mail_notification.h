// New mail told through Windows' own notifications (a toast on Windows 10
// and 11, which Windows holds back itself under Focus Assist).
#pragma once

// One notification for the messages that came and are shown this cycle, of
// the accounts that ask for it, naming their senders; their marks are
// cleared. Nothing when there are none.
void RaiseNewMailNotification(void);
