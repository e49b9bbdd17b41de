// The server certificate of a TLS connection, judged by the platform's chain
// engine and SSL policy.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>
#include <wincrypt.h>

#include "core/state.h"
#include "mail/check_job.h"
#include "mail/certificate_check.h"
#include "mail/pop_exchange.h"

// SECURITY_FLAG_IGNORE_REVOCATION of wininet.h, for the SSL chain policy.
static const DWORD POLICY_IGNORE_REVOCATION = 0x00000080;

// Chain for server authentication with the revocation of every certificate
// but the root, the SSL policy with the account's name, and the chain's own
// trust status: a chain that stops at an unknown CA passes the policy under
// Wine, and only the trust status tells. A revocation status that cannot be
// learnt (no distribution point, the list out of reach) is no failure: a
// checker behind a proxy would otherwise fail every check.
int CheckServerCertificate(const _CERT_CONTEXT *certificate, CheckJob *job)
{
    const Account *account = &job->account;
    static char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    static LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para = {};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // One bound for all the chain's list retrievals together, not one per
    // list: an unreachable distribution point then costs a single wait.
    chain_para.dwUrlRetrievalTimeout = job->limits.receive_timeout_ms;
    const DWORD unknown_revocation =
        CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

    SecurityFailure failure = SECURE_UNTRUSTED;
    int trusted = 0;
    PCCERT_CHAIN_CONTEXT chain = 0;
    if (CertGetCertificateChain(0, certificate, 0, certificate->hCertStore, &chain_para,
                                CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                    CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                                0, &chain)) {
        WCHAR name[SERVER_SIZE];
        if (!MultiByteToWideChar(CP_ACP, 0, account->server, -1, name, COUNTOF(name)))
            name[0] = 0;
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = name;
        // Revocation is judged from the trust status alone: Wine's policy
        // reports an unknown status in place of a wrong name.
        ssl.fdwChecks = POLICY_IGNORE_REVOCATION;
        CERT_CHAIN_POLICY_PARA policy = {};
        policy.cbSize = sizeof policy;
        policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status = {};
        status.cbSize = sizeof status;
        DWORD trust = chain->TrustStatus.dwErrorStatus;
        if (trust & CERT_TRUST_IS_REVOKED) {
            failure = SECURE_REVOKED;
        } else if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy,
                                                    &status)) {
            DWORD error = status.dwError;
            if (error == (DWORD)CRYPT_E_NO_REVOCATION_CHECK ||
                error == (DWORD)CRYPT_E_REVOCATION_OFFLINE ||
                error == (DWORD)CERT_E_REVOCATION_FAILURE)
                error = 0;
            trust &= ~unknown_revocation;
            if (error == (DWORD)CRYPT_E_REVOKED)
                failure = SECURE_REVOKED;
            else if (error == (DWORD)CERT_E_CN_NO_MATCH)
                failure = SECURE_NAME_MISMATCH;
            else if (error == (DWORD)CERT_E_EXPIRED ||
                     (error == 0 && (trust & CERT_TRUST_IS_NOT_TIME_VALID)))
                failure = SECURE_EXPIRED;
            else if (error == 0 && trust == CERT_TRUST_NO_ERROR)
                trusted = 1;
        }
        CertFreeCertificateChain(chain);
    }
    if (!trusted)
        SetSecurityFailure(job, failure);
    return trusted;
}
