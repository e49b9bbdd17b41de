// The check of a TLS server's certificate.
#pragma once

struct _CERT_CONTEXT;
struct CheckJob;

// 1 when the certificate is trusted for the job's server; otherwise 0 with
// the failure text set.
int CheckServerCertificate(const _CERT_CONTEXT *certificate, CheckJob *job);
