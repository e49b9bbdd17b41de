// TLS client through SSPI/SChannel under the transport seam. The records
// are kept in the check job's session storage so that no connection
// allocates; what SChannel
// hands out itself is returned with FreeContextBuffer.
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

#include <string.h>

#include "core/state.h"
#include "mail/certificate_check.h"
#include "mail/check_job.h"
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

SecurityFunctionTableA *sspi;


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
    DWORD context_flags;
    SecPkgContext_StreamSizes sizes;
    char target[SERVER_SIZE];  // the server's name, for every call on the context
    uint32_t incoming_used;    // encrypted bytes from the start of incoming
    char *plain;               // decrypted bytes not handed out yet, in held
    uint32_t plain_length;
    char incoming[TLS_INCOMING_SIZE];
    char outgoing[TLS_OUTGOING_SIZE];
    char held[TLS_RECORD_LIMIT];
};

static_assert(sizeof(TlsSession) <= TLS_SESSION_BYTES, "the job's room for its TLS session");

static TlsSession &SessionOf(CheckJob *job)
{
    return *(TlsSession *)job->tls_session;
}

// Windows negotiates TLS 1.3 only for credentials made from SCH_CREDENTIALS;
// older versions of Windows and Wine 8 refuse that structure, and then the
// older one with TLS 1.2 alone is used. Versions below 1.2 are never enabled.
// The certificate is checked here, not by the package: Wine's automatic
// check passes every certificate.
static int AcquireCredentials(TlsSession &tls)
{
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    TLS_PARAMETERS parameters = {};
    parameters.grbitDisabledProtocols = ~(DWORD)(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS modern = {};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags | SCH_USE_STRONG_CRYPTO;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    if (sspi->AcquireCredentialsHandleA(0, (SEC_CHAR *)UNISP_NAME_A, SECPKG_CRED_OUTBOUND, 0,
                                        &modern, 0, 0, &tls.credentials, &expiry) == SEC_E_OK)
        return 1;

    SCHANNEL_CRED older = {};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    older.dwFlags = flags | SCH_USE_STRONG_CRYPTO;
    return sspi->AcquireCredentialsHandleA(0, (SEC_CHAR *)UNISP_NAME_A, SECPKG_CRED_OUTBOUND, 0,
                                           &older, 0, 0, &tls.credentials, &expiry) == SEC_E_OK;
}

static int SendToken(CheckJob *job, SecBuffer *token)
{
    int sent = 1;
    if (token->pvBuffer && token->cbBuffer)
        sent = SocketSend(job, (const char *)token->pvBuffer, token->cbBuffer);
    if (token->pvBuffer)
        sspi->FreeContextBuffer(token->pvBuffer);
    token->pvBuffer = 0;
    return sent;
}

// The handshake, and later a renegotiation, with what incoming holds as the
// server's first bytes. Each wait is bounded by the receive time-out and
// the whole exchange by the reply time limit, as a reply is. Bytes left after
// the last handshake message are the first records of the dialogue; they
// stay in incoming.
static int Negotiate(CheckJob *job)
{
    TlsSession &tls = SessionOf(job);
    uint32_t receive_timeout_ms = job->limits.receive_timeout_ms;
    uint32_t reply_time_limit_ms = job->limits.reply_time_limit_ms;
    uint32_t started = TransportTicks();
    int asked_for_certificate = 0;
    for (;;) {
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, 0}};
        SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
        SecBuffer in[2] = {{tls.incoming_used, SECBUFFER_TOKEN, tls.incoming},
                           {0, SECBUFFER_EMPTY, 0}};
        SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
        ULONG attributes = 0;
        SECURITY_STATUS status = sspi->InitializeSecurityContextA(
            &tls.credentials, tls.has_context ? &tls.context : 0, (SEC_CHAR *)tls.target,
            tls.context_flags, 0, 0, tls.has_context ? &in_desc : 0, 0, &tls.context, &out_desc,
            &attributes, 0);
        if (!tls.has_context) {
            if (FAILED(status))
                return 0;
            tls.has_context = 1;
        }
        // A server that would like a client certificate but goes on without
        // one: say that there is none, with the same input once more.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && !asked_for_certificate) {
            asked_for_certificate = 1;
            tls.context_flags |= ISC_REQ_USE_SUPPLIED_CREDS;
            if (out[0].pvBuffer)
                sspi->FreeContextBuffer(out[0].pvBuffer);
            continue;
        }
        if (status != SEC_E_INCOMPLETE_MESSAGE) {
            if (!SendToken(job, &out[0]))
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
            sspi->FreeContextBuffer(out[0].pvBuffer);
        }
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
        int got = SocketReceive(job, tls.incoming + tls.incoming_used,
                                sizeof tls.incoming - tls.incoming_used,
                                receive_timeout_ms < left ? receive_timeout_ms : left);
        if (got <= 0)
            return 0;
        tls.incoming_used += (uint32_t)got;
    }
}

static int QueryStreamSizes(TlsSession &tls)
{
    return sspi->QueryContextAttributesA(&tls.context, SECPKG_ATTR_STREAM_SIZES, &tls.sizes) ==
               SEC_E_OK &&
           tls.sizes.cbHeader + tls.sizes.cbTrailer < sizeof tls.outgoing;
}

// The server's certificate as the handshake left it, checked against the
// account's name.
static int CheckCertificate(CheckJob *job)
{
    TlsSession &tls = SessionOf(job);
    PCCERT_CONTEXT certificate = 0;
    if (sspi->QueryContextAttributesA(&tls.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK || !certificate) {
        SetSecurityFailure(job, SECURE_UNTRUSTED);
        return 0;
    }
    int trusted = CheckServerCertificate(certificate, job);
    CertFreeCertificateContext(certificate);
    return trusted;
}

int TransportStartTls(CheckJob *job)
{
    TlsSession &tls = SessionOf(job);
    const Account *account = &job->account;
    TlsEnd(job);
    // Checks side by side may both come here first: the table is the same
    // for every caller, and the first one stored stays.
    if (!sspi)
        InterlockedCompareExchangePointer((void **)&sspi, InitSecurityInterfaceA(), 0);
    if (!sspi || !AcquireCredentials(tls)) {
        SetSecurityFailure(job, SECURE_HANDSHAKE_FAILED);
        return 0;
    }
    tls.has_credentials = 1;
    tls.context_flags = CONTEXT_FLAGS;
    CopyText(tls.target, sizeof tls.target, account->server);
    if (!Negotiate(job) || !QueryStreamSizes(tls)) {
        SetSecurityFailure(job, SECURE_HANDSHAKE_FAILED);
        return 0;
    }
    tls.established = 1;
    if (!CheckCertificate(job))
        return 0;
    job->connection.encrypted = 1;
    return 1;
}

int TlsSend(CheckJob *job, const char *data, uint32_t length)
{
    TlsSession &tls = SessionOf(job);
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
        SECURITY_STATUS status = sspi->EncryptMessage(&tls.context, 0, &desc, 0);
        if (status != SEC_E_OK) {
            WipeText(body, part);
            return 0;
        }
        if (!SocketSend(job, header,
                        buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
            return 0;
        data += part;
        length -= part;
    }
    return 1;
}

// The bytes behind the record decrypted last, moved to the front.
static void KeepTail(TlsSession &tls, uint32_t tail)
{
    if (tail > tls.incoming_used)
        tail = 0;
    memmove(tls.incoming, tls.incoming + tls.incoming_used - tail, tail);
    tls.incoming_used = tail;
}

// After the handshake a server may send handshake messages of its own: TLS
// 1.3 session tickets, which Windows hands back as a renegotiation request.
// The context takes them in; a renegotiation of an older protocol is not
// followed.
static int Renegotiate(CheckJob *job)
{
    TlsSession &tls = SessionOf(job);
    SecPkgContext_ConnectionInfo info = {};
    if (sspi->QueryContextAttributesA(&tls.context, SECPKG_ATTR_CONNECTION_INFO, &info) !=
            SEC_E_OK ||
        !(info.dwProtocol & SP_PROT_TLS1_3_CLIENT))
        return 0;
    return Negotiate(job) && QueryStreamSizes(tls);
}

enum { DECRYPTED = 1, RECORD_INCOMPLETE = 0 };

// Decrypts the first record of incoming: DECRYPTED (its plaintext, if any,
// then waits in held), RECORD_INCOMPLETE, or a PieceResult.
static int DecryptIncoming(CheckJob *job)
{
    TlsSession &tls = SessionOf(job);
    SecBuffer buffers[4] = {{tls.incoming_used, SECBUFFER_DATA, tls.incoming},
                            {0, SECBUFFER_EMPTY, 0},
                            {0, SECBUFFER_EMPTY, 0},
                            {0, SECBUFFER_EMPTY, 0}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = sspi->DecryptMessage(&tls.context, &desc, 0, 0);
    if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE) {
        // The plaintext moves out of incoming, which the records
        // behind it and a renegotiation then have to themselves.
        uint32_t tail = 0;
        for (int i = 1; i < 4; i++) {
            if (buffers[i].BufferType == SECBUFFER_DATA) {
                // More plaintext than one record may hold is not
                // a record this reply can go on after.
                if (buffers[i].cbBuffer > sizeof tls.held)
                    return PIECE_RECEIVE_ERROR;
                memcpy(tls.held, buffers[i].pvBuffer, buffers[i].cbBuffer);
                tls.plain = tls.held;
                tls.plain_length = buffers[i].cbBuffer;
            } else if (buffers[i].BufferType == SECBUFFER_EXTRA) {
                tail = buffers[i].cbBuffer;
            }
        }
        KeepTail(tls, tail);
        if (status == SEC_I_RENEGOTIATE && !Renegotiate(job))
            return PIECE_RECEIVE_ERROR;
        // An empty record (Wine shows the server's close_notify so)
        // gives nothing; the close that follows ends the reply.
        return DECRYPTED;
    }
    if (status == SEC_I_CONTEXT_EXPIRED)
        return PIECE_CLOSED;
    if (status != SEC_E_INCOMPLETE_MESSAGE)
        return PIECE_RECEIVE_ERROR;
    return RECORD_INCOMPLETE;
}

int TlsReceive(CheckJob *job, char *buffer, uint32_t room, uint32_t wait_ms)
{
    TlsSession &tls = SessionOf(job);
    if (wait_ms == 0)
        return PIECE_TIMEOUT;
    uint32_t started = TransportTicks();
    for (;;) {
        if (tls.plain_length > 0) {
            uint32_t count = tls.plain_length < room ? tls.plain_length : room;
            memcpy(buffer, tls.plain, count);
            tls.plain += count;
            tls.plain_length -= count;
            return (int)count;
        }
        if (tls.incoming_used > 0) {
            int decrypted = DecryptIncoming(job);
            if (decrypted == DECRYPTED)
                continue;
            if (decrypted != RECORD_INCOMPLETE)
                return decrypted;
        }
        uint32_t spent = TransportTicks() - started;
        if (spent >= wait_ms)
            return PIECE_TIMEOUT;
        if (tls.incoming_used == sizeof tls.incoming)
            return PIECE_RECEIVE_ERROR;
        int got = SocketReceive(job, tls.incoming + tls.incoming_used,
                                sizeof tls.incoming - tls.incoming_used, wait_ms - spent);
        if (got <= 0)
            return got;
        tls.incoming_used += (uint32_t)got;
    }
}

int TlsHoldsBytes(CheckJob *job)
{
    TlsSession &tls = SessionOf(job);
    for (;;) {
        if (tls.plain_length > 0)
            return 1;
        if (tls.incoming_used == 0)
            return 0;
        int decrypted = DecryptIncoming(job);
        // A failure or close is for the receive to report.
        if (decrypted != DECRYPTED)
            return decrypted != RECORD_INCOMPLETE;
    }
}

void TlsEnd(CheckJob *job)
{
    TlsSession &tls = SessionOf(job);
    if (tls.has_context) {
        if (tls.established) {
            DWORD type = SCHANNEL_SHUTDOWN;
            SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
            SecBufferDesc control_desc = {SECBUFFER_VERSION, 1, &control};
            if (sspi->ApplyControlToken(&tls.context, &control_desc) == SEC_E_OK) {
                SecBuffer out[1] = {{0, SECBUFFER_TOKEN, 0}};
                SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
                ULONG attributes = 0;
                sspi->InitializeSecurityContextA(&tls.credentials, &tls.context, tls.target,
                                                 tls.context_flags, 0, 0, 0, 0, &tls.context,
                                                 &out_desc, &attributes, 0);
                SendToken(job, &out[0]);
            }
        }
        sspi->DeleteSecurityContext(&tls.context);
    }
    if (tls.has_credentials)
        sspi->FreeCredentialHandle(&tls.credentials);
    tls.has_context = 0;
    tls.has_credentials = 0;
    tls.established = 0;
    tls.incoming_used = 0;
    tls.plain = 0;
    tls.plain_length = 0;
    job->connection.encrypted = 0;
}
