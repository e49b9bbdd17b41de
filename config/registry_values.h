// Values of a registry key read and written through the wide calls, with
// texts converted through a code page the caller chooses: the ANSI calls
// convert through the system's code page, which loses bytes 0x80-0xFF on
// Asian and UTF-8 systems.
#pragma once

#include <windows.h>

#include <stddef.h>

#include "core/wide_text.h"

enum RegistryFetch {
    REGISTRY_VALUE,    // name and data fetched and terminated
    REGISTRY_MISFIT,   // the name or the data does not fit: go on with the next index
    REGISTRY_END       // no value at this index (or the key cannot be read)
};

// The code page through which byte-exact texts are kept: lossless for all
// 256 byte values, and what a Western system has always stored.
enum { BYTE_EXACT_CODE_PAGE = 1252 };

// Fetches the value at index of key: its name (at most name_count-1
// characters), its type and its data, at most data_size-2 bytes followed by
// two zero bytes, so that text data ends in a NUL whether it was stored with
// one or not. For a misfit, name holds the name when the name alone fits,
// else the empty text.
RegistryFetch FetchRegistryValue(HKEY key, DWORD index, wchar_t *name, DWORD name_count,
                                 DWORD *type, BYTE *data, DWORD data_size, DWORD *data_length);

// Fetched data as a single-byte text of at most size-1 bytes: the string
// types converted from UTF-16 through code_page up to their first NUL, other
// types taken byte for byte up to their first NUL, as the ANSI calls give
// them. A cut never splits a character.
void RegistryText(DWORD type, const BYTE *data, DWORD length, UINT code_page, char *text,
                  size_t size);

// The same for wide text: at most count-1 characters.
void RegistryWideText(DWORD type, const BYTE *data, DWORD length, wchar_t *text, size_t count);

// A value name as ASCII; other characters become '?', which no name of the
// program's own holds.
void RegistryNameText(const wchar_t *name, char *text, size_t size);

// Writes text converted through code_page as REG_SZ with its NUL.
LONG WriteRegistryText(HKEY key, const char *name, const char *text, UINT code_page);
// Writes a wide text as REG_SZ with its NUL.
LONG WriteRegistryWideText(HKEY key, const char *name, const wchar_t *text);
