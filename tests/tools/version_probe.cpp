// Reads a program's version resource the way Explorer's file properties do
// (GetFileVersionInfo), and with --run starts the program and waits for its
// main window, then closes it. One NAME=VALUE line per finding, for the
// release tests:
//   version_probe <program.exe> [--run]
// Ends with 0 when everything asked for was found, else 1.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static const DWORD WINDOW_WAIT_MS = 30000;
static const DWORD END_WAIT_MS = 20000;

static void PrintString(const void *block, WORD language, WORD code_page, const wchar_t *name)
{
    wchar_t query[128];
    swprintf(query, sizeof query / sizeof query[0], L"\\StringFileInfo\\%04x%04x\\%ls", language,
             code_page, name);
    wchar_t *value = 0;
    UINT length = 0;
    if (VerQueryValueW(block, query, (void **)&value, &length) && length)
        wprintf(L"%ls=%ls\n", name, value);
    else
        wprintf(L"%ls=\n", name);
}

static bool PrintVersion(const wchar_t *path)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (!size) {
        wprintf(L"error=no version resource (%lu)\n", GetLastError());
        return false;
    }
    static BYTE block[65536];
    if (size > sizeof block || !GetFileVersionInfoW(path, 0, size, block)) {
        wprintf(L"error=version resource unreadable\n");
        return false;
    }
    VS_FIXEDFILEINFO *fixed = 0;
    UINT length = 0;
    if (!VerQueryValueW(block, L"\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        wprintf(L"error=no fixed file information\n");
        return false;
    }
    wprintf(L"file_version=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
            HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    wprintf(L"product_version=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
            LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
            LOWORD(fixed->dwProductVersionLS));
    wprintf(L"prerelease=%d\n", (fixed->dwFileFlags & fixed->dwFileFlagsMask & VS_FF_PRERELEASE) ? 1 : 0);
    struct Translation {
        WORD language, code_page;
    } *translation = 0;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void **)&translation, &length) ||
        length < sizeof *translation) {
        wprintf(L"error=no translation\n");
        return false;
    }
    const wchar_t *names[] = {L"FileVersion", L"ProductVersion", L"ProductName", L"LegalCopyright",
                              L"OriginalFilename"};
    for (const wchar_t *name : names)
        PrintString(block, translation->language, translation->code_page, name);
    return true;
}

struct WindowSearch {
    DWORD process_id;
    HWND found;
};

static BOOL CALLBACK TakeMainWindow(HWND window, LPARAM context)
{
    WindowSearch *search = (WindowSearch *)context;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char class_name[32] = "";
    GetClassNameA(window, class_name, sizeof class_name);
    if (owner == search->process_id && lstrcmpA(class_name, "Quorvel") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static bool RunAndClose(const wchar_t *path)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(path, 0, 0, 0, FALSE, 0, 0, 0, &startup, &started)) {
        wprintf(L"error=cannot start (%lu)\n", GetLastError());
        return false;
    }
    CloseHandle(started.hThread);
    WindowSearch search = {started.dwProcessId, 0};
    DWORD waited = 0;
    while (!search.found && waited < WINDOW_WAIT_MS &&
           WaitForSingleObject(started.hProcess, 100) == WAIT_TIMEOUT) {
        waited += 100;
        EnumWindows(TakeMainWindow, (LPARAM)&search);
    }
    wprintf(L"window=%ls\n", search.found ? L"found" : L"none");
    if (!search.found) {
        TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hProcess);
        return false;
    }
    PostMessageW(search.found, WM_CLOSE, 0, 0);
    DWORD code = 99;
    bool ended = WaitForSingleObject(started.hProcess, END_WAIT_MS) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(started.hProcess, &code);
    if (!ended)
        TerminateProcess(started.hProcess, 1);
    wprintf(L"exit=%ld\n", ended ? (long)code : -1L);
    CloseHandle(started.hProcess);
    return ended && code == 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2 || (argc == 3 && wcscmp(argv[2], L"--run") != 0) || argc > 3) {
        fwprintf(stderr, L"usage: version_probe <program.exe> [--run]\n");
        return 2;
    }
    bool good = PrintVersion(argv[1]);
    if (good && argc == 3)
        good = RunAndClose(argv[1]);
    fflush(stdout);
    return good ? 0 : 1;
}
