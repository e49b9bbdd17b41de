// The single-instance mutex, under a name of the test's own so that no
// running copy of the program is disturbed.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include "app/single_instance.h"

namespace {

std::string TestMutexName(const char *what)
{
    char name[96];
    snprintf(name, sizeof name, "QuorvelTestMutex-%lu-%s", GetCurrentProcessId(), what);
    return name;
}

TEST(SingleInstance, FirstCopyRunsAndASecondDoesNot)
{
    std::string name = TestMutexName("plain");
    EXPECT_EQ(AnotherCopyRunning(name.c_str(), nullptr), 0);
    EXPECT_EQ(AnotherCopyRunning(name.c_str(), nullptr), 1);
}

// An older version holds its mutex under the older name, created owned.
TEST(SingleInstance, ACopyHoldingTheOlderNameMeansAlreadyRunning)
{
    std::string name = TestMutexName("new");
    std::string older_name = TestMutexName("older");
    HANDLE older = CreateMutexA(0, TRUE, older_name.c_str());
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(AnotherCopyRunning(name.c_str(), older_name.c_str()), 1);
    CloseHandle(older);
    // Once the older copy has ended this one runs, and holds its own name only.
    EXPECT_EQ(AnotherCopyRunning(name.c_str(), older_name.c_str()), 0);
    HANDLE left = OpenMutexA(SYNCHRONIZE, FALSE, older_name.c_str());
    EXPECT_EQ(left, nullptr) << "the older name must not be taken";
    if (left)
        CloseHandle(left);
    EXPECT_EQ(AnotherCopyRunning(name.c_str(), older_name.c_str()), 1);
}

// A copy started elevated creates the mutex with a security descriptor that
// lets a normal user's copy wait on it, but not open it as CreateMutex does.
TEST(SingleInstance, MutexOfAnElevatedCopyMeansAlreadyRunning)
{
    std::string name = TestMutexName("elevated");
    PSECURITY_DESCRIPTOR descriptor = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x00100000;;;WD)",
                                                                     SDDL_REVISION_1, &descriptor, 0));
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    HANDLE elevated = CreateMutexA(&attributes, TRUE, name.c_str());
    ASSERT_NE(elevated, nullptr);
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    // The platform answers as it does to a normal copy beside an elevated one.
    HANDLE opened = CreateMutexA(0, TRUE, name.c_str());
    DWORD answer = GetLastError();
    if (opened)
        CloseHandle(opened);
    ASSERT_EQ(opened, nullptr);
    ASSERT_EQ(answer, (DWORD)ERROR_ACCESS_DENIED);

    EXPECT_EQ(AnotherCopyRunning(name.c_str(), nullptr), 1);
    // The same for an older version's copy started elevated.
    std::string own_name = TestMutexName("beside-elevated");
    EXPECT_EQ(AnotherCopyRunning(own_name.c_str(), name.c_str()), 1);
    CloseHandle(elevated);
    LocalFree(descriptor);
}

}  // namespace
