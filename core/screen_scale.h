// The scale of the screen a window or point is on. The per-monitor calls
// are looked up at run time: without them (before Windows 10 1607, or 8.1
// for a monitor's own scale) everything is at the system's scale.
#pragma once

#include <windows.h>

enum { BASE_DPI = 96 };

// The system's DPI: the primary monitor's when the user signed in.
unsigned SystemDpi(void);
// The DPI the window is drawn at.
unsigned WindowDpi(HWND window);
// The DPI of the monitor that holds the point.
unsigned PointDpi(POINT point);
// A system metric (SM_CXSMICON...) at a DPI.
int MetricForDpi(int index, unsigned dpi);
// A length given at 96 DPI, at a DPI.
int ScaledForDpi(int length, unsigned dpi);
// Lets the dialog manager leave a control's own font alone when the
// dialog's DPI changes (Windows 10 1703 and later); its window sets the
// font for the new DPI itself.
void KeepOwnFontOnDpiChange(HWND control);
