#include <stdlib.h>

#include "unit/test_state.h"

// Natively the blocks are plain zero-filled allocations of the same sizes.
void TestStateBegin(void)
{
    settings = (Settings *)calloc(1, sizeof(Settings));
    tray_model = (TrayModel *)calloc(1, sizeof(TrayModel));
    message_table = (MessageSlot *)calloc(MAX_MESSAGES, sizeof(MessageSlot));
    filter_list = (char *)calloc(1, FILTER_LIST_SIZE);
    ResetProgramVariables();
}

void TestStateEnd(void)
{
    free(settings);
    free(tray_model);
    free(message_table);
    free(filter_list);
    settings = 0;
    tray_model = 0;
    message_table = 0;
    filter_list = 0;
}
