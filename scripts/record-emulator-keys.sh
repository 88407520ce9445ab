#!/usr/bin/env bash
# Records what real terminal emulators send for each key of the special-key
# table, with each modifier, and writes tests/emulator_keys.h from it.
# Not part of the gate: the emulators are large. Needs (Debian): xvfb
# xdotool x11-utils dbus-x11 and the emulators: xterm rxvt-unicode
# stterm alacritty konsole gnome-terminal mlterm kitty.
#
#   scripts/record-emulator-keys.sh [emulator...]   # default: all of them
#
# EMULATOR_KEYS_OUT names another file to write.
#
# Each emulator runs under Xvfb with its default settings and a small
# recorder inside it that puts the terminal raw and writes every burst of
# bytes in hex. xdotool types each key through XTEST, as a keyboard would.
# A key that sends nothing within the wait is one the emulator keeps for
# itself (scrollback, paste, its own shortcuts, its menu).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${EMULATOR_KEYS_OUT:-$root/tests/emulator_keys.h}
work=$(mktemp -d)
display=:87
export LC_ALL=C.UTF-8 LANG=C.UTF-8

emulators=("$@")
if [ ${#emulators[@]} -eq 0 ]; then
    emulators=(xterm rxvt-unicode stterm alacritty konsole gnome-terminal mlterm kitty)
fi

# The recorder: the terminal raw, each burst of bytes (no gap over 40 ms)
# one hex line; its first line the terminal's erase character.
cat >"$work/recorder.cpp" <<'CPP'
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cstdio>
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    termios mode{};
    if (tcgetattr(0, &mode) != 0) return 1;
    FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    std::fprintf(out, "erase %02x\n", mode.c_cc[VERASE]);
    cfmakeraw(&mode);
    tcsetattr(0, TCSANOW, &mode);
    std::fprintf(out, "ready\n");
    std::fflush(out);
    unsigned char byte;
    bool open_line = false;
    for (;;) {
        pollfd entry{0, POLLIN, 0};
        const int ready = poll(&entry, 1, open_line ? 40 : -1);
        if (ready == 0) {
            std::fputc('\n', out);
            std::fflush(out);
            open_line = false;
            continue;
        }
        if (ready < 0 || read(0, &byte, 1) != 1) return 0;
        std::fprintf(out, "%02x", byte);
        open_line = true;
    }
}
CPP
c++ -O1 -o "$work/recorder" "$work/recorder.cpp"

# The keys: xdotool's name, then the virtual-key code of the table's row.
keys=(
    "BackSpace 0x08" "Tab 0x09" "Return 0x0D" "Escape 0x1B" "space 0x20"
    "0 0x30" "1 0x31" "2 0x32" "3 0x33" "4 0x34" "5 0x35" "6 0x36" "7 0x37" "8 0x38" "9 0x39"
)
for letter in a b c d e f g h i j k l m n o p q r s t u v w x y z; do
    upper=$(printf '%s' "$letter" | tr a-z A-Z)
    keys+=("$letter $(printf '0x%02X' "'$upper")")
done
keys+=(
    "Prior 0x21" "Next 0x22" "End 0x23" "Home 0x24" "Left 0x25" "Up 0x26" "Right 0x27" "Down 0x28"
    "Insert 0x2D" "Delete 0x2E"
    "KP_0 0x60" "KP_1 0x61" "KP_2 0x62" "KP_3 0x63" "KP_4 0x64" "KP_5 0x65" "KP_6 0x66" "KP_7 0x67"
    "KP_8 0x68" "KP_9 0x69" "KP_Multiply 0x6A" "KP_Add 0x6B" "KP_Subtract 0x6D" "KP_Decimal 0x6E"
    "KP_Divide 0x6F"
    "F1 0x70" "F2 0x71" "F3 0x72" "F4 0x73" "F5 0x74" "F6 0x75" "F7 0x76" "F8 0x77" "F9 0x78"
    "F10 0x79" "F11 0x7A" "F12 0x7B"
    "backslash 0xDC" "slash 0xBF" "minus 0xBD" "equal 0xBB" "bracketleft 0xDB" "bracketright 0xDD"
    "semicolon 0xBA" "apostrophe 0xDE" "comma 0xBC" "period 0xBE" "grave 0xC0"
)
modifiers=("none" "shift" "ctrl" "alt")
# Beyond the table's columns: keys the tests name.
extra=("ctrl+alt+Tab 0x09 ctrl|alt" "Menu 0x5D none" "eacute 0x00 none")

version_of() {
    dpkg-query -W -f '${Version}' "$1" 2>/dev/null || echo unknown
}

command_of() {
    local rec="$work/recorder $1"
    case $2 in
        xterm) echo "xterm -e $rec" ;;
        rxvt-unicode) echo "urxvt -e $rec" ;;
        stterm) echo "stterm -e $rec" ;;
        alacritty) echo "alacritty -e $rec" ;;
        konsole) echo "konsole --nofork -e $rec" ;;
        gnome-terminal) echo "gnome-terminal --wait -- $rec" ;;
        mlterm) echo "mlterm -e $rec" ;;
        kitty) echo "kitty $rec" ;;
    esac
}

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# Num Lock on, so that the keypad's digits are digits.
xdotool key Num_Lock

count_lines() { wc -l <"$1"; }

# Sends one key and prints the bytes it brought, or "kept".
send() {
    local file=$1 combo=$2 before after waited=0
    before=$(count_lines "$file")
    # xdotool's own delay: a key the keymap lacks (é) is mapped for the
    # press and unmapped after it, and the emulator must see it mapped.
    xdotool key "$combo"
    while :; do
        sleep 0.05
        waited=$((waited + 1))
        after=$(count_lines "$file")
        [ "$after" -gt "$before" ] && { sleep 0.1; break; }
        [ $waited -ge 12 ] && break
    done
    after=$(count_lines "$file")
    if [ "$after" -gt "$before" ]; then
        sed -n "$((before + 1)),${after}p" "$file" | tr -d '\n'
        echo
    else
        echo kept
        # Whatever it opened (a menu, a search) is closed; an ESC that
        # reaches the terminal instead is dropped.
        xdotool key --delay 0 Escape
        sleep 0.3
    fi
}

rows=$work/rows
: >"$rows"
versions=()
for emulator in "${emulators[@]}"; do
    package=$emulator
    case $emulator in
        stterm) name=st ;;
        *) name=$emulator ;;
    esac
    file=$work/$emulator.log
    rm -f "$file"
    cmd=$(command_of "$file" "$emulator")
    echo "recording $emulator: $cmd" >&2
    # Each in a session of its own, ended whole: the session bus and the
    # helpers it starts go with it.
    if [ "$emulator" = gnome-terminal ] || [ "$emulator" = konsole ]; then
        setsid dbus-run-session -- $cmd >"$work/$emulator.out" 2>&1 &
    else
        setsid $cmd >"$work/$emulator.out" 2>&1 &
    fi
    pid=$!
    for _ in $(seq 200); do grep -q ready "$file" 2>/dev/null && break; sleep 0.1; done
    if ! grep -q ready "$file" 2>/dev/null; then
        echo "$emulator did not start: $(tail -3 "$work/$emulator.out")" >&2
        kill -- "-$pid" 2>/dev/null || true
        continue
    fi
    erase=$(sed -n 's/^erase //p' "$file")
    window=$(xdotool search --onlyvisible --name '.' | tail -1)
    xdotool windowfocus --sync "$window" || true
    xdotool mousemove --window "$window" 100 100 || true
    sleep 0.5
    versions+=("$name $(version_of "$package") (erase $erase)")
    for entry in "${keys[@]}"; do
        set -- $entry
        for modifier in "${modifiers[@]}"; do
            combo=$1
            [ "$modifier" != none ] && combo="$modifier+$1"
            printf '%s %s %s %s %s\n' "$name" "$2" "$modifier" "$combo" "$(send "$file" "$combo")" >>"$rows"
        done
    done
    for entry in "${extra[@]}"; do
        set -- $entry
        printf '%s %s %s %s %s\n' "$name" "$2" "$3" "$1" "$(send "$file" "$1")" >>"$rows"
    done
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 0.5
done

{
    cat <<'HEAD'
// What real terminal emulators send for each key of the special-key table,
// with each modifier, under Xvfb with their default settings, typed through
// XTEST with Num Lock on. Made by scripts/record-emulator-keys.sh; do not edit.
// A key marked "kept" sent nothing: the emulator took it for itself
// (scrollback, paste, font size, full screen, its menus, tabs and search)
// or has nothing to send for it.
#pragma once

#include <cstdint>

namespace prova::testing {

struct EmulatorKey {
    const char* emulator;
    std::uint16_t virtual_key;  // the table's row; 0: a key outside the table
    const char* modifiers;      // "none", "shift", "ctrl", "alt" or "ctrl|alt"
    const char* typed;          // as xdotool names it
    const char* bytes;          // in hex; "kept": nothing reached the terminal
};

struct EmulatorVersion {
    const char* emulator;
    const char* version;  // the Debian package's
    int erase;            // the terminal's erase character in it
};

HEAD
    echo "// clang-format off"
    echo "inline constexpr EmulatorVersion k_emulator_versions[] = {"
    for v in "${versions[@]}"; do
        set -- $v
        echo "    {\"$1\", \"$2\", 0x${4%)}},"
    done
    echo "};"
    echo
    echo "inline constexpr EmulatorKey k_emulator_keys[] = {"
    while read -r emulator vk modifier typed bytes; do
        echo "    {\"$emulator\", $vk, \"$modifier\", \"$typed\", \"$bytes\"},"
    done <"$rows"
    echo "};"
    echo "// clang-format on"
    echo
    echo "}  // namespace prova::testing"
} >"$out"
echo "wrote $out: $(wc -l <"$rows") rows" >&2
