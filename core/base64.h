// Base64 (RFC 4648): the standard alphabet with padding for SASL, the URL
// alphabet without padding for the sign-in's code challenge and tokens.
#pragma once

#include <stddef.h>

// Encodes length bytes into target (NUL-terminated); 0, with target empty,
// when the result would not fit in size.
int Base64Encode(const void *data, size_t length, char *target, size_t size);
int Base64UrlEncode(const void *data, size_t length, char *target, size_t size);

// Decodes standard-alphabet text, its padding optional, into target; the
// byte count, or -1 when the text is not base64 or does not fit.
long Base64Decode(const char *text, size_t length, void *target, size_t size);
// Decodes URL-alphabet text (padding and the standard alphabet's + and /
// accepted too) into target; the byte count, or -1 when the text is not
// base64 or does not fit.
long Base64UrlDecode(const char *text, size_t length, void *target, size_t size);
