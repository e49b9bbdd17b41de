// The rules by which listed messages take, keep and give up slots of the
// message table.
#pragma once

#include "core/state.h"
#include "mail/uidl_list.h"

enum { SLOT_NONE = -1 };

// With free_search clear: the first slot of account that holds the id (its
// kept characters and hash, as a ListedMessage has them), or SLOT_NONE. With
// it set: the first free slot, or SLOT_NONE when every slot is in use.
int FindMessageSlot(int free_search, int account, const char *id, uint64_t id_hash);

// Whether two ids, each as a slot keeps it (kept characters and hash), are one.
int SameId(const char *uidl, uint64_t uidl_hash, const char *id, uint64_t id_hash);

// Frees a slot for another message. Its menu_id stays, so that the menu code
// still removes the item that showed the message.
void ReleaseSlot(MessageSlot *slot);

// Frees the slots of accounts that are no longer checked.
void ReleaseInactiveSlots(void);

// Frees, oldest first, the slots each active account holds above its share,
// so that an account that became active finds room in this cycle.
void ReleaseSlotsAboveShare(void);

// How many messages one account tracks: the table shared by the active accounts.
uint32_t AccountShare(void);

// Brings the account's slots in line with a list that arrived whole.
void ApplyListedMessages(int account, const ListWindow *window);

// Whether the ids the program holds for account, in its slots and in what
// its last run remembered, include one of the form "uidvalidity.uid" with
// another uidvalidity than the one given: such ids are void, the mailbox
// has numbered its messages anew.
int KnowsAnotherValidity(int account, uint64_t uidvalidity);

// The account's messages that have just come into view are taken in
// quietly: shown, never announced.
void QuietenFreshSlots(int account);
