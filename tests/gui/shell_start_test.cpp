// What the program's window thread is for the shell: it starts programs and
// pages through the shell, which may hand the start to extensions that are
// COM objects, so the thread is a single-threaded COM apartment.
#include "gui/tray_fixture.h"

#include <objbase.h>

#include "tray/mail_launch.h"
#include "win/support/registry_support.h"

namespace {

void *real_execute;
void *real_initialize;
HRESULT apartment_answer;
APTTYPE apartment;
DWORD initialize_flags;
int initialize_calls;

BOOL WINAPI RecordApartment(SHELLEXECUTEINFOW *start)
{
    APTTYPEQUALIFIER qualifier;
    apartment_answer = CoGetApartmentType(&apartment, &qualifier);
    return ((BOOL(WINAPI *)(SHELLEXECUTEINFOW *))real_execute)(start);
}

HRESULT WINAPI RecordInitialize(void *reserved, DWORD flags)
{
    initialize_calls++;
    initialize_flags = flags;
    return ((HRESULT(WINAPI *)(void *, DWORD))real_initialize)(reserved, flags);
}

class ShellStart : public TrayProgram {};

TEST_F(ShellStart, TheMailProgramIsStartedFromASingleThreadedApartment)
{
    // The flags the start-up asks for (what they change Wine does not show).
    StopInThisProcess();
    initialize_calls = 0;
    real_initialize = ReplaceImport("CoInitializeEx", (void *)RecordInitialize);
    ASSERT_NE(real_initialize, nullptr) << "the program initialises no COM";
    StartInThisProcess(true);
    ReplaceImport("CoInitializeEx", real_initialize);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(initialize_calls, 1);
    EXPECT_EQ(initialize_flags, (DWORD)(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));

    // A message item whose program cannot be found: the shell is asked all the same.
    MessageSlot *slot = &message_table[0];
    slot->present = 1;
    slot->visible = 1;
    slot->account = 0;
    slot->menu_id = FIRST_MESSAGE_COMMAND;
    CopyText(settings->accounts[0].mail_program, PROGRAM_SIZE, "C:\\no such folder\\mail.exe");
    apartment_answer = E_FAIL;
    real_execute = ReplaceImport("ShellExecuteExW", (void *)RecordApartment);
    ASSERT_NE(real_execute, nullptr);
    LaunchMailProgram(FIRST_MESSAGE_COMMAND);
    ReplaceImport("ShellExecuteExW", real_execute);
    ASSERT_EQ(apartment_answer, S_OK) << "COM is not initialised where the shell is called";
    EXPECT_TRUE(apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA) << apartment;

    // The end gives the apartment back.
    StopInThisProcess();
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&apartment, &qualifier), CO_E_NOTINITIALIZED);
    StartInThisProcess(true);
}

}  // namespace
