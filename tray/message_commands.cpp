#include "tray/message_commands.h"

int SlotOfCommand(unsigned command)
{
    if (command < FIRST_MESSAGE_COMMAND || command >= FIRST_MESSAGE_COMMAND + MAX_MESSAGES)
        return NO_SLOT;
    for (int i = 0; i < MAX_MESSAGES; i++)
        if ((unsigned)message_table[i].menu_id == command)
            return i;
    return NO_SLOT;
}
