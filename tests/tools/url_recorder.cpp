// Stands in for the web browser in the tests: appends what the shell asked
// it to open to the file named by QUORVEL_URL_LOG, one line each: the
// address, the show state it was started with (-1 for none), the number of
// further arguments and the folder it was started in, TAB apart.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    const char *log = getenv("QUORVEL_URL_LOG");
    if (!log || argc < 2)
        return 2;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof folder, folder);
    FILE *file = fopen(log, "ab");
    if (!file)
        return 1;
    fprintf(file, "%s\t%d\t%d\t%s\n", argv[1], show, argc - 2, folder);
    fclose(file);
    return 0;
}
