// TLS client through SSPI/SChannel under the transport seam. The records
// are kept in static buffers so that no connection allocates; what SChannel
// hands out itself is returned with FreeContextBuffer.
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

#include <string.h>

#include "core/state.h"
#include "mail/pop_exchange.h"
#include "mail/tls_transport.h"
#include "mail/transport.h"
#include "mail/winsock.h"

enum {
    // A record: 5 header bytes, up to 16 KB of plaintext and up to 2 KB of
    // expansion. Incoming holds two, so a record can be completed behind
    // the end of the one before.
    TLS_RECORD_LIMIT = 5 + 16384 + 2048,
    TLS_INCOMING_SIZE = 2 * TLS_RECORD_LIMIT,
    TLS_OUTGOING_SIZE = TLS_RECORD_LIMIT
};

static const DWORD CONTEXT_FLAGS = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                   ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                   ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                   ISC_REQ_MANUAL_CRED_VALIDATION;

struct TlsSession {
    CredHandle credentials;
    CtxtHandle context;
    int32_t has_credentials;
    int32_t has_context;
    int32_t established;
    SecPkgContext_StreamSizes sizes;
    uint32_t incoming_used;  // encrypted bytes from the start of incoming
    char *plain;             // decrypted bytes not handed out yet
    uint32_t plain_length;
    char *extra;             // encrypted bytes behind the record decrypted last
    uint32_t extra_length;
    char incoming[TLS_INCOMING_SIZE];
    char outgoing[TLS_OUTGOING_SIZE];
};

static TlsSession tls;

// TLS 1.3 where the platform has it; Wine 8 refuses the flag when the
// credentials are made, and then 1.2 alone is asked for. Older versions are
// never enabled.
static int AcquireCredentials(void)
{
    static const DWORD protocol_sets[] = {
        SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT,
        SP_PROT_TLS1_2_CLIENT
    };
    for (DWORD protocols : protocol_sets) {
        SCHANNEL_CRED credentials = {};
        credentials.dwVersion = SCHANNEL_CRED_VERSION;
        credentials.grbitEnabledProtocols = protocols;
        // The certificate is checked here, not by the package: Wine's
        // automatic check passes every certificate.
        credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        TimeStamp expiry;
        if (AcquireCredentialsHandleA(0, (SEC_CHAR *)UNISP_NAME_A, SECPKG_CRED_OUTBOUND, 0,
                                      &credentials, 0, 0, &tls.credentials, &expiry) == SEC_E_OK)
            return 1;
    }
    return 0;
}

static int SendToken(PopConnection *connection, SecBuffer *token)
{
    int sent = 1;
    if (token->pvBuffer && token->cbBuffer)
        sent = SocketSend(connection, (const char *)token->pvBuffer, token->cbBuffer);
    if (token->pvBuffer)
        FreeContextBuffer(token->pvBuffer);
    token->pvBuffer = 0;
    return sent;
}

// Each wait is bounded by receive_timeout_ms and the whole handshake by
// reply_time_limit_ms, as a reply is.
static int Handshake(PopConnection *connection, const Account *account)
{
    uint32_t started = TransportTicks();
    tls.incoming_used = 0;
    for (;;) {
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, 0}};
        SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
        SecBuffer in[2] = {{tls.incoming_used, SECBUFFER_TOKEN, tls.incoming},
                           {0, SECBUFFER_EMPTY, 0}};
        SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
        ULONG attributes = 0;
        SECURITY_STATUS status = InitializeSecurityContextA(
            &tls.credentials, tls.has_context ? &tls.context : 0, (SEC_CHAR *)account->server,
            CONTEXT_FLAGS, 0, 0, tls.has_context ? &in_desc : 0, 0, &tls.context, &out_desc,
            &attributes, 0);
        if (!tls.has_context) {
            if (FAILED(status))
                return 0;
            tls.has_context = 1;
        }
        if (status != SEC_E_INCOMPLETE_MESSAGE) {
            if (!SendToken(connection, &out[0]))
                return 0;
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 &&
                in[1].cbBuffer <= tls.incoming_used) {
                memmove(tls.incoming, tls.incoming + tls.incoming_used - in[1].cbBuffer,
                        in[1].cbBuffer);
                tls.incoming_used = in[1].cbBuffer;
            } else {
                tls.incoming_used = 0;
            }
        } else if (out[0].pvBuffer) {
            FreeContextBuffer(out[0].pvBuffer);
        }
        // Bytes left after the last handshake message are the first records
        // of the dialogue; they stay in incoming.
        if (status == SEC_E_OK)
            return 1;
        if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE)
            return 0;
        if (status == SEC_I_CONTINUE_NEEDED && tls.incoming_used > 0)
            continue;

        uint32_t spent = TransportTicks() - started;
        if (spent >= reply_time_limit_ms || tls.incoming_used == sizeof tls.incoming)
            return 0;
        uint32_t left = reply_time_limit_ms - spent;
        int got = SocketReceive(connection, tls.incoming + tls.incoming_used,
                                sizeof tls.incoming - tls.incoming_used,
                                receive_timeout_ms < left ? receive_timeout_ms : left);
        if (got <= 0)
            return 0;
        tls.incoming_used += (uint32_t)got;
    }
}

// Chain for server authentication, the SSL policy with the account's name,
// and the chain's own trust status: a chain that stops at an unknown CA
// passes the policy under Wine, and only the trust status tells.
static int CheckCertificate(const Account *account)
{
    PCCERT_CONTEXT certificate = 0;
    if (QueryContextAttributesA(&tls.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK || !certificate) {
        SetSecurityFailure(account, SECURE_UNTRUSTED);
        return 0;
    }
    static char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    static LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para = {};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

    SecurityFailure failure = SECURE_UNTRUSTED;
    int trusted = 0;
    PCCERT_CHAIN_CONTEXT chain = 0;
    if (CertGetCertificateChain(0, certificate, 0, certificate->hCertStore, &chain_para, 0, 0,
                                &chain)) {
        WCHAR name[SERVER_SIZE];
        if (!MultiByteToWideChar(CP_ACP, 0, account->server, -1, name, COUNTOF(name)))
            name[0] = 0;
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = name;
        CERT_CHAIN_POLICY_PARA policy = {};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status = {};
        status.cbSize = sizeof status;
        if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
            DWORD trust = chain->TrustStatus.dwErrorStatus;
            if (status.dwError == (DWORD)CERT_E_CN_NO_MATCH)
                failure = SECURE_NAME_MISMATCH;
            else if (status.dwError == (DWORD)CERT_E_EXPIRED ||
                     (status.dwError == 0 && (trust & CERT_TRUST_IS_NOT_TIME_VALID)))
                failure = SECURE_EXPIRED;
            else if (status.dwError == 0 && trust == CERT_TRUST_NO_ERROR)
                trusted = 1;
        }
        CertFreeCertificateChain(chain);
    }
    CertFreeCertificateContext(certificate);
    if (!trusted)
        SetSecurityFailure(account, failure);
    return trusted;
}

int TransportStartTls(PopConnection *connection, const Account *account)
{
    TlsEnd(connection);
    if (!AcquireCredentials()) {
        SetSecurityFailure(account, SECURE_HANDSHAKE_FAILED);
        return 0;
    }
    tls.has_credentials = 1;
    if (!Handshake(connection, account) ||
        QueryContextAttributesA(&tls.context, SECPKG_ATTR_STREAM_SIZES, &tls.sizes) != SEC_E_OK ||
        tls.sizes.cbHeader + tls.sizes.cbTrailer >= sizeof tls.outgoing) {
        SetSecurityFailure(account, SECURE_HANDSHAKE_FAILED);
        return 0;
    }
    tls.established = 1;
    if (!CheckCertificate(account))
        return 0;
    connection->encrypted = 1;
    return 1;
}

int TlsSend(PopConnection *connection, const char *data, uint32_t length)
{
    uint32_t most = sizeof tls.outgoing - tls.sizes.cbHeader - tls.sizes.cbTrailer;
    if (most > tls.sizes.cbMaximumMessage)
        most = tls.sizes.cbMaximumMessage;
    while (length > 0) {
        uint32_t part = length < most ? length : most;
        char *header = tls.outgoing;
        char *body = header + tls.sizes.cbHeader;
        memcpy(body, data, part);
        SecBuffer buffers[4] = {{tls.sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                                {part, SECBUFFER_DATA, body},
                                {tls.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + part},
                                {0, SECBUFFER_EMPTY, 0}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = EncryptMessage(&tls.context, 0, &desc, 0);
        if (status != SEC_E_OK) {
            WipeText(body, part);
            return 0;
        }
        if (!SocketSend(connection, header,
                        buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
            return 0;
        data += part;
        length -= part;
    }
    return 1;
}

// Moves the encrypted bytes behind the last record to the front, once its
// plaintext is all handed out.
static void KeepExtra(void)
{
    if (tls.extra_length)
        memmove(tls.incoming, tls.extra, tls.extra_length);
    tls.incoming_used = tls.extra_length;
    tls.extra = 0;
    tls.extra_length = 0;
}

int TlsReceive(PopConnection *connection, char *buffer, uint32_t room, uint32_t wait_ms)
{
    if (wait_ms == 0)
        return PIECE_TIMEOUT;
    uint32_t started = TransportTicks();
    for (;;) {
        if (tls.plain_length > 0) {
            uint32_t count = tls.plain_length < room ? tls.plain_length : room;
            memcpy(buffer, tls.plain, count);
            tls.plain += count;
            tls.plain_length -= count;
            if (tls.plain_length == 0)
                KeepExtra();
            return (int)count;
        }
        if (tls.incoming_used > 0) {
            SecBuffer buffers[4] = {{tls.incoming_used, SECBUFFER_DATA, tls.incoming},
                                    {0, SECBUFFER_EMPTY, 0},
                                    {0, SECBUFFER_EMPTY, 0},
                                    {0, SECBUFFER_EMPTY, 0}};
            SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
            SECURITY_STATUS status = DecryptMessage(&tls.context, &desc, 0, 0);
            if (status == SEC_E_OK) {
                for (int i = 1; i < 4; i++) {
                    if (buffers[i].BufferType == SECBUFFER_DATA) {
                        tls.plain = (char *)buffers[i].pvBuffer;
                        tls.plain_length = buffers[i].cbBuffer;
                    } else if (buffers[i].BufferType == SECBUFFER_EXTRA) {
                        tls.extra = tls.incoming + tls.incoming_used - buffers[i].cbBuffer;
                        tls.extra_length = buffers[i].cbBuffer;
                    }
                }
                // An empty record (Wine shows the server's close_notify so)
                // gives nothing; the close that follows ends the reply.
                if (tls.plain_length == 0)
                    KeepExtra();
                continue;
            }
            if (status == SEC_I_CONTEXT_EXPIRED)
                return PIECE_CLOSED;
            // A renegotiation request lands here too: it is not followed.
            if (status != SEC_E_INCOMPLETE_MESSAGE)
                return PIECE_RECEIVE_ERROR;
        }
        uint32_t spent = TransportTicks() - started;
        if (spent >= wait_ms)
            return PIECE_TIMEOUT;
        if (tls.incoming_used == sizeof tls.incoming)
            return PIECE_RECEIVE_ERROR;
        int got = SocketReceive(connection, tls.incoming + tls.incoming_used,
                                sizeof tls.incoming - tls.incoming_used, wait_ms - spent);
        if (got <= 0)
            return got;
        tls.incoming_used += (uint32_t)got;
    }
}

void TlsEnd(PopConnection *connection)
{
    if (tls.has_context) {
        if (tls.established) {
            DWORD type = SCHANNEL_SHUTDOWN;
            SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
            SecBufferDesc control_desc = {SECBUFFER_VERSION, 1, &control};
            if (ApplyControlToken(&tls.context, &control_desc) == SEC_E_OK) {
                SecBuffer out[1] = {{0, SECBUFFER_TOKEN, 0}};
                SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
                ULONG attributes = 0;
                InitializeSecurityContextA(&tls.credentials, &tls.context, 0, CONTEXT_FLAGS, 0, 0,
                                           0, 0, &tls.context, &out_desc, &attributes, 0);
                SendToken(connection, &out[0]);
            }
        }
        DeleteSecurityContext(&tls.context);
    }
    if (tls.has_credentials)
        FreeCredentialsHandle(&tls.credentials);
    tls.has_context = 0;
    tls.has_credentials = 0;
    tls.established = 0;
    tls.incoming_used = 0;
    tls.plain = 0;
    tls.plain_length = 0;
    tls.extra = 0;
    tls.extra_length = 0;
    connection->encrypted = 0;
}
