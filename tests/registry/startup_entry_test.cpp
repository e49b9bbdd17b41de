#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/startup_entry.h"
#include "win/support/registry_support.h"
#include "unit/test_state.h"

namespace {

const char *const program = "C:\\Program Files\\Quorvel\\quorvel.exe";

// The program's path as the start-up takes it, wide.
void SetProgramPath(const std::wstring &path)
{
    size_t n = path.size() < MODULE_PATH_SIZE - 1 ? path.size() : MODULE_PATH_SIZE - 1;
    path.copy(program_path, n);
    program_path[n] = L'\0';
}

// Widens byte by byte, which is right only for ASCII paths; anything else has to go through the
// wide overload.
void SetProgramPath(const std::string &path) { SetProgramPath(std::wstring(path.begin(), path.end())); }

int write_count;
void *real_set_value;
void *real_delete_value;

// Must keep the exact signature and calling convention of RegSetValueExW, as callers reach it
// through that function's import. It counts attempts: a write that fails is counted too.
LONG WINAPI CountSetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                          DWORD length)
{
    write_count++;
    typedef LONG(WINAPI * SetValue)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE *, DWORD);
    return ((SetValue)real_set_value)(key, name, reserved, type, data, length);
}

LONG WINAPI CountDeleteValue(HKEY key, LPCSTR name)
{
    write_count++;
    typedef LONG(WINAPI * DeleteValue)(HKEY, LPCSTR);
    return ((DeleteValue)real_delete_value)(key, name);
}

// The names this test writes into the run list, removed before and after.
const char *const test_values[] = {
    RUN_VALUE, "A value name of more than seventy-seven characters, which the search cannot fetch",
    "Aardvark", "Zebra"};

class StartupEntry_ : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        Clean();
        SetProgramPath(std::string(program));
    }
    void TearDown() override
    {
        Clean();
        FreshState::TearDown();
    }
    void Clean()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            for (const char *name : test_values)
                RegDeleteValueA(key, name);
            RegCloseKey(key);
        }
    }
    // Calls StartupEntry and counts its writes and removals in the registry.
    int Call(int set, int enable, int *writes)
    {
        write_count = 0;
        real_set_value = ReplaceImport("RegSetValueExW", (void *)CountSetValue);
        real_delete_value = ReplaceImport("RegDeleteValueA", (void *)CountDeleteValue);
        int result = StartupEntry(set, enable);
        ReplaceImport("RegSetValueExW", real_set_value);
        if (real_delete_value)
            ReplaceImport("RegDeleteValueA", real_delete_value);
        *writes = write_count;
        return result;
    }
};

std::string Quoted(const std::string &path) { return "\"" + path + "\""; }

// Stands for a missing value, which must stay distinct from a value that exists with empty data.
const char *const absent = "<absent>";

std::string Entry()
{
    bool found;
    std::string data = ReadUserText(RUN_KEY, RUN_VALUE, &found);
    return found ? data : absent;
}

TEST_F(StartupEntry_, QueryAndChangeFollowTheTable)
{
    struct Case {
        std::string stored;     // absent: no value
        int present;            // what a query answers
        std::string enabled;    // the value after enabling
        std::string disabled;   // the value after disabling
    };
    const std::string quoted = Quoted(program);
    const std::string other = Quoted("C:\\Other Folder\\quorvel.exe");
    const std::string lower = "c:\\program files\\quorvel\\quorvel.exe";
    // Turned off, the entry is removed: an empty value stays listed among
    // Windows' start-up programs, without a command. Older versions left one.
    const Case cases[] = {
        {absent, 0, quoted, absent},
        {quoted, 1, quoted, absent},
        {program, 1, quoted, absent},        // the older unquoted form
        {"", 0, quoted, absent},
        {other, 0, quoted, other},
        {lower, 0, quoted, lower},
        {Quoted(lower), 0, quoted, Quoted(lower)},
        {quoted + " /min", 0, quoted, quoted + " /min"},
        {std::string("C:\\Program"), 0, quoted, "C:\\Program"},
    };
    for (const Case &c : cases) {
        for (int enable : {-1, 1, 0}) {   // -1: query only
            Clean();
            if (c.stored != absent)
                WriteUserText(RUN_KEY, RUN_VALUE, c.stored);
            std::string label = "stored '" + c.stored + "', enable " + std::to_string(enable);
            int writes;
            if (enable < 0) {
                EXPECT_EQ(Call(0, 1, &writes), c.present) << label;
                EXPECT_EQ(writes, 0) << label;
                EXPECT_EQ(Entry(), c.stored) << label;
                continue;
            }
            EXPECT_EQ(Call(1, enable, &writes), enable) << label;
            std::string after = enable ? c.enabled : c.disabled;
            EXPECT_EQ(Entry(), after) << label;
            EXPECT_EQ(writes, after == c.stored ? 0 : 1) << label;
            EXPECT_EQ(Call(0, 0, &writes), enable ? 1 : 0) << label << ", query after";
        }
    }
}

TEST_F(StartupEntry_, EnablingTwiceWritesOnceAndDisablingThenQueriesAbsent)
{
    int writes;
    Call(1, 1, &writes);
    EXPECT_EQ(writes, 1);
    Call(1, 1, &writes);
    EXPECT_EQ(writes, 0);
    Call(1, 0, &writes);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(Entry(), absent);
    EXPECT_EQ(Call(0, 0, &writes), 0);
    Call(1, 0, &writes);
    EXPECT_EQ(writes, 0);
}

TEST_F(StartupEntry_, AFullLengthPathIsEnteredAndFoundWhole)
{
    // 259 characters, the most a path can have, blanks included.
    std::string path = "C:\\Program Files\\";
    while (path.size() < 250)
        path += "Long Folder\\";
    path.resize(255);
    path += ".exe";
    ASSERT_EQ(path.size(), (size_t)MODULE_PATH_SIZE - 1);
    SetProgramPath(path);

    int writes;
    EXPECT_EQ(Call(0, 0, &writes), 0);
    Call(1, 1, &writes);
    EXPECT_EQ(Entry(), Quoted(path));
    EXPECT_EQ(Call(0, 0, &writes), 1);
    Call(1, 1, &writes);
    EXPECT_EQ(writes, 0);
    Call(1, 0, &writes);
    EXPECT_EQ(Entry(), absent);

    WriteUserText(RUN_KEY, RUN_VALUE, path);   // the older unquoted form
    EXPECT_EQ(Call(0, 0, &writes), 1);
    Call(1, 1, &writes);
    EXPECT_EQ(Entry(), Quoted(path));
}

TEST_F(StartupEntry_, OtherProgramsValuesTooLongForTheSearchAreSteppedOver)
{
    const std::string long_data = Quoted("C:\\" + std::string(400, 'x') + ".exe");
    WriteUserText(RUN_KEY, test_values[1], "C:\\a.exe");
    WriteUserText(RUN_KEY, "Aardvark", long_data);
    WriteUserText(RUN_KEY, RUN_VALUE, Quoted(program));
    WriteUserText(RUN_KEY, "Zebra", long_data);
    int writes;
    EXPECT_EQ(Call(0, 0, &writes), 1);
    Call(1, 0, &writes);
    EXPECT_EQ(Entry(), absent) << "disabling must reach the entry wherever it is listed";
    EXPECT_EQ(ReadUserText(RUN_KEY, "Aardvark"), long_data);
}

TEST_F(StartupEntry_, TheEntryIsFoundWhateverTheLetterCaseOfItsName)
{
    // The registry treats "quorvel" and "Quorvel" as one value.
    WriteUserText(RUN_KEY, "quorvel", Quoted(program));
    int writes;
    EXPECT_EQ(Call(0, 0, &writes), 1);
    Call(1, 0, &writes);
    EXPECT_EQ(Entry(), absent);
}

TEST_F(StartupEntry_, WithoutAPathNothingIsPresentOrWritten)
{
    program_path[0] = L'\0';
    WriteUserText(RUN_KEY, RUN_VALUE, "");
    int writes;
    EXPECT_EQ(Call(0, 0, &writes), 0);
    Call(1, 1, &writes);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(Entry(), "");
}

TEST_F(StartupEntry_, APathOutsideTheCodePageIsEnteredAndFoundAsItIs)
{
    // Polish and Greek letters: none of them is in code page 1252.
    const std::wstring path = L"C:\\Users\\\u0141ukasz\\\u03a0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03b1\\quorvel.exe";
    SetProgramPath(path);
    int writes;
    EXPECT_EQ(Call(0, 0, &writes), 0);
    Call(1, 1, &writes);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(ReadUserWide(RUN_KEY, RUN_VALUE) == L"\"" + path + L"\"") << "the entry lost letters";
    EXPECT_EQ(Call(0, 0, &writes), 1);
    // The same path with the letters made '?' is another program's.
    std::wstring lost = path;
    // Imitates what a conversion through code page 1252 would do to the path. If StartupEntry
    // compared converted text, this value would look like its own and the query below would answer
    // 1.
    for (wchar_t &c : lost)
        if (c > 0xff)
            c = L'?';
    WriteUserWide(RUN_KEY, RUN_VALUE, L"\"" + lost + L"\"");
    EXPECT_EQ(Call(0, 0, &writes), 0);
    Call(1, 0, &writes);
    EXPECT_TRUE(ReadUserWide(RUN_KEY, RUN_VALUE) == L"\"" + lost + L"\"");
}

}  // namespace
