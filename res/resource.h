// Resource names and ids of the program's module.
#pragma once

// Account colour marks, accounts 1 to 5.
#define IDB_RED "RED"
#define IDB_GREEN "GREEN"
#define IDB_BLUE "BLUE"
#define IDB_YELLOW "YELLOW"
#define IDB_WHITE "WHITE"

#define IDR_MANIFEST 1
