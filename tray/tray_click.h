// A click on the tray icon.
#pragma once

#include <windows.h>

void OnTrayClick(UINT button_message);
