#!/usr/bin/env bash
# Checks the Windows build without Windows:
#   1. builds the 32-bit Thrumlet.exe and thrumlet-doctor.exe and checks that they are a GUI and a
#      console program importing only system DLLs, and that Thrumlet.exe's resources (dialog
#      templates, string, icon group, version, manifest) are exactly what the program must carry;
#   2. builds the core's tests and the front-end for 32-bit Windows, as shipped, and runs them
#      under Wine 10 in a clean Debian 13 root (tools/wine-root.sh), each in a session of its own;
#   3. opens the main dialog there and takes a screenshot of it
#      (build/windows-i686-tests/windows-main-dialog.png; with --update-docs also docs/).
# Needs the packages of tools/install-deps.sh's windows list, and root for the clean root.
#   tools/windows-check.sh [--update-docs]   all three, building what they need first
#   tools/windows-check.sh exe               only 1., on the windows-i686 build as it is
#   tools/windows-check.sh wine [JUNIT]      only 2. and 3., on the windows-i686-tests build as it
#                                            is; the tests' results also go to the JUnit file
# The test command runs the two parts as separate steps after building both presets.
set -euo pipefail
cd "$(dirname "$0")/.."

part=all
update_docs=0
junit=()
case "${1:-}" in
--update-docs) update_docs=1 ;;
exe) part=exe ;;
wine)
    part=wine
    [ -z "${2:-}" ] || junit=(--output-junit "$(realpath -m "$2")")
    ;;
esac

fail() {
    echo "windows-check: $*" >&2
    exit 1
}

# PROGRAM SUBSYSTEM_NUMBER SUBSYSTEM_NAME: a 32-bit PE program of that subsystem that imports only
# DLLs Windows ships, XInput from xinput9_1_0.dll, which every Windows since Vista has.
check_program() {
    local name=$1 headers imports foreign
    echo "== $name: format and imports"
    headers=$(i686-w64-mingw32-objdump -p "build/windows-i686/src/app/win32/$name")
    grep -q 'file format pei-i386' <<<"$headers" || fail "$name is not a 32-bit PE program"
    grep -qE "^Subsystem[[:space:]]+0000000$2" <<<"$headers" || fail "$name is not a $3 program"
    imports=$(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
    echo "$imports" | sed 's/^/  /'
    foreign=$(grep -vE "$system_dlls" <<<"$imports" || true)
    [ -z "$foreign" ] || fail "$name imports DLLs that Windows does not ship: $foreign"
    if grep -q '^xinput' <<<"$imports"; then
        grep -qx 'xinput9_1_0.dll' <<<"$imports" ||
            fail "$name has XInput from another DLL than xinput9_1_0"
    fi
}
system_dlls='^(kernel32|user32|gdi32|comctl32|ole32|oleaut32|advapi32|shell32|avrt|xinput9_1_0|msvcrt)\.dll$'

check_exe() {
if [ "$part" = all ]; then
    echo "== windows-i686 build"
    cmake --preset windows-i686 >/dev/null
    cmake --build --preset windows-i686 --target Thrumlet thrumlet-doctor
fi
exe=build/windows-i686/src/app/win32/Thrumlet.exe
for program in Thrumlet thrumlet-doctor; do
    [ -f "build/windows-i686/src/app/win32/$program.exe" ] || fail "$program.exe is not built"
done
check_program Thrumlet.exe 2 GUI
check_program thrumlet-doctor.exe 3 console

echo "== Thrumlet.exe: resources"
rc=$(i686-w64-mingw32-windres -i "$exe" -O rc)

# One resource of the decompiled script: from its first line (a regular expression) to END.
resource() {
    awk -v first="$1" '$0 ~ first { on = 1 } on { print } on && /^END$/ { exit }' <<<"$rc"
}

expect() { # what, expected text, actual text
    if [ "$2" != "$3" ]; then
        diff <(echo "$2") <(echo "$3") >&2 || true
        fail "$1 differs from what Thrumlet.exe must carry"
    fi
    echo "  $1: as expected"
}

# Styles: About 0x80c800c8 = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
# DS_FIXEDSYS; main 0x90ce0048 = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
# WS_MINIMIZEBOX | DS_SETFONT | DS_FIXEDSYS, extended WS_EX_APPWINDOW. Controls are children
# (0x40000000); 0x10000000 visible, 0x00010000 tab stop, 0x00020000 starts a group; static 3 an
# icon, 0x80 no prefix; button 1 the default push button. Class 130 is Static.
expect "About box (100)" '100 DIALOGEX 0, 0, 207, 62
STYLE 0x80c800c8
CAPTION "About Thrumlet"
FONT 8, "MS Shell Dlg"
BEGIN
  ICON 128, -1, 14, 14, 20, 20, 0x50000003
  CONTROL "Thrumlet, Version 1.1.0.0", -1, 130, 0x50020080, 42, 14, 114, 8
  LTEXT "Copyright (C) 2016 The Thrumlet developers", -1, 42, 26, 158, 8, 0x50020000
  DEFPUSHBUTTON "OK", 1, 150, 41, 50, 14, 0x50030001
END' "$(resource '^100 DIALOGEX')"

expect "main dialog (102)" '102 DIALOGEX 0, 0, 207, 70
STYLE 0x90ce0048
EXSTYLE 0x40000
CAPTION "Thrumlet v1.1.0.0"
FONT 8, "MS Shell Dlg"
BEGIN
  PUSHBUTTON "Start", 1000, 7, 7, 193, 38, 0x50010000
  DEFPUSHBUTTON "Exit", 1, 150, 49, 50, 14, 0x50010001
  PUSHBUTTON "Cancel", 2, 7, 49, 50, 14, 0x40010000
END' "$(resource '^102 DIALOGEX')"

expect "string table" 'STRINGTABLE
BEGIN
  101, "&About Thrumlet..."
END' "$(resource '^STRINGTABLE')"

# 13 images: the 256-pixel one and 48, 32, 24, 16 pixels at 32, 8 and 4 bits a pixel.
icons=$(resource '^128 14 ' | sed -nE 's/^ *"\\([0-7]+)\\([0-7]+)\\([0-7]+)\\000", 1, ([0-9]+),.*/\1 \2 \3 \4/p' |
    while read -r width height colours bits; do
        echo "$((8#$width)) $((8#$height)) $((8#$colours)) $bits"
    done | sort)
expect "icon group (128)" "$(sort <<<'0 0 0 32
16 16 0 8
16 16 0 32
16 16 16 4
24 24 0 8
24 24 0 32
24 24 16 4
32 32 0 8
32 32 0 32
32 32 16 4
48 48 0 8
48 48 0 32
48 48 16 4')" "$icons"

expect "version (1)" '1 VERSIONINFO
 FILEVERSION 1, 1, 0, 0
 PRODUCTVERSION 1, 1, 0, 0
 FILEFLAGSMASK 0x3f
 FILEOS 0x40004
 FILETYPE 0x1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", "Thrumlet"
      VALUE "FileVersion", "1.1.0.0"
      VALUE "InternalName", "Thrumlet.exe"
      VALUE "LegalCopyright", "Copyright (C) 2016 The Thrumlet developers"
      VALUE "OriginalFilename", "Thrumlet.exe"
      VALUE "ProductName", "Thrumlet"
      VALUE "ProductVersion", "1.1.0.0"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END' "$(resource '^1 VERSIONINFO')"

# The manifest's text, joined from the quoted pieces, one element a line.
manifest=$(resource '^1 24 ' | sed -nE 's/^  "(.*)"$/\1/p' | tr -d '\n' |
    sed -e 's/""/"/g' -e 's/\\n/\n/g' | sed -e 's/^ *//' -e '/^$/d')
expect "manifest (1)" '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
<dependency>
<dependentAssembly>
<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="x86" publicKeyToken="6595b64144ccf1df" language="*"/>
</dependentAssembly>
</dependency>
<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
<security>
<requestedPrivileges>
<requestedExecutionLevel level="asInvoker" uiAccess="false"/>
</requestedPrivileges>
</security>
</trustInfo>
<application xmlns="urn:schemas-microsoft-com:asm.v3">
<windowsSettings>
<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>
</windowsSettings>
</application>
</assembly>' "$manifest"
}

check_under_wine() {
if [ "$part" = all ]; then
    echo "== windows-i686-tests build"
    cmake --preset windows-i686-tests >/dev/null
    cmake --build --preset windows-i686-tests --target test_windows test_windows_wasapi Thrumlet \
        scripted_xinput
fi
build=$PWD/build/windows-i686-tests
[ -f "$build/tests/windows/test_windows.exe" ] || fail "the windows-i686-tests build is not there"

# Every test runs in a session of its own in the clean root (tools/wine-root.sh), side by side.
echo "== Wine"
version=$(tools/wine-root.sh --version) || fail "Wine does not start in the clean root"
echo "  $version"
[ -z "${THRUMLET_STEP_NOTE:-}" ] || echo "Wine: $version" >>"$THRUMLET_STEP_NOTE"

echo "== windows-i686-tests tests"
tests_status=0
ctest --preset windows-i686-tests "${junit[@]}" || tests_status=$?

echo "== main dialog under Wine"
shot=$build/windows-main-dialog.png
rm -f "$build/windows-main-dialog.xwd" "$build/windows-main-dialog.size"
# In a session of its own: the program on a Wine desktop of the dialog's size, the screen
# written once the dialog is up and painted.
tools/wine-root.sh --display --command bash -c '
    wine explorer /desktop=Thrumlet,480x240 "$1/src/app/win32/Thrumlet.exe" >/dev/null 2>&1 &
    for _ in $(seq 150); do
        geometry=$(xwininfo -root -tree | grep "\"Thrumlet v1.1.0.0\"") && break
        sleep 0.2
    done
    [ -n "$geometry" ] || exit 1
    sleep 1
    sed -nE "s/.* ([0-9]+x[0-9]+)\+[0-9]+\+[0-9]+ .*/\1/p" <<<"$geometry" | head -n 1 >"$1/windows-main-dialog.size"
    xwd -root -silent >"$1/windows-main-dialog.xwd"' dialog "$build" ||
    fail "the main dialog did not open under Wine"
size=$(cat "$build/windows-main-dialog.size")
convert "xwd:$build/windows-main-dialog.xwd" -crop "$size+0+0" +repage "$shot"
rm -f "$build/windows-main-dialog.xwd" "$build/windows-main-dialog.size"
echo "  $shot ($size)"
if [ "$update_docs" -eq 1 ]; then
    mkdir -p docs
    cp "$shot" docs/windows-main-dialog.png
fi
[ "$tests_status" -eq 0 ] || fail "some tests failed under Wine"
}

[ "$part" = wine ] || check_exe
[ "$part" = exe ] || check_under_wine
