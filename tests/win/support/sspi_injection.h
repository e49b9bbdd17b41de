// A table of SSPI calls in front of the real one: on chosen calls it gives
// answers that Windows gives and Wine 8 does not, and lets everything else
// through to the real calls, so a whole check still has to succeed around
// the injected answer.
#pragma once

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

struct SspiInjection {
    // What to answer.
    SECURITY_STATUS refuse_modern_credentials;  // for SCH_CREDENTIALS; 0 lets them through
    int incomplete_credentials_at;  // this handshake step (1 = the first) asks for a certificate
    int renegotiate_at;             // this DecryptMessage (1 = the first) is a renegotiation...
    int renegotiate_times;          // ...and so many in a row
    int renegotiate_with_data;      // only one that decrypted data and has records behind it
    int renegotiate_token;          // the renegotiation asks for a token to be sent first
    int report_tls13;               // the connection reports TLS 1.3

    // What happened.
    int credential_versions[4];     // dwVersion of each acquisition, in order
    int credential_calls;
    DWORD accepted_version;         // of the credentials acquired last
    DWORD older_protocols;          // grbitEnabledProtocols of a SCHANNEL_CRED
    DWORD older_flags;              // its dwFlags
    DWORD modern_flags;             // dwFlags of a SCH_CREDENTIALS
    DWORD modern_disabled;          // its one TLS_PARAMETERS' disabled protocols
    DWORD modern_parameter_count;
    int handshake_steps;
    ULONG flags_after_incomplete;   // context flags of the step after the request
    int decrypt_calls;
    int renegotiations_injected;
    int renegotiation_steps;        // context calls that took a renegotiation in
    int tokens_sent;                // the renegotiation's tokens that reached send
};

// The token a renegotiation asks to be sent; the send in front of the
// socket's takes it off the connection again and counts it.
extern const char RENEGOTIATION_TOKEN[];

// Puts the table (and a send for the token) in front of the real calls.
void BeginSspiInjection(SspiInjection *injection);
void EndSspiInjection(void);
