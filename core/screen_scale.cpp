#include "core/screen_scale.h"

typedef UINT(WINAPI *DpiForWindowCall)(HWND);
typedef UINT(WINAPI *DpiForSystemCall)(void);
typedef int(WINAPI *MetricsForDpiCall)(int, UINT);
typedef HRESULT(WINAPI *DpiForMonitorCall)(HMONITOR, int, UINT *, UINT *);
typedef BOOL(WINAPI *ControlDpiBehaviourCall)(HWND, int, int);

enum {
    MONITOR_EFFECTIVE_DPI = 0,      // MDT_EFFECTIVE_DPI
    CONTROL_KEEPS_ITS_FONT = 0x0001  // DCDC_DISABLE_FONT_UPDATE
};

static FARPROC User32Call(const char *name)
{
    HMODULE user32 = GetModuleHandleA("user32.dll");
    return user32 ? GetProcAddress(user32, name) : 0;
}

static unsigned ScreenDpi(void)
{
    HDC screen = GetDC(0);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(0, screen);
    return dpi > 0 ? (unsigned)dpi : (unsigned)BASE_DPI;
}

unsigned SystemDpi(void)
{
    DpiForSystemCall call = (DpiForSystemCall)(void *)User32Call("GetDpiForSystem");
    UINT dpi = call ? call() : 0;
    return dpi ? dpi : ScreenDpi();
}

unsigned WindowDpi(HWND window)
{
    DpiForWindowCall call = (DpiForWindowCall)(void *)User32Call("GetDpiForWindow");
    UINT dpi = call && window ? call(window) : 0;
    return dpi ? dpi : SystemDpi();
}

unsigned PointDpi(POINT point)
{
    // shcore is part of every Windows since 8.1; loaded once and kept.
    static HMODULE shcore;
    static DpiForMonitorCall call;
    if (!shcore) {
        shcore = LoadLibraryA("shcore.dll");
        call = shcore ? (DpiForMonitorCall)(void *)GetProcAddress(shcore, "GetDpiForMonitor") : 0;
    }
    UINT x = 0, y = 0;
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    if (call && monitor && SUCCEEDED(call(monitor, MONITOR_EFFECTIVE_DPI, &x, &y)) && y)
        return y;
    return SystemDpi();
}

int MetricForDpi(int index, unsigned dpi)
{
    MetricsForDpiCall call = (MetricsForDpiCall)(void *)User32Call("GetSystemMetricsForDpi");
    if (call)
        return call(index, dpi);
    return MulDiv(GetSystemMetrics(index), (int)dpi, (int)SystemDpi());
}

int ScaledForDpi(int length, unsigned dpi)
{
    return MulDiv(length, (int)dpi, BASE_DPI);
}

void KeepOwnFontOnDpiChange(HWND control)
{
    ControlDpiBehaviourCall call =
        (ControlDpiBehaviourCall)(void *)User32Call("SetDialogControlDpiChangeBehavior");
    if (call && control)
        call(control, CONTROL_KEEPS_ITS_FONT, CONTROL_KEEPS_ITS_FONT);
}
