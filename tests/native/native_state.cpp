#include <stdlib.h>

#include "unit/test_state.h"

// Natively the blocks are plain zero-filled allocations of the same sizes.
void TestStateBegin(void)
{
    app = (AppState *)calloc(1, sizeof(AppState));
    message_table = (MessageSlot *)calloc(MAX_MESSAGES, sizeof(MessageSlot));
    filter_list = (char *)calloc(1, FILTER_LIST_SIZE);
    ResetProgramVariables();
}

void TestStateEnd(void)
{
    free(app);
    free(message_table);
    free(filter_list);
    app = 0;
    message_table = 0;
    filter_list = 0;
}
