// The program's manifest is honoured: the common controls it loads are
// version 6, the one with LoadIconMetric.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

namespace {

TEST(CommonControls, TheManifestBringsVersion6AndItsLoadIconMetric)
{
    HMODULE controls = LoadLibraryA("comctl32.dll");
    ASSERT_NE(controls, nullptr);
    // Version 6 lives in the side-by-side store on Windows and in Wine;
    // Wine's DllGetVersion says 5.81 for either, so the file tells.
    char path[MAX_PATH] = "";
    GetModuleFileNameA(controls, path, sizeof path);
    CharLowerA(path);
    EXPECT_NE(strstr(path, "\\winsxs\\"), nullptr) << path;
    EXPECT_NE(strstr(path, "microsoft.windows.common-controls"), nullptr) << path;
    EXPECT_NE(GetProcAddress(controls, "LoadIconMetric"), nullptr);
    FreeLibrary(controls);
}

}  // namespace
