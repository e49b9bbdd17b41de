// SHA-256 of one whole text, for the sign-in's code challenge.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { SHA256_DIGEST_SIZE = 32 };

void Sha256(const void *data, size_t length, uint8_t digest[SHA256_DIGEST_SIZE]);
