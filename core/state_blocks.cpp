#include <windows.h>

#include <string.h>

#include "core/state.h"
#include "res/resource.h"

// Zero-filled memory makes the message slots start out free and the counts and flags start at 0.
static void *ObtainBlock(size_t size)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

static void ReleaseBlock(void *block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

// Every block the window thread uses, with its size. The checks' jobs are
// the workers' own (core/check_worker.cpp).
struct Block {
    void **target;
    size_t size;
};

enum { BLOCK_COUNT = 4 };

static void ListBlocks(Block *blocks)
{
    const Block all[BLOCK_COUNT] = {
        {(void **)&settings, sizeof(Settings)},
        {(void **)&tray_model, sizeof(TrayModel)},
        {(void **)&message_table, MAX_MESSAGES * sizeof(MessageSlot)},
        {(void **)&filter_list, FILTER_LIST_SIZE},
    };
    memcpy(blocks, all, sizeof all);
}

int AllocateState(void)
{
    Block blocks[BLOCK_COUNT];
    ListBlocks(blocks);
    void *obtained[BLOCK_COUNT];
    int complete = 1;
    for (size_t b = 0; b < COUNTOF(blocks); b++) {
        obtained[b] = ObtainBlock(blocks[b].size);
        complete = complete && obtained[b];
    }
    if (!complete) {
        for (size_t b = 0; b < COUNTOF(blocks); b++)
            ReleaseBlock(obtained[b]);
        MessageBoxA(main_window,
                    "There's no more memory available, please close other programs and try again!",
                    "Error", MB_OK);
        return 0;
    }
    for (size_t b = 0; b < COUNTOF(blocks); b++)
        *blocks[b].target = obtained[b];
    // A run starts as the first did: no program file yet, no dialog opened.
    program_path[0] = L'\0';
    account_dialog = 0;

    static const char *const mark_names[MAX_ACCOUNTS] = {
        IDB_RED, IDB_GREEN, IDB_BLUE, IDB_YELLOW, IDB_WHITE
    };
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        account_bitmaps[a] = (HBITMAP)LoadImageA(instance, mark_names[a], IMAGE_BITMAP,
                                                      0, 0, LR_LOADMAP3DCOLORS);
    return 1;
}

// Nulling each pointer lets a second call pass harmlessly, and the tray click code tests app to
// learn that the state is gone.
void FreeState(void)
{
    Block blocks[BLOCK_COUNT];
    ListBlocks(blocks);
    for (size_t b = 0; b < COUNTOF(blocks); b++) {
        ReleaseBlock(*blocks[b].target);
        *blocks[b].target = 0;
    }
}
