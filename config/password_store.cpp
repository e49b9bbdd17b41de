#include <windows.h>
#include <wincrypt.h>

#include <string.h>

#include "build_settings.h"
#include "config/password_store.h"
#include "config/scramble.h"
#include "core/state.h"

static const size_t prefix_length = sizeof(PROTECTED_PREFIX) - 1;

static DATA_BLOB Entropy(void)
{
    DATA_BLOB entropy;
    entropy.cbData = sizeof(PASSWORD_ENTROPY) - 1;
    entropy.pbData = (BYTE *)PASSWORD_ENTROPY;
    return entropy;
}

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char *ProtectPassword(const char *password)
{
    char *out = app->protect_buffer;
    out[0] = '\0';
    size_t length = strnlen(password, PASSWORD_SIZE - 1);
    if (length == 0)
        return out;

    DATA_BLOB clear = {(DWORD)length, (BYTE *)password};
    DATA_BLOB entropy = Entropy();
    DATA_BLOB blob = {0, 0};
    // The system allocates the blob itself; it is freed before returning.
    if (!CryptProtectData(&clear, L"", &entropy, 0, 0, CRYPTPROTECT_UI_FORBIDDEN, &blob))
        return out;
    if (prefix_length + 2 * (size_t)blob.cbData < PROTECT_BUFFER_SIZE) {
        static const char digits[] = "0123456789abcdef";
        memcpy(out, PROTECTED_PREFIX, prefix_length);
        char *hex = out + prefix_length;
        for (DWORD i = 0; i < blob.cbData; i++) {
            hex[2 * i] = digits[blob.pbData[i] >> 4];
            hex[2 * i + 1] = digits[blob.pbData[i] & 15];
        }
        hex[2 * blob.cbData] = '\0';
    }
    LocalFree(blob.pbData);
    return out;
}

// Decodes the hex after the prefix into protect_buffer; 0 when it is not
// whole pairs of hex digits or does not fit.
static int DecodeBlob(const char *hex, DATA_BLOB *blob)
{
    size_t length = strnlen(hex, 2 * PROTECT_BUFFER_SIZE + 1);
    if (length == 0 || length % 2 != 0 || length > 2 * PROTECT_BUFFER_SIZE)
        return 0;
    BYTE *bytes = (BYTE *)app->protect_buffer;
    for (size_t i = 0; i < length / 2; i++) {
        int high = HexValue(hex[2 * i]);
        int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        bytes[i] = (BYTE)(high * 16 + low);
    }
    blob->cbData = (DWORD)(length / 2);
    blob->pbData = bytes;
    return 1;
}

int RestorePassword(const char *stored, char *password, size_t size)
{
    if (size == 0)
        return 0;
    password[0] = '\0';
    if (strncmp(stored, PROTECTED_PREFIX, prefix_length) != 0) {
        CopyText(password, size, Unscramble(stored, SCRAMBLE_KEY));
        WipeText(app->scramble_buffer, sizeof(app->scramble_buffer));
        return 1;
    }

    DATA_BLOB blob;
    if (!DecodeBlob(stored + prefix_length, &blob))
        return 0;
    DATA_BLOB entropy = Entropy();
    DATA_BLOB clear = {0, 0};
    if (!CryptUnprotectData(&blob, 0, &entropy, 0, 0, CRYPTPROTECT_UI_FORBIDDEN, &clear))
        return 0;
    CopyTextN(password, size, (const char *)clear.pbData, clear.cbData);
    WipeText(clear.pbData, clear.cbData);
    LocalFree(clear.pbData);
    return 1;
}
