// What a screen reader reads: the menus' items, the notice, the account
// dialog's controls.
//
// Wine 8's oleacc has no menu proxy (a #32768 window's client object has no
// children) and its dynamic annotation service answers E_NOTIMPL, so the
// menu items' names are checked as the program hands them to Windows: the
// annotation service is a recording one, put in front of CoCreateInstance,
// and the owner-drawn logo's MSAAMENUINFO is read from its item. The notice
// and the dialog are read through Wine's own oleacc.
#include "gui/tray_fixture.h"

#include <initguid.h>
#include <oleacc.h>

#include <map>
#include <string>
#include <vector>

#include "app/check_cycle.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/tray_menus.h"
#include "win/support/registry_support.h"

namespace {

// The names given to the items of the left menu, by item id.
std::map<DWORD, std::wstring> item_names;
// The names given to windows' client objects.
std::map<HWND, std::wstring> window_names;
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
    HRESULT WINAPI SetHwndPropStr(HWND window, DWORD object, DWORD child, MSAAPROPID property,
                                  LPCWSTR text) override
    {
        if ((LONG)object != OBJID_CLIENT || child != CHILDID_SELF || !IsEqualGUID(property, PROPID_ACC_NAME)) {
            foreign_annotations++;
            return E_INVALIDARG;
        }
        window_names[window] = text;
        return S_OK;
    }
    HRESULT WINAPI SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID *, int, IAccPropServer *,
                                     AnnoScope) override
    {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ClearHwndProps(HWND window, DWORD object, DWORD child, const MSAAPROPID *properties,
                                  int count) override
    {
        if ((LONG)object != OBJID_CLIENT || child != CHILDID_SELF || count != 1 ||
            !IsEqualGUID(properties[0], PROPID_ACC_NAME)) {
            foreign_annotations++;
            return E_INVALIDARG;
        }
        window_names.erase(window);
        return S_OK;
    }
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

// The name Wine's oleacc gives a window's client object.
std::wstring NameOf(HWND window)
{
    IAccessible *object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible, (void **)&object)) ||
        !object)
        return L"(no object)";
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::wstring found = SUCCEEDED(object->get_accName(self, &name)) && name ? name : L"";
    SysFreeString(name);
    object->Release();
    return found;
}

class ScreenReader : public TrayProgram {
protected:
    void SetUp() override
    {
        item_names.clear();
        window_names.clear();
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

// The alert a notice raises as it opens, and what a screen reader reads
// for it through oleacc.
std::vector<std::wstring> alerts;

void CALLBACK OnAlert(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (event != EVENT_SYSTEM_ALERT)
        return;
    IAccessible *accessible = nullptr;
    VARIANT which;
    VariantInit(&which);
    if (FAILED(AccessibleObjectFromEvent(window, (DWORD)object, (DWORD)child, &accessible, &which)) ||
        !accessible) {
        alerts.push_back(L"(no object)");
        return;
    }
    BSTR name = nullptr;
    alerts.push_back(SUCCEEDED(accessible->get_accName(which, &name)) && name ? name : L"");
    SysFreeString(name);
    accessible->Release();
}

TEST_F(ScreenReader, ANoticeIsAnnouncedAsOneAlertWithItsText)
{
    const char vip[] = "\x82\x80\x80\x80\x80";
    std::string list = std::string(vip) + "ALICE EXAMPLE <ALICE@EXAMPLE.TEST>\t";
    CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
    UseAccount(0, "short");
    alerts.clear();
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, OnAlert,
                                         GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    std::vector<HWND> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(PumpUntil([] { return !alerts.empty(); }, 10000));
    UnhookWinEvent(hook);
    WCHAR shown[512] = L"";
    GetDlgItemTextW(notices[0], IDC_NOTICE_TEXT, shown, 512);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], shown);
    EXPECT_EQ(alerts[0].rfind(L"You've got a mail from Alice Example", 0), 0u);
}

// Every button and box of the account dialog has a name; the browse
// buttons, which show a picture, by their text.
TEST_F(ScreenReader, TheAccountDialogsButtonsAndBoxesHaveNames)
{
    std::vector<std::string> unnamed;
    std::wstring program_browse, sound_browse, logo;
    HWND logo_control = nullptr;
    RunAccountDialog(
        [&](HWND dialog) {
            // The clickable logo is a picture static: its name is an annotation.
            logo_control = GetDlgItem(dialog, IDC_ACCOUNT_LOGO);
            auto named = window_names.find(logo_control);
            if (named != window_names.end())
                logo = named->second;
            for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                char kind[32] = "";
                GetClassNameA(child, kind, sizeof kind);
                if (lstrcmpiA(kind, "Button") != 0 || !(GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE))
                    continue;
                if (NameOf(child).empty())
                    unnamed.push_back(std::to_string(GetDlgCtrlID(child)));
            }
            program_browse = NameOf(GetDlgItem(dialog, IDC_ACCOUNT_BROWSE_PROGRAM));
            sound_browse = NameOf(GetDlgItem(dialog, IDC_ACCOUNT_BROWSE_SOUND));
            PostMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_CANCEL, 0);
        },
        10000);
    EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " unnamed, the first " << unnamed[0];
    EXPECT_EQ(program_browse, L"Browse for the email application");
    EXPECT_EQ(sound_browse, L"Browse for the sound");
    EXPECT_EQ(logo, L"Quorvel web site");
    EXPECT_EQ(window_names.count(logo_control), 0u) << "the logo's name outlived the dialog";
    EXPECT_EQ(foreign_annotations, 0);
}

}  // namespace
