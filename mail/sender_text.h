// The sender as people write it, read from a From value by the address
// syntax of mail: the first mailbox's display name, else the comment of the
// old "address (Full Name)" form, else the address.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { SENDER_TEXT_LIMIT = 40 };   // characters of the sender

// The display form of a From value (its folded lines joined), decoded with
// 8-bit text read in raw_code_page, at most SENDER_TEXT_LIMIT characters.
// Quoted names are unquoted, comments, angle brackets and a group's name
// and marks left out; a name that comes to nothing gives the address. A
// value that is not an address list at all is shown as it stands.
void MakeSenderText(const char *from_value, uint32_t raw_code_page, char *sender, size_t size);
