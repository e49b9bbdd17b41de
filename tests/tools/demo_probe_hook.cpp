// Loaded into the running program by demo_probe's window hook: a menu's items
// can be measured only by the process that tracks the menu, so this reports
// the open menu's items into a shared block that the probe reads.
#include <windows.h>

#include "tools/demo_probe_shared.h"

extern "C" __declspec(dllexport) LRESULT CALLBACK DemoProbeHook(int code, WPARAM wparam, LPARAM lparam)
{
    const CWPSTRUCT *call = (const CWPSTRUCT *)lparam;
    if (code == HC_ACTION && call->message == RegisterWindowMessageA(DEMO_PROBE_MESSAGE)) {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, DEMO_PROBE_MAPPING);
        DemoProbeItems *items =
            mapping ? (DemoProbeItems *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof *items) : 0;
        if (items) {
            HMENU menu = (HMENU)SendMessageA(call->hwnd, MN_GETHMENU, 0, 0);
            int count = menu ? GetMenuItemCount(menu) : 0;
            if (count > DEMO_PROBE_MAX_ITEMS)
                count = DEMO_PROBE_MAX_ITEMS;
            for (int i = 0; i < count; i++) {
                DemoProbeItem *item = &items->item[i];
                item->id = GetMenuItemID(menu, i);
                GetMenuItemRect(0, menu, (UINT)i, &item->rect);
                GetMenuStringW(menu, (UINT)i, item->text, ARRAYSIZE(item->text), MF_BYPOSITION);
            }
            items->count = count;
            UnmapViewOfFile(items);
        }
        if (mapping)
            CloseHandle(mapping);
    }
    return CallNextHookEx(0, code, wparam, lparam);
}
