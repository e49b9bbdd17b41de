#!/usr/bin/env bash
# Sourced by everything that runs the Windows build: the tests, the demo, the
# benchmark and the tests' emulator. One Wine set-up, written once:
#
#   wine_use_prefix DIR     a prefix of its own, quiet, with no Mono/Gecko prompts
#   wine_boot               a wineserver that stays up, and the prefix booted with
#                           Wine's MS Sans Serif and Marlett, and the CJK font
#                           linked to the menu and dialog fonts
#   wine_display DIR        an Xvfb display of its own (DIR/display, DIR/xvfb.pid)
#   wine_desktop NAME       one Wine desktop with a task bar, waited for
#   wine_stop               ends the prefix's processes and the display
#   wine_print_env DIR      the variables of wine_use_prefix, as NAME=VALUE lines
#
# The functions return non-zero, with a message, when a step does not finish.
# Run as a command, the file runs one of them: scripts/wine-env.sh wine_boot.

# The 64-bit loader; it is not on PATH.
QUORVEL_WINE=/usr/lib/wine/wine64
QUORVEL_SCREEN=1024x768
quorvel_xvfb_pid=

wine_use_prefix() {
    export WINEPREFIX=$1
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
    mkdir -p "$WINEPREFIX"
}

wine_print_env() {
    wine_use_prefix "$1"
    local name
    for name in WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH QUORVEL_WINE; do
        printf '%s=%s\n' "$name" "${!name}"
    done
}

# Wine's service processes inherit the output of whoever starts them: boot
# detached, or the first process whose output is read (a test, gtest's
# discovery) waits for them until its time-out. A persistent server spares
# every later process about two seconds of start-up.
wine_boot() {
    if ! wineserver -p; then
        echo "wine-env.sh: a wineserver for $WINEPREFIX already runs; end it with wineserver -k" >&2
        return 1
    fi
    "$QUORVEL_WINE" wineboot -i </dev/null >/dev/null 2>&1 || return
    "$QUORVEL_WINE" regedit /S "$(dirname "${BASH_SOURCE[0]}")/cjk-fonts.reg" </dev/null >/dev/null 2>&1
    # A crashing process would start winedbg, which can wait forever and
    # hold its test until the time-out; without a debugger the process ends
    # at once, after the one line that names the fault.
    "$QUORVEL_WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /d false /f </dev/null >/dev/null 2>&1
    wine_fonts
}

# The dialogs ask for "MS Sans Serif" 8. A new prefix has no such font, and
# Wine takes a wider host font in its place, which hides labels that Windows
# cuts. Wine's own sserife.fon, coure.fon and smalle.fon (fonts-wine) have the
# metrics of Windows' 96-dpi bitmap fonts, sseriff.fon those of its larger
# scales' set, which Wine takes from 120 dpi on; marlett.ttf draws the caption
# buttons' symbols, which are letters without it; tahoma.ttf stands in for the
# mail text's face (below), and is not always found where Wine keeps it. Each
# process started later finds them in the prefix.
QUORVEL_PREFIX_FONTS=(/usr/share/wine/fonts/sserife.fon /usr/share/wine/fonts/sseriff.fon
                      /usr/share/wine/fonts/coure.fon
                      /usr/share/wine/fonts/smalle.fon /usr/share/wine/fonts/marlett.ttf
                      /usr/share/wine/fonts/tahoma.ttf)
wine_fonts() {
    local font
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    for font in "${QUORVEL_PREFIX_FONTS[@]}"; do
        if [ ! -f "$font" ]; then
            echo "wine-env.sh: $font is missing (package fonts-wine)" >&2
            return 1
        fi
        cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
    done
    # Mail text is drawn in "Microsoft Sans Serif", the TrueType twin of MS
    # Sans Serif that every Windows has. Wine has no such face and would take
    # the first TrueType font it finds (the wide CJK one); its ms_sans_serif.ttf
    # holds bitmaps only. Wine's Tahoma, outlines and nearly the same metrics,
    # stands in through FontSubstitutes, as on Windows.
    "$QUORVEL_WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v "Microsoft Sans Serif" /d "Tahoma" /f </dev/null >/dev/null 2>&1
    # Wine rewrites its font keys when a process starts under another locale
    # (the code page tests do); its own replacement list stays as it is.
    "$QUORVEL_WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' \
        /v "Microsoft Sans Serif" /d "Tahoma" /f </dev/null >/dev/null 2>&1
}

wine_display() {
    local dir=$1
    rm -f "$dir/display"
    Xvfb -displayfd 3 -screen 0 "${QUORVEL_SCREEN}x24" -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
    quorvel_xvfb_pid=$!
    echo "$quorvel_xvfb_pid" > "$dir/xvfb.pid"
    local _
    for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
    if [ ! -s "$dir/display" ]; then
        echo "wine-env.sh: Xvfb did not start within 10 s" >&2
        return 1
    fi
    export DISPLAY=":$(cat "$dir/display")"
}

# Without a desktop, under Xvfb with no window manager, every closed
# captioned window costs about two seconds, and a tray icon needs the
# desktop's task bar to live in.
wine_desktop() {
    local name=$1
    "$QUORVEL_WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d "$name" /f >/dev/null 2>&1
    "$QUORVEL_WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v "$name" /d "$QUORVEL_SCREEN" /f \
        >/dev/null 2>&1
    "$QUORVEL_WINE" explorer "/desktop=$name,$QUORVEL_SCREEN" </dev/null >/dev/null 2>&1 &
    local _
    for _ in $(seq 150); do
        timeout 5 xwininfo -root -tree 2>/dev/null | grep -qF "\"$name - Wine desktop\"" && return 0
        sleep 0.1
    done
    echo "wine-env.sh: the Wine desktop \"$name\" did not open within 15 s" >&2
    return 1
}

wine_stop() {
    wineserver -k 2>/dev/null || true
    if [ -n "$quorvel_xvfb_pid" ]; then
        kill "$quorvel_xvfb_pid" 2>/dev/null || true
        quorvel_xvfb_pid=
    fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    "$@"
fi
