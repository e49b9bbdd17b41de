// The legacy stored form of a text: three upper-case letters per byte under
// a key. Used for the first-run marker and to read passwords stored before
// they were protected (see config/password_store.h).
#pragma once

enum {
    // The caller's output buffer: 255 characters and the terminator.
    SCRAMBLE_BUFFER_SIZE = 256,
    // Limits that keep both results inside that buffer.
    SCRAMBLE_TEXT_LIMIT = 85,      // bytes scrambled; later ones are left out
    UNSCRAMBLE_TEXT_LIMIT = 765    // letters read; later ones are left out
};

// Writes the scrambled form of text into out (SCRAMBLE_BUFFER_SIZE bytes)
// and returns it; an empty key or an empty text returns text itself.
const char *Scramble(const char *text, const char *key, char *out);

// Writes the restored text into out (SCRAMBLE_BUFFER_SIZE bytes) and
// returns it; an empty key returns text itself. A last group of one or two
// letters still gives one byte, its missing letters taken as the digit 0.
const char *Unscramble(const char *text, const char *key, char *out);
