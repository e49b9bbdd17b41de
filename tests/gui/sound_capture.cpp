/*
 * Builds test tones as wave files in memory, and reads back or deletes the numbered files that a
 * capturing device leaves under one base path. Reading and deleting find files differently: one
 * counts up through the names, the other matches a wildcard.
 */
#include "gui/sound_capture.h"

#include <windows.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "win/support/servers.h"

static void PutLE(std::string &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back((char)(value >> (8 * i)));
}

std::string ToneWave(double hertz, unsigned frames, unsigned rate)
{
    const double pi = 3.14159265358979323846;
    std::string samples;
    for (unsigned i = 0; i < frames; i++) {
        double value = 0.4 * 32767 * sin(2 * pi * hertz * i / rate);
        PutLE(samples, (uint16_t)(int16_t)lround(value), 2);
    }
    std::string wave = "RIFF";
    // Counts what follows this field: 4 bytes of "WAVE", 24 of the fmt chunk, 8 of the data
    // header, then the samples.
    PutLE(wave, (uint32_t)(36 + samples.size()), 4);
    wave += "WAVEfmt ";
    PutLE(wave, 16, 4);
    PutLE(wave, 1, 2);          // PCM
    PutLE(wave, 1, 2);          // mono
    PutLE(wave, rate, 4);
    PutLE(wave, rate * 2, 4);   // bytes per second
    PutLE(wave, 2, 2);          // bytes per frame
    PutLE(wave, 16, 2);
    wave += "data";
    PutLE(wave, (uint32_t)samples.size(), 4);
    return wave + samples;
}

std::vector<std::string> SoundCaptures(const std::string &capture)
{
    std::vector<std::string> captures;
    for (int n = 0;; n++) {
        char suffix[16] = "";
        if (n > 0)
            snprintf(suffix, sizeof suffix, ".%04d", n);
        std::string path = capture + suffix;
        // The first missing number ends the list, so captures after a gap are not returned.
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
        captures.push_back(ReadWholeFile(path));
    }
    return captures;
}

void DeleteSoundCaptures(const std::string &capture)
{
    // The search yields bare names, so the folder is put back before each; without a backslash,
    // npos + 1 wraps to 0 and the prefix is empty.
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
