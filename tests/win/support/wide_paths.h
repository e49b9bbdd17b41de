// Paths whose names hold letters outside the ANSI code page, for the tests
// of the wide platform calls.
#pragma once

#include <string>

// A folder name of Polish and Greek letters, none of them in code page 1252.
extern const wchar_t *const FOREIGN_FOLDER_NAME;

// The folder FOREIGN_FOLDER_NAME inside parent (with or without its
// closing backslash), created when missing; "" when it cannot be made.
std::wstring MakeForeignFolder(const std::wstring &parent);
// The folder inside the temp folder.
std::wstring MakeForeignTempFolder();

// A wide path as the program holds it in its settings records: UTF-8.
std::string Utf8(const std::wstring &text);
