#include "mail/capabilities.h"

#include <string.h>

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

void BeginCapabilities(ServerCapabilities *capabilities)
{
    capabilities->known = 1;
    capabilities->flags = 0;
    capabilities->sasl_mechanisms[0] = '\0';
}

// The words after the name, one blank apart, as far as they fit whole.
static void KeepMechanisms(ServerCapabilities *capabilities, const char *words)
{
    char *target = capabilities->sasl_mechanisms;
    size_t used = strlen(target);
    for (;;) {
        while (IsBlank(*words))
            words++;
        size_t length = 0;
        while (words[length] != '\0' && !IsBlank(words[length]))
            length++;
        if (length == 0)
            return;
        size_t needed = length + (used > 0 ? 1 : 0);
        // A name too long to keep is passed over, so that the short ones
        // after it (the ones the program can use) are still known.
        if (used + needed >= SASL_MECHANISMS_SIZE) {
            words += length;
            continue;
        }
        if (used > 0)
            target[used++] = ' ';
        memcpy(target + used, words, length);
        used += length;
        target[used] = '\0';
        words += length;
    }
}

void AddCapabilityLine(ServerCapabilities *capabilities, const char *line)
{
    static const struct {
        const char *name;
        uint32_t flag;
    } known[] = {
        {"PIPELINING", CAPABILITY_PIPELINING},
        {"TOP", CAPABILITY_TOP},
        {"UIDL", CAPABILITY_UIDL},
        {"USER", CAPABILITY_USER},
        {"STLS", CAPABILITY_STLS},
        {"SASL", CAPABILITY_SASL},
    };
    while (IsBlank(*line))
        line++;
    size_t length = 0;
    while (line[length] != '\0' && !IsBlank(line[length]))
        length++;
    for (size_t k = 0; k < sizeof known / sizeof known[0]; k++) {
        if (!SameWordIgnoringCase(line, length, known[k].name))
            continue;
        capabilities->flags |= known[k].flag;
        if (known[k].flag == CAPABILITY_SASL)
            KeepMechanisms(capabilities, line + length);
        return;
    }
}
