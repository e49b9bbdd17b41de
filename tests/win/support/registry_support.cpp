/*
 * Reads and writes registry values for tests, and redirects functions that the running executable
 * imports. Each registry helper opens and closes its own key, so calls share no handle. Writers
 * return silently when the key cannot be created and readers give an empty result when it cannot
 * be opened, so a failed set-up shows in the values a test reads afterwards.
 */
#include "win/support/registry_support.h"

#include <string.h>

#include <algorithm>

// Results are ignored on purpose: a key that does not exist is no error, so this can run before a
// test as well as after it.
void DeleteUserTree(const char *path)
{
    RegDeleteTreeA(HKEY_CURRENT_USER, path);
    RegDeleteKeyA(HKEY_CURRENT_USER, path);
}

void WriteUserRaw(const char *path, const char *name, DWORD type, const std::string &bytes)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, 0, 0, KEY_ALL_ACCESS, 0, &key, 0)
        != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, type, (const BYTE *)bytes.data(), (DWORD)bytes.size());
    RegCloseKey(key);
}

void WriteUserText(const char *path, const char *name, const std::string &text)
{
    // The length of size() + 1 takes in the terminating NUL, which c_str() guarantees: "abc" is
    // stored as 4 bytes.
    WriteUserRaw(path, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
}

std::string ReadUserText(const char *path, const char *name, bool *found)
{
    if (found)
        *found = false;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    std::vector<char> data(70000);
    // One byte is held back for the NUL added below, because registry data need not end in one. If
    // the data does not fit, the query fails and the text comes back empty.
    DWORD length = (DWORD)data.size() - 1;
    LONG result = RegQueryValueExA(key, name, 0, 0, (BYTE *)data.data(), &length);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return "";
    if (found)
        *found = true;
    data[length] = '\0';
    return std::string(data.data());
}

void WriteUserWide(const char *path, const char *name, const std::wstring &text)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, 0, 0, KEY_ALL_ACCESS, 0, &key, 0)
        != ERROR_SUCCESS)
        return;
    // Each char is widened by itself, which gives the right name for ASCII names.
    std::wstring wide_name(name, name + strlen(name));
    RegSetValueExW(key, wide_name.c_str(), 0, REG_SZ, (const BYTE *)text.c_str(),
                   (DWORD)((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::wstring ReadUserWide(const char *path, const char *name, bool *found)
{
    if (found)
        *found = false;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"";
    std::vector<wchar_t> data(70000);
    // The registry counts bytes, not characters: 69999 characters are 139998 bytes, with one
    // element left for the NUL.
    DWORD length = (DWORD)(data.size() - 1) * sizeof(wchar_t);
    std::wstring wide_name(name, name + strlen(name));
    LONG result = RegQueryValueExW(key, wide_name.c_str(), 0, 0, (BYTE *)data.data(), &length);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return L"";
    if (found)
        *found = true;
    // length is now the number of bytes read, so 6 bytes put the NUL at index 3.
    data[length / sizeof(wchar_t)] = L'\0';
    return std::wstring(data.data());
}

std::vector<std::pair<std::string, std::string>> RawValues(const char *path)
{
    std::vector<std::pair<std::string, std::string>> values;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    // Enough for the longest value name the registry allows, 16383 characters, and its NUL.
    std::vector<wchar_t> name(16384);
    std::vector<BYTE> data(1 << 20);
    for (DWORD index = 0;; index++) {
        // Both lengths go in as room and come back as size used, so they must be reset in each
        // round or a short value would shrink the buffer for the next.
        DWORD name_length = (DWORD)name.size();
        DWORD data_length = (DWORD)data.size();
        if (RegEnumValueW(key, index, name.data(), &name_length, 0, 0, data.data(), &data_length)
            != ERROR_SUCCESS)
            break;
        std::string ascii;
        // A character outside ASCII becomes '?', which keeps the names comparable under any code
        // page.
        for (DWORD i = 0; i < name_length; i++)
            ascii += name[i] < 0x80 ? (char)name[i] : '?';
        values.push_back({ascii, std::string((const char *)data.data(), data_length)});
    }
    RegCloseKey(key);
    std::sort(values.begin(), values.end());
    return values;
}

std::vector<std::string> EnumeratedNames(const char *path)
{
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; index++) {
        char name[16384];
        DWORD length = sizeof(name);
        if (RegEnumValueA(key, index, name, &length, 0, 0, 0, 0) != ERROR_SUCCESS)
            break;
        names.push_back(std::string(name, length));
    }
    RegCloseKey(key);
    return names;
}

// Walks the executable's import table in memory. Each DLL has two parallel arrays, one of names
// and one of addresses the code calls through; where the name matches, the address beside it is
// swapped. Calls made inside other DLLs and pointers from GetProcAddress are not redirected.
void *ReplaceImport(const char *function, void *replacement)
{
    BYTE *base = (BYTE *)GetModuleHandleA(0);
    IMAGE_NT_HEADERS *headers = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    IMAGE_IMPORT_DESCRIPTOR *dll = (IMAGE_IMPORT_DESCRIPTOR *)(base + directory.VirtualAddress);
    for (; dll->Name; dll++) {
        // Without the separate name array there is nothing to match against, as the loader has
        // overwritten the other one with addresses.
        if (!dll->OriginalFirstThunk)
            continue;
        IMAGE_THUNK_DATA *names = (IMAGE_THUNK_DATA *)(base + dll->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + dll->FirstThunk);
        for (; names->u1.AddressOfData; names++, slots++) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            IMAGE_IMPORT_BY_NAME *import = (IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
            if (strcmp((const char *)import->Name, function) != 0)
                continue;
            DWORD protection;
            // The page holding the address may be read-only, so it is opened for the write and
            // then given its old protection back.
            VirtualProtect(&slots->u1.Function, sizeof(void *), PAGE_READWRITE, &protection);
            void *previous = (void *)slots->u1.Function;
            slots->u1.Function = (ULONG_PTR)replacement;
            VirtualProtect(&slots->u1.Function, sizeof(void *), protection, &protection);
            return previous;
        }
    }
    return 0;
}
