/*
 * Builds a folder path from a parent and a fixed non-ANSI name, and creates the folder through the
 * wide calls.
 */
#include "win/support/wide_paths.h"

#include <windows.h>

static const wchar_t FOREIGN_FOLDER_NAME[] = L"\u0141\u00f3d\u017a \u03a0\u03bf\u03c3\u03c4";

std::wstring MakeForeignFolder(const std::wstring &parent)
{
    std::wstring folder = parent;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    folder += FOREIGN_FOLDER_NAME;
    // A folder left by an earlier run counts as success.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return L"";
    return folder;
}

std::wstring MakeForeignTempFolder()
{
    wchar_t temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp))
        return L"";
    return MakeForeignFolder(temp);
}
