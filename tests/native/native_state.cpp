/*
 * Allocates and frees the blocks that the mail code reaches through global pointers; each
 * TestStateBegin needs its own TestStateEnd before the next.
 */
#include <stdlib.h>

#include "unit/test_state.h"

// Natively the blocks are plain zero-filled allocations of the same sizes.
void TestStateBegin(void)
{
    app = (AppState *)calloc(1, sizeof(AppState));
    message_table = (MessageSlot *)calloc(MAX_MESSAGES, sizeof(MessageSlot));
    receive_buffer = (char *)calloc(1, RECEIVE_LIMIT);
    filter_list = (char *)calloc(1, FILTER_LIST_SIZE);
    listed_messages = (ListedMessage *)calloc(MAX_MESSAGES, sizeof(ListedMessage));
    ResetProgramVariables();
}

void TestStateEnd(void)
{
    free(app);
    free(message_table);
    free(receive_buffer);
    free(filter_list);
    free(listed_messages);
    // Cleared pointers make a repeated TestStateEnd harmless, as free does nothing with null.
    app = 0;
    message_table = 0;
    receive_buffer = 0;
    filter_list = 0;
    listed_messages = 0;
}
