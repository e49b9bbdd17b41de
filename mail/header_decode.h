// Turns a raw header value into the UTF-8 text a person reads: encoded words
// (B and Q) decoded and converted from their charset, 8-bit text outside them
// taken as UTF-8 when it is valid UTF-8, else in the charset the header's
// Content-Type names, else as Windows-1252. Anything that cannot be decoded
// is shown as it stands; characters that would hide or reorder what is shown
// are dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/utf8.h"

enum {
    CODE_PAGE_NONE = 0,
    CODE_PAGE_UTF8 = 65001,
    CODE_PAGE_ASCII = 20127,
    CODE_PAGE_LATIN1 = 28591,
    CODE_PAGE_WESTERN = 1252,
    // No platform code page: "unknown-8bit", whose bytes are read as 8-bit
    // header text is.
    CODE_PAGE_RAW_8BIT = 0x10000
};

enum DecodeFlags {
    DECODE_PLAIN = 0,
    // The text was upper-cased (a filter key): base64 cannot be read back.
    DECODE_CASE_LOST = 1,
    // The text is an address: "=?" in it starts no encoded word.
    DECODE_NO_WORDS = 2,
    // The text is a piece of a value that is not UTF-8 as a whole: its
    // 8-bit bytes are read in the header's code page.
    DECODE_NOT_UTF8 = 4
};

// The code page of a MIME charset name (any case, "*language" ignored);
// CODE_PAGE_NONE for a name not known.
uint32_t CharsetCodePage(const char *name, size_t length);

// Converts bytes of a code page the decoder does not convert itself into
// UTF-8 at utf8 (at most size-1 bytes, terminated): the bytes written, or -1
// when the code page is not available or the bytes are not valid in it.
// Given by the platform.
int ConvertCodePage(uint32_t code_page, const char *bytes, size_t length, char *utf8, size_t size);

// Decodes length bytes of raw into text (at most size-1 bytes, terminated,
// never a split character); returns the bytes written. 8-bit text that is
// not UTF-8 is read in raw_code_page (CODE_PAGE_WESTERN when the header
// names none), or as Windows-1252 where that code page cannot convert it.
size_t DecodeHeaderTextIn(const char *raw, size_t length, uint32_t raw_code_page, char *text, size_t size,
                          int flags);
// The same for a value whose header names no charset.
size_t DecodeHeaderText(const char *raw, size_t length, char *text, size_t size, int flags);

// Makes shown text tidy: runs of blanks become one, and none is left at
// either end.
void TidyBlanks(char *text);
