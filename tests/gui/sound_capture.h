// The test run's capturing sound device: ALSA's default device writes every
// play to a wave file of its own (QUORVEL_SOUND_CAPTURE, then ".0001",
// ".0002", ... in play order).
#pragma once

#include <string>
#include <vector>

// A tone as a wave file: 16-bit mono PCM.
std::string ToneWave(double hertz, unsigned frames, unsigned rate);

// The capture files' contents, in play order.
std::vector<std::string> SoundCaptures(const std::string &capture);
// Removes every capture file, so that what follows is heard alone.
void DeleteSoundCaptures(const std::string &capture);
