#include <windows.h>
// The annotation service's identifiers are defined here, in the one file
// that uses them.
#include <initguid.h>
#include <oleacc.h>

#include <stdio.h>
#include <string.h>

#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/menu_names.h"

enum { ITEM_NAME_SIZE = SENDER_SIZE + 64 };

// A screen reader takes an owner-drawn item's name from this record in its
// item data.
static WCHAR logo_name[64];
static MSAAMENUINFO logo_info;
// Windows' dynamic annotation: a string item's name is its text unless
// annotated, and the item text must stay the sender alone.
static IAccPropServices *annotations;

void StartMenuNames(void)
{
    int length = LoadStringW(instance, IDS_LOGO_ITEM_NAME, logo_name, (int)COUNTOF(logo_name));
    logo_info.dwMSAASignature = (DWORD)MSAA_MENU_SIG;
    logo_info.cchWText = (DWORD)(length > 0 ? length : 0);
    logo_info.pszWText = logo_name;
    MENUITEMINFOA item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_DATA;
    item.dwItemData = (ULONG_PTR)&logo_info;
    SetMenuItemInfoA(left_menu, IDM_LOGO, FALSE, &item);
    if (!annotations &&
        FAILED(CoCreateInstance(CLSID_AccPropServices, 0, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                (void **)&annotations)))
        annotations = 0;
}

void EndMenuNames(void)
{
    if (annotations)
        annotations->Release();
    annotations = 0;
}

void NameMessageItem(const MessageSlot *slot)
{
    if (!annotations || slot->menu_id < FIRST_MESSAGE_COMMAND)
        return;
    char format[32];
    if (!LoadStringA(instance, IDS_MESSAGE_ITEM_NAME, format, sizeof format))
        return;
    // The display form may keep the blank that stood before the address.
    char sender[SENDER_SIZE];
    CopyText(sender, sizeof sender, slot->sender);
    size_t length = strlen(sender);
    while (length > 0 && sender[length - 1] == ' ')
        sender[--length] = '\0';
    char name[ITEM_NAME_SIZE];
    snprintf(name, sizeof name, format, sender, slot->account + 1);
    WCHAR wide[ITEM_NAME_SIZE];
    Utf8ToWide(name, wide, (int)COUNTOF(wide));
    annotations->SetHmenuPropStr(left_menu, (DWORD)slot->menu_id, PROPID_ACC_NAME, wide);
}

void ForgetItemName(int menu_id)
{
    if (!annotations || menu_id < FIRST_MESSAGE_COMMAND)
        return;
    MSAAPROPID name = PROPID_ACC_NAME;
    annotations->ClearHmenuProps(left_menu, (DWORD)menu_id, &name, 1);
}

// A picture static takes its window text as the name of an image to load,
// so its name is given as an annotation.
void NamePictureControl(HWND control, UINT name_id)
{
    WCHAR name[64];
    if (!annotations || !control || LoadStringW(instance, name_id, name, (int)COUNTOF(name)) <= 0)
        return;
    annotations->SetHwndPropStr(control, (DWORD)OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_NAME, name);
}

void ForgetPictureControlName(HWND control)
{
    if (!annotations || !control)
        return;
    MSAAPROPID name = PROPID_ACC_NAME;
    annotations->ClearHwndProps(control, (DWORD)OBJID_CLIENT, CHILDID_SELF, &name, 1);
}
