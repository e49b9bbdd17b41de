#include "mail/imap_peer.h"

#include "mail/transport.h"

static void JobSend(void *context, const char *data, uint32_t length)
{
    // A broken connection shows in the receive that follows.
    TransportSend((CheckJob *)context, data, length);
}

static int JobReceive(void *context, char *buffer, uint32_t room, uint32_t wait_ms)
{
    return TransportReceive((CheckJob *)context, buffer, room, wait_ms);
}

static int JobStartTls(void *context)
{
    return TransportStartTls((CheckJob *)context);
}

static uint32_t JobTicks(void *)
{
    return TransportTicks();
}

ImapPeer ImapPeerOfJob(CheckJob *job)
{
    ImapPeer peer = {job, JobSend, JobReceive, JobStartTls, JobTicks};
    return peer;
}
