// Registry helpers for the configuration tests, and a way to watch the
// program's own calls to the system by replacing entries of the test
// executable's import table.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Removes a key and everything below it under HKEY_CURRENT_USER.
void DeleteUserTree(const char *path);

// Writes one value under HKEY_CURRENT_USER path, creating the key. A text is
// written as REG_SZ with its NUL; raw bytes are written exactly.
void WriteUserText(const char *path, const char *name, const std::string &text);
void WriteUserRaw(const char *path, const char *name, DWORD type, const std::string &bytes);

// The value's data up to its first NUL; found tells whether it exists.
std::string ReadUserText(const char *path, const char *name, bool *found = 0);

// The same through the wide calls: the UTF-16 text as stored, whatever the
// process's code page.
void WriteUserWide(const char *path, const char *name, const std::wstring &text);
std::wstring ReadUserWide(const char *path, const char *name, bool *found = 0);

// Every value of the key, name and raw data, by name order.
std::vector<std::pair<std::string, std::string>> RawValues(const char *path);

// The key's value names in the order the registry enumerates them.
std::vector<std::string> EnumeratedNames(const char *path);

// Puts replacement where the executable imports function from; returns the
// entry it held (0 when the function is not imported). Restore by calling it
// again with the returned entry.
void *ReplaceImport(const char *function, void *replacement);
