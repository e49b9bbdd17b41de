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

static int JobWait(void *context, uint32_t wait_ms)
{
    switch (TransportWaitReady((CheckJob *)context, wait_ms)) {
    case TRANSPORT_READABLE:
        return IMAP_WAIT_BYTES;
    case TRANSPORT_WOKEN:
        return IMAP_WAIT_WOKEN;
    case TRANSPORT_QUIET:
        return IMAP_WAIT_QUIET;
    default:
        return IMAP_WAIT_FAILED;
    }
}

ImapPeer ImapPeerOfJob(CheckJob *job)
{
    ImapPeer peer = {job, JobSend, JobReceive, JobStartTls, JobTicks, JobWait};
    return peer;
}
