// Signing an account in with its provider from the account dialog: the
// browser is sent to the provider, and a loopback listener of this one
// sign-in takes the redirect with the code.
#pragma once

#include <windows.h>

// Sent to the dialog for the listener's and the browser connections' events.
#define WM_SIGN_IN_SOCKET (WM_APP + 21)
enum { SIGN_IN_TIMER_ID = 1201 };

enum SignInProgress {
    SIGN_IN_WAITING,     // nothing decided yet
    SIGN_IN_SUCCEEDED,   // the account holds the new tokens and address
    SIGN_IN_FAILED       // the account is as it was
};

// Opens the listener and the provider's page in the browser; 0 when either
// cannot be done. Events then arrive as WM_SIGN_IN_SOCKET, and the end of
// sign_in_wait_ms as WM_TIMER with SIGN_IN_TIMER_ID.
int BeginSignIn(HWND window, int account_index);
// Handles one WM_SIGN_IN_SOCKET.
SignInProgress OnSignInSocket(WPARAM socket, LPARAM event);
// Whether a sign-in is under way.
int SigningIn(void);
// Closes everything of the sign-in; the account stays as it is.
void EndSignIn(void);
