// The new-mail sound: one per check cycle, played while the window thread
// goes on.
#include <windows.h>
#include <mmsystem.h>

#include <string.h>
#include <wchar.h>

#include "core/state.h"
#include "core/wide_text.h"
#include "tray/alerts.h"

// The sound plays as a system notification, at the volume of the system's
// sounds (Microsoft's playsoundapi.h; mingw-w64's headers lack it).
#ifndef SND_SYSTEM
#define SND_SYSTEM 0x00200000L
#endif

// The new-mail event's registry name; "New Mail Notification" is only the
// label the sound settings show for it.
static const char MAIL_EVENT[] = "MailBeep";
static const wchar_t MAIL_EVENT_SETTING[] = L"AppEvents\\Schemes\\Apps\\.Default\\MailBeep\\.Current";

enum MailEventSetting { MAIL_EVENT_UNSET, MAIL_EVENT_SILENT, MAIL_EVENT_SOUND };

// What the user's sound scheme says: no setting, "(None)" (an empty
// value), or a sound.
static MailEventSetting MailEventSettingOfScheme(void)
{
    wchar_t file[MODULE_PATH_SIZE];
    DWORD size = sizeof file;
    LSTATUS got = RegGetValueW(HKEY_CURRENT_USER, MAIL_EVENT_SETTING, 0,
                               RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, 0, file, &size);
    if (got == ERROR_MORE_DATA)
        return MAIL_EVENT_SOUND;
    if (got != ERROR_SUCCESS)
        return MAIL_EVENT_UNSET;
    return size >= sizeof(wchar_t) * 2 && file[0] ? MAIL_EVENT_SOUND : MAIL_EVENT_SILENT;
}

// Whether the file can be read and begins as a wave file does. Played
// asynchronously, a file that cannot play fails only after the call has
// returned, too late to play another sound in its place.
static int IsWaveFile(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    char head[12];
    DWORD got = 0;
    int wave = ReadFile(file, head, sizeof head, &got, 0) && got == sizeof head &&
               memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0;
    CloseHandle(file);
    return wave;
}

// The account's wave file, its path in UTF-8, started. Wine's sound file
// reader takes the path through the ANSI code page: a path outside it is
// given in its short form, which still names the file there.
static int StartSoundFile(const char *path)
{
    wchar_t sound[SOUND_SIZE];
    WidenText(path, CP_UTF8, sound, COUNTOF(sound));
    if (!sound[0] || !IsWaveFile(sound))
        return 0;
    BOOL lost = FALSE;
    char narrow[MODULE_PATH_SIZE];
    int fits = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, sound, -1, narrow, sizeof narrow,
                                   0, &lost) > 0;
    wchar_t short_path[MODULE_PATH_SIZE];
    const wchar_t *name = sound;
    if (!fits || lost) {
        DWORD length = GetShortPathNameW(sound, short_path, COUNTOF(short_path));
        if (length > 0 && length < COUNTOF(short_path))
            name = short_path;
    }
    // The platform copies the name: the buffer may go once the call returns.
    return PlaySoundW(name, 0, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_SYSTEM) != 0;
}

void PlayNewMailSounds(void)
{
    // One sound for the cycle: the first account with new mail and a wave
    // file of its own that can play gives it; else the system's sound.
    int any = 0;
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        const Account *account = &settings->accounts[a];
        if (!tray_model->account_runtime[a].has_new_mail)
            continue;
        any = 1;
        if (account->sound_file[0] && StartSoundFile(account->sound_file))
            return;
    }
    if (!any)
        return;
    switch (MailEventSettingOfScheme()) {
    case MAIL_EVENT_SILENT:
        // The user chose "(None)" for new mail.
        return;
    case MAIL_EVENT_SOUND:
        // Without SND_NODEFAULT a sound that cannot be played would give
        // the default sound.
        if (PlaySoundA(MAIL_EVENT, 0, SND_ALIAS | SND_ASYNC | SND_NODEFAULT | SND_SYSTEM))
            return;
        break;
    case MAIL_EVENT_UNSET:
        break;
    }
    MessageBeep(MB_OK);
}
