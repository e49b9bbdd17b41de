// Reading a CAPA reply into the account's ServerCapabilities.
#pragma once

#include "core/state.h"

// Empties the record and marks it known, before the reply's lines are added.
void BeginCapabilities(ServerCapabilities *capabilities);
// Adds one content line of the reply; unknown capabilities are passed over.
void AddCapabilityLine(ServerCapabilities *capabilities, const char *line);
