#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <security.h>
#include <schannel.h>

#include <string.h>

#include "core/state.h"
#include "win/support/registry_support.h"
#include "win/support/sspi_injection.h"

// FreeBuffer knows this array by its address, SendInFront by its bytes.
const char RENEGOTIATION_TOKEN[] = "renegotiation token of the injected answer";

namespace {

SspiInjection *now;
SecurityFunctionTableA *real;
SecurityFunctionTableA front;
SecurityFunctionTableA *program_table;
void *real_send;
// Set by the first Encrypt or Decrypt; from then on Initialize no longer counts handshake steps or
// asks for a certificate.
int stream_started;
int renegotiation_pending;
int token_given;
// 0 before the certificate request, 1 once it was answered, 2 when the following step's flags are
// recorded.
int incomplete_given;

SECURITY_STATUS SEC_ENTRY Acquire(SEC_CHAR *principal, SEC_CHAR *package, unsigned long use,
                                  void *logon, void *data, SEC_GET_KEY_FN key, void *key_argument,
                                  PCredHandle credentials, PTimeStamp expiry)
{
    DWORD version = data ? *(const DWORD *)data : 0;
    if (now->credential_calls < 4)
        now->credential_versions[now->credential_calls] = (int)version;
    now->credential_calls++;
    if (version == SCH_CREDENTIALS_VERSION) {
        const SCH_CREDENTIALS *modern = (const SCH_CREDENTIALS *)data;
        now->modern_flags = modern->dwFlags;
        now->modern_parameter_count = modern->cTlsParameters;
        if (modern->cTlsParameters > 0 && modern->pTlsParameters)
            now->modern_disabled = modern->pTlsParameters[0].grbitDisabledProtocols;
        if (now->refuse_modern_credentials)
            return now->refuse_modern_credentials;
    } else if (version == SCHANNEL_CRED_VERSION) {
        now->older_protocols = ((const SCHANNEL_CRED *)data)->grbitEnabledProtocols;
        now->older_flags = ((const SCHANNEL_CRED *)data)->dwFlags;
    }
    SECURITY_STATUS status = real->AcquireCredentialsHandleA(
        principal, package, use, logon, data, key, key_argument, credentials, expiry);
    if (status == SEC_E_OK)
        now->accepted_version = version;
    return status;
}

// The context's answer to a renegotiation: nothing of the input taken (the
// bytes behind it are the server's next records), after a token to send
// when one was asked for.
SECURITY_STATUS Renegotiation(PSecBufferDesc input, PSecBufferDesc output)
{
    now->renegotiation_steps++;
    SecBuffer *in = input->pBuffers;
    // With 300 bytes in the first buffer, the second reports 300 extra: the caller must keep them
    // all for decryption.
    if (input->cBuffers > 1 && in[0].cbBuffer > 0) {
        in[1].BufferType = SECBUFFER_EXTRA;
        in[1].cbBuffer = in[0].cbBuffer;
        in[1].pvBuffer = 0;
    }
    // With a token, the first call leaves renegotiation_pending set and the second ends the
    // renegotiation, which makes two steps; without one, a single call ends it. Clearing
    // token_given at the end lets the next renegotiation ask for its own token.
    if (now->renegotiate_token && !token_given) {
        token_given = 1;
        output->pBuffers[0].pvBuffer = (void *)RENEGOTIATION_TOKEN;
        output->pBuffers[0].cbBuffer = (ULONG)strlen(RENEGOTIATION_TOKEN);
        return SEC_I_CONTINUE_NEEDED;
    }
    token_given = 0;
    renegotiation_pending = 0;
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY Initialize(PCredHandle credentials, PCtxtHandle context, SEC_CHAR *target,
                                     unsigned long flags, unsigned long reserved,
                                     unsigned long representation, PSecBufferDesc input,
                                     unsigned long reserved2, PCtxtHandle new_context,
                                     PSecBufferDesc output, unsigned long *attributes,
                                     PTimeStamp expiry)
{
    if (renegotiation_pending && context && input)
        return Renegotiation(input, output);
    if (!stream_started) {
        now->handshake_steps++;
        // Tested before the request below, so the flags come from the step after it. With
        // incomplete_credentials_at 2, step 2 returns without a real call, and step 3 records its
        // flags and goes through.
        if (incomplete_given == 1) {
            incomplete_given = 2;
            now->flags_after_incomplete = flags;
        }
        if (now->handshake_steps == now->incomplete_credentials_at && !incomplete_given) {
            incomplete_given = 1;
            return SEC_I_INCOMPLETE_CREDENTIALS;
        }
    }
    return real->InitializeSecurityContextA(credentials, context, target, flags, reserved,
                                            representation, input, reserved2, new_context, output,
                                            attributes, expiry);
}

SECURITY_STATUS SEC_ENTRY Query(PCtxtHandle context, unsigned long attribute, void *buffer)
{
    SECURITY_STATUS status = real->QueryContextAttributesA(context, attribute, buffer);
    // Only the reported protocol changes; the connection keeps the one it negotiated.
    if (status == SEC_E_OK && attribute == SECPKG_ATTR_CONNECTION_INFO && now->report_tls13)
        ((SecPkgContext_ConnectionInfo *)buffer)->dwProtocol = SP_PROT_TLS1_3_CLIENT;
    return status;
}

SECURITY_STATUS SEC_ENTRY Encrypt(PCtxtHandle context, unsigned long quality, PSecBufferDesc message,
                                  unsigned long sequence)
{
    stream_started = 1;
    return real->EncryptMessage(context, quality, message, sequence);
}

SECURITY_STATUS SEC_ENTRY Decrypt(PCtxtHandle context, PSecBufferDesc message, unsigned long sequence,
                                  unsigned long *quality)
{
    stream_started = 1;
    now->decrypt_calls++;
    // With renegotiate_at 3, renegotiate_times 2 and no data asked for, calls 3 and 4 are
    // renegotiations and call 5 is decrypted. A renegotiate_at of 0 turns this off.
    int due = now->renegotiate_at && now->decrypt_calls >= now->renegotiate_at &&
              now->renegotiations_injected < now->renegotiate_times;
    if (!due)
        return real->DecryptMessage(context, message, sequence, quality);
    SecBuffer *buffers = message->pBuffers;
    if (!now->renegotiate_with_data) {
        // The whole input is the server's handshake message.
        buffers[1].BufferType = SECBUFFER_EXTRA;
        // The real call is skipped, so these bytes stay encrypted and can be passed in again once
        // the renegotiation is over.
        buffers[1].cbBuffer = buffers[0].cbBuffer;
        buffers[1].pvBuffer = 0;
        now->renegotiations_injected++;
        renegotiation_pending = 1;
        return SEC_I_RENEGOTIATE;
    }
    SECURITY_STATUS status = real->DecryptMessage(context, message, sequence, quality);
    if (status != SEC_E_OK)
        return status;
    // A call without both decrypted data and records behind it keeps its real result. Nothing is
    // counted then, so the next call is due again.
    int data = 0, extra = 0;
    for (ULONG i = 0; i < message->cBuffers; i++) {
        if (buffers[i].BufferType == SECBUFFER_DATA && buffers[i].cbBuffer > 0)
            data = 1;
        if (buffers[i].BufferType == SECBUFFER_EXTRA && buffers[i].cbBuffer > 0)
            extra = 1;
    }
    if (!data || !extra)
        return status;
    now->renegotiations_injected++;
    renegotiation_pending = 1;
    return SEC_I_RENEGOTIATE;
}

SECURITY_STATUS SEC_ENTRY FreeBuffer(void *buffer)
{
    // The token is a static array, which the real FreeContextBuffer must not be given.
    if (buffer == RENEGOTIATION_TOKEN)
        return SEC_E_OK;
    return real->FreeContextBuffer(buffer);
}

int WSAAPI SendInFront(SOCKET socket, const char *data, int length, int flags)
{
    size_t token = strlen(RENEGOTIATION_TOKEN);
    // Only a send of exactly the token is held back; returning its full length makes the caller
    // take it as sent, while the server never sees it.
    if (length == (int)token && memcmp(data, RENEGOTIATION_TOKEN, token) == 0) {
        now->tokens_sent++;
        return length;
    }
    return ((int(WSAAPI *)(SOCKET, const char *, int, int))real_send)(socket, data, length, flags);
}

}  // namespace

void BeginSspiInjection(SspiInjection *injection)
{
    now = injection;
    // Kept so that EndSspiInjection can put back the table that was in use, whichever it was.
    program_table = sspi;
    real = InitSecurityInterfaceA();
    // Copied whole first, so the entries not replaced below still lead to the real functions.
    front = *real;
    front.AcquireCredentialsHandleA = Acquire;
    front.InitializeSecurityContextA = Initialize;
    front.QueryContextAttributesA = Query;
    front.EncryptMessage = Encrypt;
    front.DecryptMessage = Decrypt;
    front.FreeContextBuffer = FreeBuffer;
    stream_started = 0;
    renegotiation_pending = 0;
    token_given = 0;
    incomplete_given = 0;
    sspi = &front;
    real_send = ReplaceImport("send", (void *)SendInFront);
}

void EndSspiInjection(void)
{
    // Zero means there is no earlier send to put back, so a second End leaves the import alone.
    if (real_send)
        ReplaceImport("send", real_send);
    real_send = 0;
    sspi = program_table;
}
