// The whole program, started as a process of its own three times against
// the test run's Dovecot: mail it announced before it ended is not announced
// by the next start, mail that came while it was not running is. What it
// announces is heard: its account's sound reaches the test run's capturing
// sound device (QUORVEL_SOUND_CAPTURE, one file per play).
#include <windows.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>

#include "config/seen_store.h"
#include "config/settings.h"
#include "gui/gui_driver.h"
#include "unit/test_state.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

void PutLE(std::string &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back((char)(value >> (8 * i)));
}

// A short 16-bit mono tone.
std::string ToneWave()
{
    std::string samples;
    for (unsigned i = 0; i < 4000; i++)
        PutLE(samples, (uint16_t)(int16_t)lround(12000 * sin(2 * 3.14159265 * 800 * i / 22050)), 2);
    std::string wave = "RIFF";
    PutLE(wave, (uint32_t)(36 + samples.size()), 4);
    wave += "WAVEfmt ";
    PutLE(wave, 16, 4);
    PutLE(wave, 1, 2);
    PutLE(wave, 1, 2);
    PutLE(wave, 22050, 4);
    PutLE(wave, 44100, 4);
    PutLE(wave, 2, 2);
    PutLE(wave, 16, 2);
    wave += "data";
    PutLE(wave, (uint32_t)samples.size(), 4);
    return wave + samples;
}

// Sessions of the user that Dovecot has logged as ended (with their TOPs).
int EndedSessions(const std::string &user)
{
    std::istringstream log(ReadWholeFile(WinePath(RequiredEnvironment("QUORVEL_DOVECOT_LOG"))));
    int count = 0;
    std::string line;
    while (std::getline(log, line))
        if (line.find("pop3(" + user + ")") != std::string::npos && line.find(" top=") != std::string::npos)
            count++;
    return count;
}

class RestartProgram : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        capture = WinePath(RequiredEnvironment("QUORVEL_SOUND_CAPTURE"));
        DeleteCaptures();
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        sound = std::string(temp) + "quorvel-restart.wav";
        FILE *file = fopen(sound.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::string wave = ToneWave();
        fwrite(wave.data(), 1, wave.size(), file);
        fclose(file);

        Account *account = &app->accounts[0];
        CopyText(account->server, sizeof account->server, "127.0.0.2");
        CopyText(account->user, sizeof account->user, "short");
        CopyText(account->password, sizeof account->password, "pw-short");
        CopyText(account->sound_file, sizeof account->sound_file, sound.c_str());
        account->interval_seconds = 3600;
        SaveSettings();
        maildir = WinePath(RequiredEnvironment("QUORVEL_DOVECOT_MAIL") + "/short/Maildir");
    }
    void TearDown() override
    {
        if (program)
            EndTrayProgram(program);
        TakeAwayAddedMessage();
        DeleteFileA(sound.c_str());
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        FreshState::TearDown();
    }

    void DeleteCaptures()
    {
        size_t slash = capture.rfind('\\');
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((capture + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do
            DeleteFileA((capture.substr(0, slash + 1) + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }

    // Plays that reached the device: capture files holding more than a header.
    int Plays()
    {
        size_t slash = capture.rfind('\\');
        int plays = 0;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((capture + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return 0;
        do
            if (ReadWholeFile(capture.substr(0, slash + 1) + found.cFileName).size() > 1000)
                plays++;
        while (FindNextFileA(search, &found));
        FindClose(search);
        return plays;
    }

    // Starts the program, lets its first check end, and ends it the way the
    // exit command does; what it played meanwhile.
    int RunOnce()
    {
        DeleteCaptures();
        int sessions = EndedSessions("short");
        program = StartProgram();
        if (!program)
            return -1;
        EXPECT_TRUE(Eventually([&] { return EndedSessions("short") > sessions; }, 20000))
            << "the first check did not end";
        // One thread: the close is handled once the cycle, sound included,
        // is over.
        HWND main = MainWindowOf(program);
        EXPECT_NE(main, nullptr);
        if (main)
            PostMessageA(main, WM_CLOSE, 0, 0);
        EXPECT_TRUE(WaitForEnd(program, 20000));
        CloseHandle(program);
        program = 0;
        return Plays();
    }

    int StoredMessages()
    {
        std::string text = ReadUserText(SEEN_KEY, "1");
        int count = 0;
        for (char c : text)
            count += c == '\t';
        return count - 1;   // the TAB between server and user
    }

    void AddMessage()
    {
        FILE *file = fopen((maildir + "\\new\\1990000002.quorvel-restart.test").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fputs("From: Came Later <later@example.test>\r\nSubject: While away\r\n"
              "Date: Wed, 4 Jan 2023 10:00:00 +0100\r\n\r\nbody\r\n", file);
        fclose(file);
    }
    // Wherever the server has moved it, so that later tests see the mailbox
    // as it was.
    void TakeAwayAddedMessage()
    {
        for (const char *folder : {"\\new\\", "\\cur\\"}) {
            WIN32_FIND_DATAA found;
            std::string pattern = maildir + folder + "1990000002.quorvel-restart.test*";
            HANDLE search = FindFirstFileA(pattern.c_str(), &found);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            DeleteFileA((maildir + folder + found.cFileName).c_str());
            FindClose(search);
        }
    }

    HANDLE program = 0;
    std::string capture, sound, maildir;
};

TEST_F(RestartProgram, AnnouncesOnlyMailThatCameWhileItWasNotRunning)
{
    EXPECT_GE(RunOnce(), 1) << "the first start did not announce the waiting mail";
    EXPECT_EQ(StoredMessages(), 3);
    std::string stored = ReadUserText(SEEN_KEY, "1");

    EXPECT_EQ(RunOnce(), 0) << "a restart announced mail already announced";
    EXPECT_EQ(ReadUserText(SEEN_KEY, "1"), stored);

    AddMessage();
    EXPECT_GE(RunOnce(), 1) << "mail that came meanwhile was not announced";
    EXPECT_EQ(StoredMessages(), 4);
    TakeAwayAddedMessage();
}

}  // namespace
