// What a screen reader reads for the menus' items.
//
// Wine 8's oleacc has no menu proxy (a #32768 window's client object has no
// children) and its dynamic annotation service answers E_NOTIMPL, so the
// menu items' names are checked as the program hands them to Windows: the
// annotation service is a recording one, put in front of CoCreateInstance,
// and the owner-drawn logo's MSAAMENUINFO is read from its item.
#include "gui/tray_fixture.h"

#include <initguid.h>
#include <oleacc.h>

#include <map>
#include <string>
#include <vector>

#include "core/check_cycle.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/tray_menus.h"
#include "win/support/registry_support.h"

namespace {

// The names given to the items of the left menu, by item id.
std::map<DWORD, std::wstring> item_names;
int foreign_annotations;   // of another menu or another property

class RecordingAnnotations : public IAccPropServices {
public:
    HRESULT WINAPI QueryInterface(REFIID id, void **object) override
    {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IAccPropServices)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI SetHmenuPropStr(HMENU menu, DWORD child, MSAAPROPID property, LPCWSTR text) override
    {
        if (menu != left_menu || !IsEqualGUID(property, PROPID_ACC_NAME)) {
            foreign_annotations++;
            return E_INVALIDARG;
        }
        item_names[child] = text;
        return S_OK;
    }
    HRESULT WINAPI ClearHmenuProps(HMENU menu, DWORD child, const MSAAPROPID *properties, int count) override
    {
        if (menu != left_menu || count != 1 || !IsEqualGUID(properties[0], PROPID_ACC_NAME)) {
            foreign_annotations++;
            return E_INVALIDARG;
        }
        item_names.erase(child);
        return S_OK;
    }
    HRESULT WINAPI SetPropValue(const BYTE *, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT WINAPI SetPropServer(const BYTE *, DWORD, const MSAAPROPID *, int, IAccPropServer *,
                                 AnnoScope) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ClearProps(const BYTE *, DWORD, const MSAAPROPID *, int) override { return E_NOTIMPL; }
    HRESULT WINAPI SetHwndProp(HWND, DWORD, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT WINAPI SetHwndPropStr(HWND, DWORD, DWORD, MSAAPROPID, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT WINAPI SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID *, int, IAccPropServer *,
                                     AnnoScope) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ClearHwndProps(HWND, DWORD, DWORD, const MSAAPROPID *, int) override { return E_NOTIMPL; }
    HRESULT WINAPI ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE **, DWORD *) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI DecomposeHwndIdentityString(const BYTE *, DWORD, HWND *, DWORD *, DWORD *) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT WINAPI SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID *, int, IAccPropServer *,
                                      AnnoScope) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ComposeHmenuIdentityString(HMENU, DWORD, BYTE **, DWORD *) override { return E_NOTIMPL; }
    HRESULT WINAPI DecomposeHmenuIdentityString(const BYTE *, DWORD, HMENU *, DWORD *) override
    {
        return E_NOTIMPL;
    }
};
RecordingAnnotations recording;

typedef HRESULT(WINAPI *CreateCall)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *);
CreateCall real_create;

HRESULT WINAPI CreateRecording(REFCLSID type, LPUNKNOWN outer, DWORD context, REFIID id, LPVOID *object)
{
    if (IsEqualCLSID(type, CLSID_AccPropServices))
        return recording.QueryInterface(id, object);
    return real_create(type, outer, context, id, object);
}

std::wstring Wide(const std::string &text)
{
    WCHAR wide[512];
    Utf8ToWide(text.c_str(), wide, 512);
    return wide;
}

class ScreenReader : public TrayProgram {
protected:
    void SetUp() override
    {
        item_names.clear();
        foreign_annotations = 0;
        real_create = (CreateCall)ReplaceImport("CoCreateInstance", (void *)CreateRecording);
        ASSERT_NE(real_create, nullptr);
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        ReplaceImport("CoCreateInstance", (void *)real_create);
    }
};

TEST_F(ScreenReader, EveryMessageItemIsNamedWithItsSenderAndAccount)
{
    UseAccount(0, "short");
    UseAccount(2, "second");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    std::map<DWORD, std::wstring> expected;
    for (const Item &item : LeftMenuItems()) {
        if (item.id < FIRST_MESSAGE_COMMAND || item.id >= FIRST_MESSAGE_COMMAND + MAX_MESSAGES)
            continue;
        const MessageSlot &slot = message_table[item.id - FIRST_MESSAGE_COMMAND];
        std::string sender = slot.sender;
        while (!sender.empty() && sender.back() == ' ')
            sender.pop_back();
        expected[item.id] = Wide(sender + ", account " + std::to_string(slot.account + 1));
    }
    ASSERT_EQ(expected.size(), 10u);
    EXPECT_EQ(item_names, expected);
    int alices = 0;
    for (const auto &named : item_names)
        alices += named.second == L"Alice Example, account 1";
    EXPECT_EQ(alices, 1);

    // The third account's messages leave the menu, and their names with them.
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].present && message_table[i].account == 2)
            message_table[i].visible = 0;
    RebuildMessageItems();
    EXPECT_EQ(item_names.size(), 3u);
    for (const auto &named : item_names)
        EXPECT_NE(named.second.find(L", account 1"), std::wstring::npos) << named.first;
    EXPECT_EQ(foreign_annotations, 0);
}

// The logo is drawn by the program: its name is in the record a screen
// reader looks for in an owner-drawn item's data.
TEST_F(ScreenReader, TheLogoItemCarriesItsName)
{
    MENUITEMINFOA item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_DATA | MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoA(left_menu, IDM_LOGO, FALSE, &item));
    EXPECT_TRUE(item.fType & MFT_OWNERDRAW);
    const MSAAMENUINFO *info = (const MSAAMENUINFO *)item.dwItemData;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwMSAASignature, (DWORD)MSAA_MENU_SIG);
    ASSERT_NE(info->pszWText, nullptr);
    EXPECT_EQ(std::wstring(info->pszWText), L"Quorvel web site");
    EXPECT_EQ(info->cchWText, wcslen(L"Quorvel web site"));
}

}  // namespace
