// The whole program, started as a process of its own three times against
// the test run's Dovecot: mail it announced before it ended is not announced
// by the next start, mail that came while it was not running is. What it
// announces is heard: its account's sound reaches the test run's capturing
// sound device (QUORVEL_SOUND_CAPTURE, one file per play).
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>

#include "config/seen_store.h"
#include "config/settings.h"
#include "gui/gui_driver.h"
#include "gui/sound_capture.h"
#include "unit/test_state.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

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
        DeleteSoundCaptures(capture);
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        sound = std::string(temp) + "quorvel-restart.wav";
        FILE *file = fopen(sound.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::string wave = ToneWave(800, 4000, 22050);
        fwrite(wave.data(), 1, wave.size(), file);
        fclose(file);

        Account *account = &settings->accounts[0];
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

    // Plays that reached the device: capture files holding more than a header.
    int Plays()
    {
        int plays = 0;
        for (const std::string &data : SoundCaptures(capture))
            plays += data.size() > 1000;
        return plays;
    }

    // Starts the program, lets its first check end, and ends it the way the
    // exit command does; what it played meanwhile.
    int RunOnce()
    {
        DeleteSoundCaptures(capture);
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
        ASSERT_TRUE(PutMailboxMessage(maildir, ADDED, "From: Came Later <later@example.test>\r\n"
                                                      "Subject: While away\r\n\r\nbody\r\n"));
    }
    void TakeAwayAddedMessage() { TakeAwayMailboxMessage(maildir, ADDED); }

    const char *const ADDED = "1990000002.quorvel-restart.test";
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
