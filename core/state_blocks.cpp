#include <windows.h>

#include "core/state.h"
#include "res/resource.h"

static void *ObtainBlock(size_t size)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

static void ReleaseBlock(void *block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

int AllocateState(void)
{
    AppState *state = (AppState *)ObtainBlock(sizeof(AppState));
    MessageSlot *table = (MessageSlot *)ObtainBlock(MAX_MESSAGES * sizeof(MessageSlot));
    char *receive = (char *)ObtainBlock(RECEIVE_LIMIT);
    char *filter = (char *)ObtainBlock(FILTER_LIST_SIZE);
    ListedMessage *listed = (ListedMessage *)ObtainBlock(MAX_MESSAGES * sizeof(ListedMessage));
    if (!state || !table || !receive || !filter || !listed) {
        ReleaseBlock(state);
        ReleaseBlock(table);
        ReleaseBlock(receive);
        ReleaseBlock(filter);
        ReleaseBlock(listed);
        MessageBoxA(main_window,
                    "There's no more memory available, please close other programs and try again!",
                    "Error", MB_OK);
        return 0;
    }
    app = state;
    message_table = table;
    receive_buffer = receive;
    filter_list = filter;
    listed_messages = listed;

    static const char *const mark_names[MAX_ACCOUNTS] = {
        IDB_RED, IDB_GREEN, IDB_BLUE, IDB_YELLOW, IDB_WHITE
    };
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        app->account_bitmaps[a] = (HBITMAP)LoadImageA(instance, mark_names[a], IMAGE_BITMAP,
                                                      0, 0, LR_LOADMAP3DCOLORS);
    return 1;
}

void FreeState(void)
{
    ReleaseBlock(filter_list);
    ReleaseBlock(receive_buffer);
    ReleaseBlock(message_table);
    ReleaseBlock(listed_messages);
    ReleaseBlock(app);
    filter_list = 0;
    receive_buffer = 0;
    message_table = 0;
    listed_messages = 0;
    app = 0;
}
