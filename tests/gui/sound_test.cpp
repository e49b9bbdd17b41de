// The new-mail sounds as they reach the sound device. The test run's ALSA
// default device writes every play to a wave file of its own
// (QUORVEL_SOUND_CAPTURE, then ".0001", ".0002", ... in play order), and each
// capture is told apart by its tone's pitch and length, whatever format the
// platform converted it to.
#include "gui/tray_fixture.h"

#include <mmsystem.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/check_cycle.h"
#include "gui/sound_capture.h"
#include "tray/alerts.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"
#include "win/support/wide_paths.h"

namespace {

struct Tone {
    const char *name;
    double hertz;
    unsigned frames;  // at SOURCE_RATE
};

enum { SOURCE_RATE = 22050 };
// Pitches far apart and lengths all different, so that no capture can pass
// for another sound.
const Tone ALIAS_TONE = {"alias", 440, 4410};
const Tone FIRST_TONE = {"first", 1000, 6615};
const Tone SECOND_TONE = {"second", 2200, 5512};

const Tone DEFAULT_TONE = {"default", 660, 7718};
// Four seconds: long enough to be still playing while the thread is asked.
const Tone LONG_TONE = {"long", 330, 4 * SOURCE_RATE};

// The sound events as the sound settings store them.
const char EVENTS_KEY[] = "AppEvents\\Schemes\\Apps\\.Default\\";
const char MAIL_EVENT[] = "MailBeep";
const char MAIL_EVENT_LABEL[] = "New Mail Notification";

uint32_t GetLE(const std::string &data, size_t at, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++)
        value |= (uint32_t)(unsigned char)data[at + i] << (8 * i);
    return value;
}

bool WriteWholeFile(const std::string &path, const std::string &data)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = fwrite(data.data(), 1, data.size(), file) == data.size();
    return fclose(file) == 0 && written;
}

// 16-bit mono PCM at SOURCE_RATE.
std::string ToneWave(const Tone &tone)
{
    return ::ToneWave(tone.hertz, tone.frames, SOURCE_RATE);
}

// The first channel of a captured wave, scaled to -1..1; false with a reason
// for a file that is no wave this test can read.
bool ReadWave(const std::string &data, std::vector<double> &samples, unsigned &rate,
              std::string &why)
{
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
        why = "no RIFF WAVE header";
        return false;
    }
    unsigned tag = 0, channels = 0, bits = 0;
    size_t at = 12;
    while (at + 8 <= data.size()) {
        std::string id = data.substr(at, 4);
        size_t size = GetLE(data, at + 4, 4);
        size_t body = at + 8;
        if (id == "fmt " && body + 16 <= data.size()) {
            tag = GetLE(data, body, 2);
            channels = GetLE(data, body + 2, 2);
            rate = GetLE(data, body + 4, 4);
            bits = GetLE(data, body + 14, 2);
            if (tag == 0xFFFE && size >= 26)  // extensible: the real tag leads the sub-format
                tag = GetLE(data, body + 24, 2);
        } else if (id == "data") {
            // The length in the header is only right once the device was
            // closed; the data run to the end of the file in any case.
            size_t bytes_per_frame = channels * bits / 8;
            if (!channels || !rate || !bytes_per_frame) {
                why = "data before a usable fmt chunk";
                return false;
            }
            for (size_t p = body; p + bytes_per_frame <= data.size(); p += bytes_per_frame) {
                uint32_t raw = GetLE(data, p, bits / 8);
                double value;
                if (tag == 3 && bits == 32) {
                    float f;
                    memcpy(&f, &raw, sizeof f);
                    value = f;
                } else if (tag == 1 && bits == 8) {
                    value = ((int)raw - 128) / 128.0;
                } else if (tag == 1 && (bits == 16 || bits == 24 || bits == 32)) {
                    int shift = 32 - (int)bits;
                    value = (double)(int32_t)(raw << shift) / 2147483648.0;
                } else {
                    why = "sample format " + std::to_string(tag) + "/" + std::to_string(bits);
                    return false;
                }
                samples.push_back(value);
            }
            return true;
        }
        at = body + size + (size & 1);
    }
    why = "no data chunk";
    return false;
}

// How long the frames a capture holds so far play.
double CapturedSeconds(const std::string &data)
{
    std::vector<double> samples;
    unsigned rate = 0;
    std::string why;
    if (!ReadWave(data, samples, rate, why) || rate == 0)
        return 0;
    return (double)samples.size() / rate;
}

// Which of the tones a capture holds, or what it holds instead; "" when the
// device was opened but not a frame written.
std::string Identify(const std::string &data)
{
    std::vector<double> samples;
    unsigned rate = 0;
    std::string why;
    if (!ReadWave(data, samples, rate, why))
        return "unreadable capture: " + why;
    if (samples.empty())
        return "";
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); i++)
        if (fabs(samples[i]) > 0.05) {
            if (first == samples.size())
                first = i;
            last = i;
        }
    if (first == samples.size())
        return "silence of " + std::to_string(samples.size()) + " frames";
    unsigned crossings = 0;
    for (size_t i = first + 1; i <= last; i++)
        crossings += (samples[i] >= 0) != (samples[i - 1] >= 0);
    double frames = (double)(last - first + 1);
    double hertz = crossings / 2.0 * rate / frames;
    double source_frames = frames * SOURCE_RATE / rate;
    for (const Tone *tone : {&ALIAS_TONE, &FIRST_TONE, &SECOND_TONE, &DEFAULT_TONE, &LONG_TONE})
        if (fabs(hertz / tone->hertz - 1) < 0.05 && fabs(source_frames / tone->frames - 1) < 0.05)
            return tone->name;
    char text[128];
    snprintf(text, sizeof text, "unknown sound: %.0f Hz, %.0f frames at %u Hz", hertz, frames, rate);
    return text;
}

class Sound : public TrayProgram {
protected:
    void SetUp() override
    {
        TrayProgram::SetUp();
        if (HasFatalFailure())
            return;
        capture = RequiredEnvironment("QUORVEL_SOUND_CAPTURE");
        ASSERT_FALSE(capture.empty());
        capture = WinePath(capture);
        DeleteCaptures();

        // Short paths: a sound file name has room for 80 characters.
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        folder = std::string(temp) + "quorvel-sound";
        CreateDirectoryA(folder.c_str(), nullptr);
        alias_file = WriteTone(ALIAS_TONE);
        first_file = WriteTone(FIRST_TONE);
        second_file = WriteTone(SECOND_TONE);
        // A file named like a sound that holds none.
        broken_file = folder + "\\broken.wav";
        ASSERT_TRUE(WriteWholeFile(broken_file, "This is no sound.\r\n"));
        missing_file = folder + "\\missing.wav";
        DeleteFileA(missing_file.c_str());
        for (const std::string *path : {&alias_file, &first_file, &second_file, &broken_file})
            ASSERT_LT(path->size(), (size_t)SOUND_SIZE) << *path;

        // The event as the sound settings would set it; settings found
        // here before the test are put back afterwards.
        default_file = WriteTone(DEFAULT_TONE);
        for (const char *event : {MAIL_EVENT, MAIL_EVENT_LABEL})
            saved_events.push_back(SavedEvent(event));
        ASSERT_TRUE(SetEvent(MAIL_EVENT, alias_file.c_str()));
        ASSERT_TRUE(SetEvent(MAIL_EVENT_LABEL, nullptr));
        // Wine's default sound: the profile's [Sounds] Default.
        char old_default[MAX_PATH] = "";
        GetProfileStringA("Sounds", "Default", "", old_default, sizeof old_default);
        saved_default = old_default;
        default_saved = true;
        WriteProfileStringA("Sounds", "Default", nullptr);  // false when there was none
    }

    void TearDown() override
    {
        for (const SavedEvent &event : saved_events)
            event.Restore();
        if (default_saved)
            WriteProfileStringA("Sounds", "Default", saved_default.empty() ? nullptr : saved_default.c_str());
        for (const std::string *path : {&alias_file, &first_file, &second_file, &broken_file,
                                        &default_file})
            if (!path->empty())
                DeleteFileA(path->c_str());
        if (!folder.empty())
            RemoveDirectoryA(folder.c_str());
        // The captures stay for a look after a failure; the next test clears them.
        TrayProgram::TearDown();
    }

    std::string WriteTone(const Tone &tone)
    {
        std::string path = folder + "\\" + tone.name + ".wav";
        EXPECT_TRUE(WriteWholeFile(path, ToneWave(tone))) << path;
        return path;
    }

    void DeleteCaptures() { DeleteSoundCaptures(capture); }

    // What reached the device once the sounds asked for have played: the
    // expected sounds within a bounded while, and then whatever else comes
    // in the time a further sound would take to be heard.
    std::vector<std::string> HeardOnceDone(const std::vector<std::string> &expected)
    {
        PumpUntil([&] { return Heard() == expected; }, 20000);
        Pump(SETTLE_MS);
        return Heard();
    }
    enum { SETTLE_MS = 1500 };

    // What reached the device since the test began, in play order.
    std::vector<std::string> Heard()
    {
        std::vector<std::string> heard;
        for (const std::string &data : SoundCaptures(capture)) {
            std::string sound = Identify(data);
            if (!sound.empty())
                heard.push_back(sound);
        }
        return heard;
    }

    void Announce(int index, const std::string &sound_file)
    {
        tray_model->account_runtime[index].has_new_mail = 1;
        CopyText(settings->accounts[index].sound_file, SOUND_SIZE, sound_file.c_str());
    }

    // An event's sound file as found before the test.
    struct SavedEvent {
        std::string name, file;
        bool had_key = false, had_value = false;
        explicit SavedEvent(const char *event) : name(event)
        {
            std::string key = EVENTS_KEY + name;
            HKEY opened;
            had_key = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) ==
                      ERROR_SUCCESS;
            if (had_key)
                RegCloseKey(opened);
            char old[MAX_PATH];
            DWORD size = sizeof old;
            had_value = RegGetValueA(HKEY_CURRENT_USER, (key + "\\.Current").c_str(), nullptr,
                                     RRF_RT_REG_SZ, nullptr, old, &size) == ERROR_SUCCESS;
            if (had_value)
                file = old;
        }
        void Restore() const
        {
            std::string key = EVENTS_KEY + name;
            if (had_value)
                RegSetKeyValueA(HKEY_CURRENT_USER, (key + "\\.Current").c_str(), nullptr, REG_SZ,
                                file.c_str(), (DWORD)file.size() + 1);
            else if (had_key)
                RegDeleteTreeA(HKEY_CURRENT_USER, (key + "\\.Current").c_str());
            else
                RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
        }
    };

    // The event's sound file, or no setting for it at all.
    static bool SetEvent(const char *event, const char *file)
    {
        std::string key = std::string(EVENTS_KEY) + event;
        if (!file) {
            LSTATUS deleted = RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
            return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
        }
        return RegSetKeyValueA(HKEY_CURRENT_USER, (key + "\\.Current").c_str(), nullptr, REG_SZ,
                               file, (DWORD)strlen(file) + 1) == ERROR_SUCCESS;
    }

    std::string capture, folder;
    std::string alias_file, first_file, second_file, broken_file, missing_file, default_file;
    std::vector<SavedEvent> saved_events;
    std::string saved_default;
    bool default_saved = false;
};

typedef std::vector<std::string> Sounds;

TEST_F(Sound, TheToneFilesPlayAndAreToldApart)
{
    // The capture itself: each file heard as itself, once per play.
    ASSERT_TRUE(PlaySoundA(second_file.c_str(), nullptr, SND_NODEFAULT))
        << "no sound device: ALSA_CONFIG_PATH must name the capture configuration";
    ASSERT_TRUE(PlaySoundA(MAIL_EVENT, nullptr, SND_ALIAS | SND_NODEFAULT));
    ASSERT_TRUE(PlaySoundA(first_file.c_str(), nullptr, SND_NODEFAULT));
    EXPECT_EQ(Heard(), (Sounds{"second", "alias", "first"}));
    EXPECT_FALSE(PlaySoundA(broken_file.c_str(), nullptr, SND_NODEFAULT));
    EXPECT_FALSE(PlaySoundA(missing_file.c_str(), nullptr, SND_NODEFAULT));
    EXPECT_EQ(Heard(), (Sounds{"second", "alias", "first"}));
}

// One sound a cycle: an account's own file before the system's sound.
TEST_F(Sound, AnAccountWithoutFileLeavesTheSoundToTheNextAccountsFile)
{
    Announce(0, "");
    Announce(1, first_file);
    PlayNewMailSounds();
    EXPECT_EQ(HeardOnceDone({"first"}), (Sounds{"first"}));
}

TEST_F(Sound, AFileThatCannotPlayGivesTheAliasForItsAccountOnly)
{
    Announce(0, broken_file);
    // No new mail here: its file stays silent.
    CopyText(settings->accounts[1].sound_file, SOUND_SIZE, second_file.c_str());
    Announce(2, "");
    PlayNewMailSounds();
    EXPECT_EQ(HeardOnceDone({"alias"}), (Sounds{"alias"}));
}

TEST_F(Sound, ManyAccountsWithNewMailGiveTheFirstPlayableFileOnce)
{
    Announce(0, missing_file);
    Announce(1, "");
    Announce(2, second_file);
    Announce(3, first_file);
    Announce(4, broken_file);
    PlayNewMailSounds();
    EXPECT_EQ(HeardOnceDone({"second"}), (Sounds{"second"}));
}

TEST_F(Sound, HiddenNewMailPlaysNothingAndItsAccountSoundsWithLaterVisibleMail)
{
    // Every sender of the "short" mailbox is hidden for the first account only.
    const char hide[] = "\x81\x80\x80\x80\x80";
    std::string list;
    for (const char *sender : {"ALICE EXAMPLE <ALICE@EXAMPLE.TEST>", "BOB O'NEIL <BOB@EXAMPLE.TEST>",
                               "CAROL JONES <CAROL.JONES@EXAMPLE.TEST>"})
        list += std::string(hide) + sender + "\t";
    CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
    UseAccount(0, "short");
    CopyText(settings->accounts[0].sound_file, SOUND_SIZE, first_file.c_str());
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(new_visible_count, 0u);
    EXPECT_EQ(HeardOnceDone({}), Sounds{});

    // Only the second account is due now and brings visible mail; the first
    // still has its news and sounds as well.
    UseAccount(1, "short");
    CopyText(settings->accounts[1].sound_file, SOUND_SIZE, second_file.c_str());
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_EQ(new_visible_count, 3u);
    EXPECT_EQ(HeardOnceDone({"first"}), (Sounds{"first"}));
}

TEST_F(Sound, OneCycleWithNewMailInTwoAccountsPlaysOneSound)
{
    UseAccount(0, "short");
    CopyText(settings->accounts[0].sound_file, SOUND_SIZE, first_file.c_str());
    UseAccount(1, "short");
    CopyText(settings->accounts[1].sound_file, SOUND_SIZE, second_file.c_str());
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_TRUE(tray_model->account_runtime[0].has_new_mail);
    ASSERT_TRUE(tray_model->account_runtime[1].has_new_mail);
    EXPECT_EQ(HeardOnceDone({"first"}), (Sounds{"first"}));
}

TEST_F(Sound, AFileWhosePathHoldsLettersOutsideTheCodePagePlays)
{
    std::wstring inner = MakeForeignFolder(std::wstring(folder.begin(), folder.end()));
    ASSERT_FALSE(inner.empty());
    std::wstring file = inner + L"\\ring.wav";
    std::string wave = ToneWave(FIRST_TONE);
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(handle, wave.data(), (DWORD)wave.size(), &written, 0);
    CloseHandle(handle);
    ASSERT_EQ(written, wave.size());
    ASSERT_LE(file.size(), (size_t)PATH_TEXT_LIMIT);

    Announce(0, Utf8FromWide(file));
    PlayNewMailSounds();
    EXPECT_EQ(HeardOnceDone({"first"}), Sounds{"first"}) << "the account's own sound did not play";
    DeleteFileW(file.c_str());
    RemoveDirectoryW(inner.c_str());
}

// The event is found by its registry name, never by its label, and an event
// without a sound plays nothing (the beep that follows goes to the display's
// bell under Wine, which no capture hears), not the default sound.
TEST_F(Sound, TheMailEventIsTakenByItsNameAndNeverFallsBackToTheDefaultSound)
{
    ASSERT_TRUE(WriteProfileStringA("Sounds", "Default", default_file.c_str()));
    // The scene: the platform plays the default sound for an unknown event.
    ASSERT_TRUE(PlaySoundA("QuorvelNoSuchEvent", nullptr, SND_ALIAS));
    ASSERT_EQ(Heard(), Sounds{"default"});
    DeleteCaptures();

    ASSERT_TRUE(SetEvent(MAIL_EVENT, nullptr));
    ASSERT_TRUE(SetEvent(MAIL_EVENT_LABEL, second_file.c_str()));
    Announce(0, "");
    PlayNewMailSounds();
    EXPECT_EQ(HeardOnceDone({}), Sounds{});

    ASSERT_TRUE(SetEvent(MAIL_EVENT, alias_file.c_str()));
    PlayNewMailSounds();
    EXPECT_EQ(HeardOnceDone({"alias"}), Sounds{"alias"});
}

// The calls for sounds the program makes, counted on their way to the platform.
int sound_calls, beep_calls;
void *real_play_a, *real_play_w, *real_beep;

BOOL WINAPI CountPlayA(LPCSTR name, HMODULE module, DWORD flags)
{
    sound_calls++;
    return ((BOOL(WINAPI *)(LPCSTR, HMODULE, DWORD))real_play_a)(name, module, flags);
}
BOOL WINAPI CountPlayW(LPCWSTR name, HMODULE module, DWORD flags)
{
    sound_calls++;
    return ((BOOL(WINAPI *)(LPCWSTR, HMODULE, DWORD))real_play_w)(name, module, flags);
}
BOOL WINAPI CountBeep(UINT type)
{
    beep_calls++;
    return ((BOOL(WINAPI *)(UINT))real_beep)(type);
}

// "(None)" in the sound settings is the event's value left empty: no sound
// at all, not even the beep that stands in for an event with no setting
// (which under Wine goes to the display's bell, so it is counted here).
TEST_F(Sound, TheMailEventSetToNoneInTheSchemePlaysNothing)
{
    struct Row {
        const char *what;
        const char *event_file;   // nullptr: no setting
        Sounds heard;
        int beeps;
    } rows[] = {
        {"(None)", "", {}, 0},
        {"no setting", nullptr, {}, 1},
        {"a sound", nullptr, {"alias"}, 0},
    };
    rows[2].event_file = alias_file.c_str();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        DeleteCaptures();
        ASSERT_TRUE(SetEvent(MAIL_EVENT, row.event_file));
        Announce(0, "");
        sound_calls = beep_calls = 0;
        real_play_a = ReplaceImport("PlaySoundA", (void *)CountPlayA);
        real_play_w = ReplaceImport("PlaySoundW", (void *)CountPlayW);
        real_beep = ReplaceImport("MessageBeep", (void *)CountBeep);
        for (void *real : {real_play_a, real_play_w, real_beep})
            ASSERT_NE(real, nullptr);
        PlayNewMailSounds();
        ReplaceImport("PlaySoundA", real_play_a);
        ReplaceImport("PlaySoundW", real_play_w);
        ReplaceImport("MessageBeep", real_beep);
        EXPECT_EQ(HeardOnceDone(row.heard), row.heard);
        EXPECT_EQ(beep_calls, row.beeps);
        if (row.heard.empty())
            EXPECT_EQ(sound_calls, 0);
    }
}

// What a helper thread saw when it asked the window thread for an answer
// once the long sound was being heard.
struct AnswerWhilePlaying {
    std::string capture;
    HWND window;
    bool answered;
    double heard_seconds;   // of the sound when the answer came
};

DWORD WINAPI AskWhilePlaying(void *parameter)
{
    AnswerWhilePlaying *ask = (AnswerWhilePlaying *)parameter;
    auto heard = [&] {
        double seconds = 0;
        for (const std::string &data : SoundCaptures(ask->capture))
            seconds += CapturedSeconds(data);
        return seconds;
    };
    if (!Eventually([&] { return heard() > 0.2; }, 20000))
        return 0;
    DWORD_PTR result = 0;
    ask->answered = SendMessageTimeoutA(ask->window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result) != 0;
    ask->heard_seconds = heard();
    return 0;
}

TEST_F(Sound, TheWindowThreadAnswersWhileALongSoundPlays)
{
    std::string long_file = WriteTone(LONG_TONE);
    AnswerWhilePlaying ask = {capture, message_window, false, 0};
    HANDLE helper = CreateThread(0, 0, AskWhilePlaying, &ask, 0, 0);
    ASSERT_NE(helper, nullptr);
    Announce(0, long_file);
    PlayNewMailSounds();
    bool done = PumpUntil([&] { return WaitForSingleObject(helper, 0) == WAIT_OBJECT_0; }, 60000);
    if (!done)
        TerminateThread(helper, 1);
    CloseHandle(helper);
    ASSERT_TRUE(done);
    EXPECT_TRUE(ask.answered);
    double whole = (double)LONG_TONE.frames / SOURCE_RATE;
    EXPECT_LT(ask.heard_seconds, whole * 0.9)
        << "the thread answered only after the sound: " << ask.heard_seconds << " s of " << whole;
    EXPECT_EQ(HeardOnceDone({"long"}), Sounds{"long"});
    DeleteFileA(long_file.c_str());
}

}  // namespace
