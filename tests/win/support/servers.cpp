#include "win/support/servers.h"

#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <sstream>

#include "cases/modern_table.h"

// Wine shows the Unix root as drive Z: by default, so "/srv/mail" becomes "Z:\srv\mail".
std::string WinePath(const std::string &unix_path)
{
    std::string path = "Z:" + unix_path;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string TestProgramFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(0, path, sizeof path);
    std::string folder(path);
    folder.erase(folder.find_last_of('\\'));
    return folder;
}

std::string ProgramPath()
{
    std::string folder = TestProgramFolder();
    char full[MAX_PATH];
    // Resolves the two steps up: from C:\a\b\c the result is C:\a\quorvel.exe. Whether that file
    // exists is not checked.
    GetFullPathNameA((folder + "\\..\\..\\quorvel.exe").c_str(), sizeof full, full, 0);
    return full;
}

// Binary mode keeps line ends and byte counts as they are on disk. A file that cannot be opened
// reads as empty, so callers cannot tell it from an empty one.
std::string ReadWholeFile(const std::string &path)
{
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return text;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    fclose(file);
    return text;
}

std::string RequiredEnvironment(const char *name)
{
    const char *value = getenv(name);
    if (!value || !*value) {
        // Marks the test as failed but does not stop it; the caller goes on with an empty string.
        ADD_FAILURE() << name << " is not set: run the tests through scripts/test.sh";
        return "";
    }
    return value;
}

bool PutMailboxMessage(const std::string &maildir, const std::string &name, const std::string &text)
{
    FILE *file = fopen((maildir + "\\new\\" + name).c_str(), "wb");
    if (!file)
        return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports data that could not be flushed.
    return fclose(file) == 0 && written;
}

void TakeAwayMailboxMessage(const std::string &maildir, const std::string &name)
{
    // A mail server moves a message from new to cur once it has seen it and may add flags to the
    // file name, so both folders are searched, with a wildcard after the name.
    for (const char *folder : {"\\new\\", "\\cur\\"}) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((maildir + folder + name + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        DeleteFileA((maildir + folder + found.cFileName).c_str());
        FindClose(search);
    }
}

int DovecotLogins(const std::string &user, const std::string &address)
{
    std::istringstream log(ReadWholeFile(WinePath(RequiredEnvironment("QUORVEL_DOVECOT_LOG"))));
    int count = 0;
    std::string line;
    while (std::getline(log, line))
        if (line.find("Login: user=<" + user + ">") != std::string::npos &&
            line.find("lip=" + address + ",") != std::string::npos)
            count++;
    return count;
}

void PlainImapListener(std::string *address, uint16_t *port)
{
    std::string listeners = RequiredEnvironment("QUORVEL_DOVECOT_IMAP");
    std::string first = listeners.substr(0, listeners.find(' '));
    size_t colon = first.rfind(':');
    *address = first.substr(0, colon);
    *port = colon == std::string::npos ? 0 : (uint16_t)atoi(first.substr(colon + 1).c_str());
}

int DovecotLogouts(const std::string &user)
{
    std::istringstream log(ReadWholeFile(WinePath(RequiredEnvironment("QUORVEL_DOVECOT_LOG"))));
    int count = 0;
    std::string line;
    while (std::getline(log, line))
        if (line.find("imap(" + user + ")") != std::string::npos &&
            line.find("Disconnected: Logged out") != std::string::npos)
            count++;
    return count;
}

// The port of a transcript in the map file that the environment names.
static uint16_t PortInMap(const char *map_variable, const std::string &transcript)
{
    std::istringstream map(ReadWholeFile(WinePath(RequiredEnvironment(map_variable))));
    std::string name;
    unsigned port;
    while (map >> name >> port)
        if (name == transcript)
            return (uint16_t)port;
    return 0;
}

uint16_t ScriptedPort(const std::string &transcript)
{
    return PortInMap("QUORVEL_SCRIPTED_MAP", transcript);
}

uint16_t ScriptedImapPort(const std::string &transcript)
{
    return PortInMap("QUORVEL_SCRIPTED_IMAP_MAP", transcript);
}

static std::vector<std::string> LastConnectionLines(const char *logs_variable, const std::string &transcript)
{
    std::string logs = WinePath(RequiredEnvironment(logs_variable));
    std::istringstream log(ReadWholeFile(logs + "\\" + transcript + ".log"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(log, line)) {
        if (line == "--- connection")
            lines.clear();
        else
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ScriptedClientLines(const std::string &transcript)
{
    return LastConnectionLines("QUORVEL_SCRIPTED_LOGS", transcript);
}

std::vector<std::string> ScriptedImapClientLines(const std::string &transcript)
{
    return LastConnectionLines("QUORVEL_SCRIPTED_IMAP_LOGS", transcript);
}

// The connections logged for a transcript in the log folder that the
// environment names.
static int ConnectionsInLog(const char *logs_variable, const std::string &transcript)
{
    std::string logs = WinePath(RequiredEnvironment(logs_variable));
    std::istringstream log(ReadWholeFile(logs + "\\" + transcript + ".log"));
    int count = 0;
    std::string line;
    while (std::getline(log, line))
        count += line == "--- connection";
    return count;
}

int ScriptedConnections(const std::string &transcript)
{
    return ConnectionsInLog("QUORVEL_SCRIPTED_LOGS", transcript);
}

int ScriptedImapConnections(const std::string &transcript)
{
    return ConnectionsInLog("QUORVEL_SCRIPTED_IMAP_LOGS", transcript);
}

bool TrustTestCertificateAuthority(void)
{
    std::string der = ReadWholeFile(WinePath(RequiredEnvironment("QUORVEL_TLS_CA")));
    if (der.empty())
        return false;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    if (!store)
        return false;
    // With USE_EXISTING a certificate already in the store counts as success, so each test may
    // call this again.
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, (const BYTE *)der.data(),
                                                  (DWORD)der.size(), CERT_STORE_ADD_USE_EXISTING, 0);
    CertCloseStore(store, 0);
    return added != FALSE;
}

std::vector<ModernMessage> ModernMessages(void)
{
    std::string text = ReadWholeFile(WinePath(RequiredEnvironment("QUORVEL_DOVECOT_MAIL") + "/modern.tsv"));
    std::vector<ModernMessage> messages;
    for (const std::vector<std::string> &fields : ModernTableRows(text))
        messages.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
    return messages;
}

std::string Utf8FromWide(const std::wstring &text)
{
    // Four bytes per UTF-16 unit is more than UTF-8 needs, and the extra one keeps &utf8[0] valid
    // for empty text. The string is then cut to the count written, or to nothing if the conversion
    // fails.
    std::string utf8(text.size() * 4 + 1, '\0');
    int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &utf8[0], (int)utf8.size(), 0, 0);
    utf8.resize(count > 0 ? (size_t)count : 0);
    return utf8;
}
