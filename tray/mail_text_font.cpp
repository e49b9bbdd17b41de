#include "tray/mail_text_font.h"

#include "core/screen_scale.h"
#include "core/state.h"

// The dialogs' "MS Sans Serif" is a bitmap font, and Windows links fonts for
// other scripts only to TrueType faces: a Chinese or Greek subject would show
// as boxes. "Microsoft Sans Serif" is its TrueType twin with the same
// metrics, so the layouts stay as they are, and Windows links it.
static const char MAIL_TEXT_FACE[] = "Microsoft Sans Serif";
enum { MAIL_TEXT_POINTS = 8 };

// One font per scale a window of the program has been drawn at, made the
// first time it is asked for and kept to the end: a window that moves to a
// monitor of another scale gets its own, and the others keep theirs.
enum { FONT_SCALES = 8 };
static struct {
    unsigned dpi;
    HFONT font;
} scaled_fonts[FONT_SCALES];

static HFONT MakeMailTextFont(unsigned dpi)
{
    LOGFONTA face = {};
    face.lfHeight = -MulDiv(MAIL_TEXT_POINTS, (int)dpi, 72);
    face.lfWeight = FW_NORMAL;
    face.lfCharSet = DEFAULT_CHARSET;
    // Never the bitmap face that font linking passes over.
    face.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    face.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    face.lfQuality = DEFAULT_QUALITY;
    face.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    CopyText(face.lfFaceName, sizeof face.lfFaceName, MAIL_TEXT_FACE);
    return CreateFontIndirectA(&face);
}

HFONT MailTextFontAt(unsigned dpi)
{
    for (int f = 0; f < FONT_SCALES; f++) {
        if (scaled_fonts[f].font && scaled_fonts[f].dpi == dpi)
            return scaled_fonts[f].font;
        if (!scaled_fonts[f].font) {
            scaled_fonts[f].font = MakeMailTextFont(dpi);
            scaled_fonts[f].dpi = dpi;
            return scaled_fonts[f].font ? scaled_fonts[f].font : mail_text_font;
        }
    }
    // More scales than monitors there are: the system's font.
    return mail_text_font;
}

void CreateMailTextFont(void)
{
    if (mail_text_font)
        return;
    mail_text_font = MailTextFontAt(SystemDpi());
}

void DeleteMailTextFont(void)
{
    for (int f = 0; f < FONT_SCALES; f++) {
        if (scaled_fonts[f].font)
            DeleteObject(scaled_fonts[f].font);
        scaled_fonts[f].font = 0;
    }
    mail_text_font = 0;
}

void UseMailTextFontAt(HWND control, unsigned dpi)
{
    // Not made at start-up: the controls keep the dialog's font.
    if (!control || !mail_text_font)
        return;
    HFONT font = MailTextFontAt(dpi);
    KeepOwnFontOnDpiChange(control);
    SendMessageA(control, WM_SETFONT, (WPARAM)font, FALSE);
}

void UseMailTextFont(HWND control)
{
    if (control)
        UseMailTextFontAt(control, WindowDpi(control));
}
