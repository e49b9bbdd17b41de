// Stands in for the web browser in the sign-in tests: follows the address it
// is asked to open as a browser would (the provider's page over HTTPS, then
// the redirect it answers with) and appends what happened to the file named
// by QUORVEL_URL_LOG: "open <address>", "redirect <location>", and
// "page <status> <body>" or "failed <step> <error>".
#include <windows.h>
#include <winhttp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE *log_file;

static void Note(const char *kind, const char *text)
{
    fprintf(log_file, "%s %s\n", kind, text);
    fflush(log_file);
}

static void Failed(const char *step)
{
    char text[64];
    snprintf(text, sizeof text, "%s %lu", step, (unsigned long)GetLastError());
    Note("failed", text);
}

// One GET without following redirects; the status, the Location header and
// the body. 0 when no answer came.
static DWORD Get(const char *address, char *location, DWORD location_size, char *body,
                 DWORD body_size)
{
    wchar_t wide[4096];
    if (!MultiByteToWideChar(CP_UTF8, 0, address, -1, wide, 4096)) {
        Failed("address");
        return 0;
    }
    wchar_t host[256];
    wchar_t path[4096];
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 4096;
    wchar_t extra[4096];
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 4096;
    if (!WinHttpCrackUrl(wide, 0, 0, &parts)) {
        Failed("address");
        return 0;
    }
    wcscat(path, extra);
    HINTERNET session = WinHttpOpen(L"Test browser", WINHTTP_ACCESS_TYPE_NO_PROXY, 0, 0, 0);
    HINTERNET connection = WinHttpConnect(session, host, parts.nPort, 0);
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", path, 0, 0, 0,
                                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    DWORD off = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    DWORD status = 0;
    if (!request || !WinHttpSendRequest(request, 0, 0, 0, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, 0)) {
        Failed("request");
    } else {
        DWORD size = sizeof status;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, 0,
                            &status, &size, 0);
        wchar_t where[4096] = L"";
        size = sizeof where;
        // A location too long for the buffer is no location: the buffer's
        // contents are undefined then.
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, 0, where, &size, 0) &&
            !WideCharToMultiByte(CP_UTF8, 0, where, -1, location, (int)location_size, 0, 0))
            location[0] = '\0';
        DWORD used = 0, got = 0;
        while (used + 1 < body_size &&
               WinHttpReadData(request, body + used, body_size - 1 - used, &got) && got)
            used += got;
        body[used] = '\0';
    }
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return status;
}

int main(int argc, char **argv)
{
    const char *name = getenv("QUORVEL_URL_LOG");
    if (!name || argc < 2)
        return 2;
    log_file = fopen(name, "ab");
    if (!log_file)
        return 1;
    Note("open", argv[1]);
    static char location[4096], body[8192];
    DWORD status = Get(argv[1], location, sizeof location, body, sizeof body);
    if (status == 302 && location[0]) {
        Note("redirect", location);
        static char next[4096];
        status = Get(location, next, sizeof next, body, sizeof body);
    }
    char line[8300];
    snprintf(line, sizeof line, "%lu %s", (unsigned long)status, body);
    Note("page", line);
    fclose(log_file);
    return 0;
}
