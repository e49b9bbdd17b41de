// The header scan run over whole lines, as the check feeds it; the slot
// starts filled with a pattern, so a field the scan leaves shows.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "mail/header_scan.h"

inline MessageSlot ScanHeaderLines(const std::vector<std::string> &lines)
{
    HeaderScan scan;
    BeginHeaderScan(&scan);
    for (const std::string &line : lines)
        ScanHeaderLine(&scan, line.data(), (uint32_t)line.size(), 0);
    MessageSlot slot;
    memset(&slot, 0x55, sizeof slot);
    StoreHeaderFields(&scan, &slot);
    return slot;
}
