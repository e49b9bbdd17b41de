// The account dialog's interval field, which holds whole minutes.
#pragma once

#include <stdint.h>

// The minutes the field shows for an interval: at least one.
unsigned IntervalMinutes(uint32_t interval_seconds);

// The field's text as whole minutes: digits only (leading and trailing
// blanks allowed), anything else 0; held below the longest interval the
// settings read back instead of wrapping.
unsigned ReadMinutes(const char *text);

// The interval the field's text stands for: at least one minute.
uint32_t IntervalFromMinutes(const char *text);
