// The IMAP steps' peer over a check job's connection: the job's transport,
// TLS included, carries the bytes.
#pragma once

#include "mail/imap_dialogue.h"

struct CheckJob;

ImapPeer ImapPeerOfJob(CheckJob *job);
