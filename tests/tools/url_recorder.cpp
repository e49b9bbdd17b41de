// Stands in for the web browser in the tests: appends the address it was
// asked to open to the file named by QUORVEL_URL_LOG, one line each.
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    const char *log = getenv("QUORVEL_URL_LOG");
    if (!log || argc < 2)
        return 2;
    FILE *file = fopen(log, "ab");
    if (!file)
        return 1;
    fprintf(file, "%s\n", argv[1]);
    fclose(file);
    return 0;
}
