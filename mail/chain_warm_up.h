// The platform's chain engine, loaded before the first check needs it.
#pragma once

// Builds one chain for a certificate of the program's own, so that the
// engine and its root stores are loaded (under Wine the host's root bundle
// is read then: 130-280 ms of CPU) before a TLS check waits on them. Once per
// process: later calls do nothing. The check worker calls it as it starts.
void WarmCertificateEngine(void);
// How many warm-ups this process has done: 0 before, 1 after.
int CertificateEngineWarmUps(void);
