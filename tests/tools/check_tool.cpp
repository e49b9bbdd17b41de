// Checks one account from the command line with the program's own engine,
// and prints what the slots hold afterwards and how long each check took.
//
//   quorvel_check --server ADDRESS [--port N] --user NAME [--checks N]
//                 [--security none|tls|starttls] [--tls-port N] [--trust-ca FILE]
//                 [--protocol pop3|imap]
//   quorvel_check --trust-ca FILE
//
// --port and --tls-port are the ports of the account's protocol, POP3 unless
// --protocol imap says otherwise.
//
// The password comes from the environment (QUORVEL_CHECK_PASSWORD), never
// from the command line, so it does not show in process lists.
//
// Before the checks it warms the certificate chain engine, as the program
// does at start-up, and prints how long that took.
//
// --trust-ca adds a DER certificate to the current user's Root store, that
// is, of the Wine prefix the tool runs in; alone it does only that.
//
//   quorvel_check --store-sign-in microsoft|google ADDRESS
//
// stores account 1 as signed in as ADDRESS with a token that no provider
// issued, as the program stores a sign-in: for pictures of the dialog.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/settings.h"
#include "config/token_endpoint.h"
#include "core/state.h"
#include "mail/account_check.h"
#include "mail/chain_warm_up.h"
#include "mail/check_result.h"
#include "mail/winsock.h"

static int Usage(void)
{
    fprintf(stderr, "usage: quorvel_check --server ADDRESS [--port N] --user NAME [--checks N]\n"
                    "                     [--security none|tls|starttls] [--tls-port N] [--trust-ca FILE]\n"
                    "                     [--protocol pop3|imap]\n"
                    "       quorvel_check --trust-ca FILE\n"
                    "       the password is read from QUORVEL_CHECK_PASSWORD\n");
    return 2;
}

static int ParseSecurity(const char *text, int32_t *security)
{
    if (strcmp(text, "none") == 0)
        *security = SECURITY_NONE;
    else if (strcmp(text, "tls") == 0)
        *security = SECURITY_TLS;
    else if (strcmp(text, "starttls") == 0)
        *security = SECURITY_STARTTLS;
    else
        return 0;
    return 1;
}

// A Unix path ("/...") is taken as Wine's Z: drive, so scripts can pass their own paths.
static int TrustCertificateAuthority(const char *path)
{
    char windows_path[MAX_PATH];
    if (path[0] == '/')
        snprintf(windows_path, sizeof windows_path, "Z:%s", path);
    else
        snprintf(windows_path, sizeof windows_path, "%s", path);
    FILE *file = fopen(windows_path, "rb");
    if (!file) {
        fprintf(stderr, "quorvel_check: cannot read %s\n", path);
        return 0;
    }
    static BYTE der[65536];
    size_t size = fread(der, 1, sizeof der, file);
    fclose(file);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                     "Root");
    BOOL added = store && size > 0 && size < sizeof der &&
                 CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, (DWORD)size,
                                                  CERT_STORE_ADD_USE_EXISTING, 0);
    if (store)
        CertCloseStore(store, 0);
    if (!added)
        fprintf(stderr, "quorvel_check: %s not added to the Root store\n", path);
    return added != FALSE;
}

static int StoreSignIn(const char *kind, const char *address)
{
    int32_t sign_in = strcmp(kind, "microsoft") == 0 ? SIGN_IN_MICROSOFT
                      : strcmp(kind, "google") == 0  ? SIGN_IN_GOOGLE
                                                     : SIGN_IN_PASSWORD;
    if (sign_in == SIGN_IN_PASSWORD)
        return Usage();
    instance = GetModuleHandleA(0);
    if (!AllocateState())
        return 1;
    Account *account = &settings->accounts[0];
    account->sign_in = sign_in;
    CopyText(account->signed_in_address, sizeof account->signed_in_address, address);
    CopyText(account->refresh_token, sizeof account->refresh_token, "stored-for-the-pictures");
    SaveSignIn(0);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--store-sign-in") == 0)
        return StoreSignIn(argv[2], argv[3]);
    const char *server = 0;
    const char *user = 0;
    const char *trust_ca = 0;
    int32_t security = SECURITY_NONE;
    int32_t protocol = PROTOCOL_POP3;
    uint16_t port = 0, tls_port = 0;
    int checks = 1;
    if (argc % 2 == 0)
        return Usage();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--server") == 0)
            server = argv[i + 1];
        else if (strcmp(argv[i], "--user") == 0)
            user = argv[i + 1];
        else if (strcmp(argv[i], "--port") == 0)
            port = (uint16_t)atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--tls-port") == 0)
            tls_port = (uint16_t)atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--protocol") == 0) {
            if (strcmp(argv[i + 1], "pop3") == 0)
                protocol = PROTOCOL_POP3;
            else if (strcmp(argv[i + 1], "imap") == 0)
                protocol = PROTOCOL_IMAP;
            else
                return Usage();
        }
        else if (strcmp(argv[i], "--checks") == 0)
            checks = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--security") == 0) {
            if (!ParseSecurity(argv[i + 1], &security))
                return Usage();
        } else if (strcmp(argv[i], "--trust-ca") == 0)
            trust_ca = argv[i + 1];
        else
            return Usage();
    }
    if (trust_ca && !TrustCertificateAuthority(trust_ca))
        return 1;
    if (trust_ca && !server && !user)
        return 0;
    if (!server || !user || checks < 1)
        return Usage();
    uint16_t *plain_port = protocol == PROTOCOL_IMAP ? &imap_port : &pop3_port;
    uint16_t *secure_port = protocol == PROTOCOL_IMAP ? &imap_tls_port : &pop3_tls_port;
    if (port)
        *plain_port = port;
    if (tls_port)
        *secure_port = tls_port;

    instance = GetModuleHandleA(0);
    if (!StartWinsock() || !AllocateState())
        return 1;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // As the program's check worker does when it starts, before any check.
    LARGE_INTEGER before_warm_up, after_warm_up;
    QueryPerformanceCounter(&before_warm_up);
    WarmCertificateEngine();
    QueryPerformanceCounter(&after_warm_up);
    printf("warm-up us=%lld\n",
           (after_warm_up.QuadPart - before_warm_up.QuadPart) * 1000000 / frequency.QuadPart);
    Account *account = &settings->accounts[0];
    CopyText(account->server, sizeof account->server, server);
    CopyText(account->user, sizeof account->user, user);
    const char *password = getenv("QUORVEL_CHECK_PASSWORD");
    CopyText(account->password, sizeof account->password, password ? password : "");
    account->active = 1;
    account->security = security;
    account->protocol = protocol;
    account->interval_seconds = DEFAULT_INTERVAL_SECONDS;

    // One job for every check, as the program's worker has.
    CheckJob *job = (CheckJob *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CheckJob));
    if (!job)
        return 1;
    int failed = 0;
    for (int check = 1; check <= checks; check++) {
        last_error = 0;
        no_connection = 0;
        new_visible_count = 0;
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        BuildCheckJob(job, 0, account, &tray_model->account_runtime[0].sign_in, 0, 0, RenewAccessToken);
        RunCheckJob(job);
        ApplyCheckResult(&job->result);
        QueryPerformanceCounter(&after);
        long long us = (after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart;
        printf("check %d us=%lld new_visible=%u%s%s\n", check, us, (unsigned)new_visible_count,
               last_error ? " failed: " : "", last_error ? last_error : "");
        if (last_error)
            failed = 1;
    }
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &message_table[i];
        if (!slot->present)
            continue;
        char summary[SUMMARY_SIZE];
        CopyText(summary, sizeof summary, slot->summary);
        for (char *c = summary; *c; c++)
            if (*c == '\n')
                *c = '|';
        printf("slot %d #%u %s%s | %s | %s\n", i, (unsigned)slot->number,
               slot->visible ? "" : "(hidden) ", slot->sender, summary, slot->uidl);
    }
    HeapFree(GetProcessHeap(), 0, job);
    FreeState();
    WSACleanup();
    return failed;
}
