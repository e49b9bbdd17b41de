// Text between the program's own forms (UTF-8 for display, single-byte
// code pages for stored values) and the UTF-16 of the wide platform calls.
#pragma once

#include <stddef.h>
#include <windows.h>

// UTF-8 text into wide (at most count-1 units, terminated, never half a
// surrogate pair); returns the units written.
int Utf8ToWide(const char *text, WCHAR *wide, int count);
// Converts text of code_page to UTF-16: at most count-1 units and the NUL.
// No code page gives more units than bytes, so a count of the text's length
// plus one never cuts.
void WidenText(const char *text, UINT code_page, wchar_t *wide, size_t count);
// Converts length units of UTF-16 to code_page: at most size-1 bytes and the
// NUL, cut on a character boundary.
void NarrowText(const wchar_t *wide, size_t length, UINT code_page, char *text, size_t size);
