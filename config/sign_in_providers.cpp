#include "build_settings.h"
#include "core/state.h"

SignInProvider sign_in_providers[SIGN_IN_KINDS] = {
    {"", "", "", "", "", "", "", ""},
    {MICROSOFT_AUTHORIZE_ADDRESS, MICROSOFT_TOKEN_ADDRESS, MICROSOFT_CLIENT_ID, "",
     MICROSOFT_SCOPE, "outlook.office365.com", "", "outlook.office365.com"},
    {GOOGLE_AUTHORIZE_ADDRESS, GOOGLE_TOKEN_ADDRESS, GOOGLE_CLIENT_ID, GOOGLE_CLIENT_SECRET,
     GOOGLE_SCOPE, "pop.gmail.com",
     // Google gives a refresh token only when asked for offline access, and
     // again after the first time only with the consent page shown.
     "&access_type=offline&prompt=consent", "imap.gmail.com"},
};
