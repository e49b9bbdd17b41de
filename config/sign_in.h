// Signing an account in with its provider from the account dialog: the
// browser is sent to the provider, a loopback listener of this one sign-in
// takes the redirect with the code, and a thread of the sign-in's own trades
// the code for the tokens, so that the dialog keeps answering.
#pragma once

#include <windows.h>

#include "core/state.h"

// Sent to the dialog for the listener's and the browser connections' events.
#define WM_SIGN_IN_SOCKET (WM_APP + 21)
// Sent to the dialog when the code's exchange has ended; wparam tells which
// sign-in it was for.
#define WM_SIGN_IN_EXCHANGED (WM_APP + 23)
enum { SIGN_IN_TIMER_ID = 1201, SIGN_IN_IDLE_TIMER_ID = 1202 };

enum SignInProgress {
    SIGN_IN_WAITING,     // nothing decided yet
    SIGN_IN_SUCCEEDED,   // the account holds the new tokens and address
    SIGN_IN_REFUSED,     // the user or the provider said no: the account is signed out
    SIGN_IN_FAILED       // the account is as it was
};

// Opens the listener and the provider's page in the browser; 0 when either
// cannot be done, or while the exchange of an ended sign-in still runs.
// Events then arrive as WM_SIGN_IN_SOCKET and WM_SIGN_IN_EXCHANGED, and the
// end of sign_in_wait_ms as WM_TIMER with SIGN_IN_TIMER_ID.
// The refresh token and the address go into account, the access token into
// sign_in; both must outlast the sign-in (the account dialog's copies).
int BeginSignIn(HWND window, Account *account, SignInState *sign_in);
// Handles one WM_SIGN_IN_SOCKET.
SignInProgress OnSignInSocket(WPARAM socket, LPARAM event);
// Handles one WM_SIGN_IN_EXCHANGED.
SignInProgress OnSignInExchanged(WPARAM which);
// Whether a sign-in is under way.
int SigningIn(void);
// Closes everything of the sign-in; the account stays as it is. An exchange
// under way is not waited for: its answer is dropped when it comes.
void EndSignIn(void);
