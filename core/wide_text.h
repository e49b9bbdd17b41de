// The program keeps display text in UTF-8; the platform shows it in UTF-16.
#pragma once

#include <windows.h>

// UTF-8 text into wide (at most count-1 units, terminated, never half a
// surrogate pair); returns the units written.
int Utf8ToWide(const char *text, WCHAR *wide, int count);
