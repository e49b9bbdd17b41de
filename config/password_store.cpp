#include <windows.h>
#include <wincrypt.h>

#include <string.h>

#include "build_settings.h"
#include "config/password_store.h"
#include "config/scramble.h"
#include "core/state.h"

static const size_t prefix_length = sizeof(PROTECTED_PREFIX) - 1;

// The store's one work buffer, on the window thread: the stored form that
// ProtectPassword returns, a protected blob's bytes being opened, or a legacy
// password's restored text, wiped once copied out.
static char store_buffer[PROTECT_BUFFER_SIZE];
static_assert((size_t)PROTECT_BUFFER_SIZE >= (size_t)SCRAMBLE_BUFFER_SIZE, "a legacy password fits");

static DATA_BLOB Entropy(const char *text)
{
    DATA_BLOB entropy;
    entropy.cbData = (DWORD)strlen(text);
    entropy.pbData = (BYTE *)text;
    return entropy;
}

// Protects length bytes of secret into target as the prefix and hex; target
// stays empty when the system cannot protect it or the result does not fit.
static void ProtectSecret(const char *secret, size_t length, const char *entropy_text,
                          char *target, size_t size)
{
    if (size == 0)
        return;
    target[0] = '\0';
    if (length == 0)
        return;
    DATA_BLOB clear = {(DWORD)length, (BYTE *)secret};
    DATA_BLOB entropy = Entropy(entropy_text);
    DATA_BLOB blob = {0, 0};
    // The system allocates the blob itself; it is freed before returning.
    if (!CryptProtectData(&clear, L"", &entropy, 0, 0, CRYPTPROTECT_UI_FORBIDDEN, &blob))
        return;
    if (prefix_length + 2 * (size_t)blob.cbData < size) {
        static const char digits[] = "0123456789abcdef";
        memcpy(target, PROTECTED_PREFIX, prefix_length);
        char *hex = target + prefix_length;
        for (DWORD i = 0; i < blob.cbData; i++) {
            hex[2 * i] = digits[blob.pbData[i] >> 4];
            hex[2 * i + 1] = digits[blob.pbData[i] & 15];
        }
        hex[2 * blob.cbData] = '\0';
    }
    LocalFree(blob.pbData);
}

const char *ProtectPassword(const char *password)
{
    ProtectSecret(password, strnlen(password, PASSWORD_SIZE - 1), PASSWORD_ENTROPY,
                  store_buffer, sizeof store_buffer);
    return store_buffer;
}

void ProtectRefreshToken(const char *token, char *target, size_t size)
{
    ProtectSecret(token, strnlen(token, REFRESH_TOKEN_SIZE - 1), REFRESH_TOKEN_ENTROPY, target,
                  size);
}

// Decodes the hex after the prefix into bytes (room for size); 0 when it is
// not whole pairs of hex digits or does not fit.
static int DecodeBlob(const char *hex, BYTE *bytes, size_t size, DATA_BLOB *blob)
{
    size_t length = strnlen(hex, 2 * size + 1);
    if (length == 0 || length % 2 != 0 || length > 2 * size)
        return 0;
    for (size_t i = 0; i < length / 2; i++) {
        int high = HexDigitValue(hex[2 * i]);
        int low = HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        bytes[i] = (BYTE)(high * 16 + low);
    }
    blob->cbData = (DWORD)(length / 2);
    blob->pbData = bytes;
    return 1;
}

// Opens a protected value (after its prefix) into secret; 0, with the
// empty text, when it cannot be opened.
static int RestoreSecret(const char *hex, const char *entropy_text, BYTE *scratch,
                         size_t scratch_size, char *secret, size_t size)
{
    DATA_BLOB blob;
    if (!DecodeBlob(hex, scratch, scratch_size, &blob))
        return 0;
    DATA_BLOB entropy = Entropy(entropy_text);
    DATA_BLOB clear = {0, 0};
    if (!CryptUnprotectData(&blob, 0, &entropy, 0, 0, CRYPTPROTECT_UI_FORBIDDEN, &clear))
        return 0;
    CopyTextN(secret, size, (const char *)clear.pbData, clear.cbData);
    WipeText(clear.pbData, clear.cbData);
    LocalFree(clear.pbData);
    return 1;
}

int RestorePassword(const char *stored, char *password, size_t size)
{
    if (size == 0)
        return 0;
    password[0] = '\0';
    if (strncmp(stored, PROTECTED_PREFIX, prefix_length) != 0) {
        CopyText(password, size, Unscramble(stored, SCRAMBLE_KEY, store_buffer));
        WipeText(store_buffer, sizeof store_buffer);
        return 1;
    }
    return RestoreSecret(stored + prefix_length, PASSWORD_ENTROPY, (BYTE *)store_buffer,
                         sizeof store_buffer, password, size);
}

int RestoreRefreshToken(const char *stored, char *token, size_t size)
{
    if (size == 0)
        return 0;
    token[0] = '\0';
    if (strncmp(stored, PROTECTED_PREFIX, prefix_length) != 0)
        return stored[0] == '\0';
    BYTE blob[PROTECTED_TOKEN_SIZE / 2];
    return RestoreSecret(stored + prefix_length, REFRESH_TOKEN_ENTROPY, blob, sizeof blob, token, size);
}
