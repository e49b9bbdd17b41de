// UTF-8 text in fixed fields: checking it and cutting it at whole characters.
#pragma once

#include <stddef.h>

// The length of the UTF-8 character at bytes, 0 when it is not valid (or
// runs past length).
size_t Utf8CharLength(const unsigned char *bytes, size_t length);

// Whether length bytes are valid UTF-8 (an incomplete last character counts
// as valid when allow_cut_end is set: the value may have been cut there).
int ValidUtf8(const char *bytes, size_t length, int allow_cut_end);

// Length in bytes of the first max_characters characters of UTF-8 text.
size_t Utf8PrefixLength(const char *text, size_t max_characters);
// Cuts UTF-8 text after max_characters characters.
void CutUtf8(char *text, size_t max_characters);
// Copies UTF-8 text into a field of size bytes without splitting a character.
void CopyUtf8(char *target, size_t size, const char *source, size_t length);
