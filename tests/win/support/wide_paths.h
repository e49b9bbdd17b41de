// Paths whose names hold letters outside the ANSI code page, for the tests
// of the wide platform calls.
#pragma once

#include <string>

// A folder whose name is of Polish and Greek letters, none of them in code
// page 1252, inside parent (with or without its closing backslash), created
// when missing; "" when it cannot be made.
std::wstring MakeForeignFolder(const std::wstring &parent);
// The folder inside the temp folder.
std::wstring MakeForeignTempFolder();
