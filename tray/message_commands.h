// The menu commands of the message items: FIRST_MESSAGE_COMMAND plus the
// slot's index at the last rebuild of the menu, kept in the slot's menu_id.
#pragma once

#include "core/state.h"

// The slot whose menu item carries command, or NO_SLOT when no item does:
// any other command, and 0, which every slot without an item carries.
int SlotOfCommand(unsigned command);
