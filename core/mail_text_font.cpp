#include "core/mail_text_font.h"

#include "core/state.h"

// The dialogs' "MS Sans Serif" is a bitmap font, and Windows links fonts for
// other scripts only to TrueType faces: a Chinese or Greek subject would show
// as boxes. "Microsoft Sans Serif" is its TrueType twin with the same
// metrics, so the layouts stay as they are, and Windows links it.
static const char MAIL_TEXT_FACE[] = "Microsoft Sans Serif";
enum { MAIL_TEXT_POINTS = 8 };

void CreateMailTextFont(void)
{
    if (mail_text_font)
        return;
    HDC screen = GetDC(0);
    int height = -MulDiv(MAIL_TEXT_POINTS, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(0, screen);
    LOGFONTA face = {};
    face.lfHeight = height;
    face.lfWeight = FW_NORMAL;
    face.lfCharSet = DEFAULT_CHARSET;
    // Never the bitmap face that font linking passes over.
    face.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    face.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    face.lfQuality = DEFAULT_QUALITY;
    face.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    CopyText(face.lfFaceName, sizeof face.lfFaceName, MAIL_TEXT_FACE);
    mail_text_font = CreateFontIndirectA(&face);
}

void DeleteMailTextFont(void)
{
    if (mail_text_font)
        DeleteObject(mail_text_font);
    mail_text_font = 0;
}

void UseMailTextFont(HWND control)
{
    if (control && mail_text_font)
        SendMessageA(control, WM_SETFONT, (WPARAM)mail_text_font, FALSE);
}
