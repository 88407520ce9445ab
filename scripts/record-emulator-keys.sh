#!/usr/bin/env bash
# Records what real terminal emulators send for each key of the special-key
# table, with each modifier, and writes tests/emulator_keys.h from it.
# Not part of the gate: the emulators are large. Needs (Debian): xvfb
# xdotool x11-utils dbus-x11 python3, linux-source (for the console's
# keymap) and the emulators of the configurations recorded (the package is
# the configuration's second field below).
#
#   scripts/record-emulator-keys.sh [configuration...]   # default: all of them
#
# Configurations named record again; the others keep the rows the file has.
# EMULATOR_KEYS_OUT names another file to write; RECORD_JOBS how many record
# side by side (4), each under an Xvfb of its own from RECORD_DISPLAY (:37).
#
# Each X emulator runs under Xvfb with the settings its line names and a
# small recorder inside it that puts the terminal raw, writes the modes its
# line asks the terminal for (the application keypad, extended keys), and
# writes every burst of bytes in hex. xdotool types each key through XTEST,
# as a keyboard would, with Num Lock on. A key that sends nothing within the
# wait is one the emulator keeps for itself (scrollback, paste, its own
# shortcuts, its menu). The Linux console cannot run here: its bytes are
# made from the kernel's default keymap (drivers/tty/vt/defkeymap.map) by
# the rules of the kernel's keyboard driver (keyboard.c), alone, with the
# application keypad and cursor keys, and fed to tmux.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${EMULATOR_KEYS_OUT:-$root/tests/emulator_keys.h}
jobs=${RECORD_JOBS:-4}
first_display=${RECORD_DISPLAY:-:37}
first_display=${first_display#:}
work=$(mktemp -d)
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export work

# Each configuration: name|Debian package|settings|how it runs. REC stands
# for the recorder's command; INIT for what the recorder writes to the
# terminal first. "console" and "console-tmux" are the Linux console's.
cat >"$work/tmux-extended.conf" <<'CONF'
set -s extended-keys on
set -as terminal-features 'xterm*:extkeys'
CONF
configurations=(
  "xterm|xterm|default settings|xterm -e REC"
  "xterm-modifyOtherKeys2|xterm|XTerm*modifyOtherKeys: 2|xterm -xrm '*modifyOtherKeys: 2' -e REC"
  "xterm-formatOtherKeys1|xterm|XTerm*modifyOtherKeys: 2, XTerm*formatOtherKeys: 1|xterm -xrm '*modifyOtherKeys: 2' -xrm '*formatOtherKeys: 1' -e REC"
  "xterm-metaSendsEscape|xterm|XTerm*metaSendsEscape: true|xterm -xrm '*metaSendsEscape: true' -e REC"
  "xterm-eightBitInput-off|xterm|XTerm*eightBitInput: false|xterm -xrm '*eightBitInput: false' -e REC"
  "xterm-backarrowKey-off|xterm|XTerm*backarrowKey: false|xterm -xrm '*backarrowKey: false' -e REC"
  "xterm-application-modes|xterm|the application keypad and cursor keys (ESC =, CSI ? 1 h)|INIT=\\033=\\033[?1h xterm -e REC"
  "tmux|tmux|tmux in xterm, default settings|xterm -e tmux -f /dev/null -L prova-record new-session REC"
  "tmux-extended-keys|tmux|tmux in xterm, extended-keys on, asked for (CSI > 4 ; 1 m)|INIT=\\033[>4;1m xterm -e tmux -f $work/tmux-extended.conf -L prova-record-x new-session REC"
  "screen|screen|screen in xterm, default settings|xterm -e screen -c /dev/null -S prova-record REC"
  "rxvt-unicode|rxvt-unicode|default settings|urxvt -e REC"
  "st|stterm|default settings|stterm -e REC"
  "alacritty|alacritty|default settings|alacritty -e REC"
  "konsole|konsole|default settings|dbus konsole --nofork -e REC"
  "gnome-terminal|gnome-terminal|default settings|dbus gnome-terminal --wait -- REC"
  "mlterm|mlterm|default settings|mlterm -e REC"
  "kitty|kitty|default settings|kitty REC"
  "xfce4-terminal|xfce4-terminal|default settings|dbus xfce4-terminal --disable-server -x REC"
  "mate-terminal|mate-terminal|default settings|dbus mate-terminal --disable-factory -x REC"
  "tilda|tilda|default settings|dbus tilda -c 'REC'"
  "lxterminal|lxterminal|default settings|lxterminal --no-remote -e 'REC'"
  "qterminal|qterminal|default settings|qterminal -e 'REC'"
  "terminator|terminator|default settings|dbus terminator -u -x REC"
  "tilix|tilix|default settings|dbus tilix -e 'REC'"
  "sakura|sakura|default settings|sakura -x 'REC'"
  "termit|termit|default settings|termit -e 'REC'"
  "cool-retro-term|cool-retro-term|default settings|cool-retro-term -e REC"
  "kgx|gnome-console|default settings|dbus kgx -e 'REC'"
  "deepin-terminal|deepin-terminal|default settings|dbus deepin-terminal -e REC"
  "terminology|terminology|default settings|terminology -e 'REC'"
  "Eterm|eterm|default settings|Eterm -e REC"
  "zutty|zutty|default settings|zutty -e REC"
  "pterm|pterm|default settings|pterm -e REC"
  "linux|linux-source|the kernel's default keymap, Num Lock on|console"
  "linux-application-modes|linux-source|the kernel's default keymap, Num Lock on, the application keypad and cursor keys|console app"
  "linux-tmux|linux-source|the kernel's default keymap, Num Lock on, in tmux (TERM=linux)|console-tmux"
)

wanted=("$@")
selected=()
for c in "${configurations[@]}"; do
  name=${c%%|*}
  if [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qxF "$name"; then
    selected+=("$c")
  fi
done

# The recorder: the terminal raw, the modes of its second argument asked
# for, each burst of bytes (no gap over 40 ms) one hex line; its first line
# the terminal's erase character.
cat >"$work/recorder.cpp" <<'CPP'
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    termios mode{};
    if (tcgetattr(0, &mode) != 0) return 1;
    FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    std::fprintf(out, "erase %02x\n", mode.c_cc[VERASE]);
    cfmakeraw(&mode);
    tcsetattr(0, TCSANOW, &mode);
    if (argc > 2 && write(1, argv[2], std::strlen(argv[2])) < 0) return 1;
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

# Every key of a configuration as a line: name, virtual key, modifier,
# xdotool's combination.
all_keys() {
  for entry in "${keys[@]}"; do
    set -- $entry
    for modifier in "${modifiers[@]}"; do
      combo=$1
      [ "$modifier" != none ] && combo="$modifier+$1"
      echo "$2 $modifier $combo"
    done
  done
  for entry in "${extra[@]}"; do
    set -- $entry
    echo "$2 $3 $1"
  done
}
all_keys >"$work/keys"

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
        # reaches the terminal instead is dropped, after longer than tmux
        # (500 ms) and screen (300 ms) wait to tell Esc from Alt.
        xdotool key --delay 0 Escape
        sleep 1
    fi
}

# Ends the session an emulator was started in, every process of it (the
# session bus and the helpers it starts too).
end_session() {
  kill -- "-$1" 2>/dev/null || true
  pkill -s "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# One X configuration on display $2: its rows into $work/NAME.rows, its
# version line into $work/NAME.version.
record_x() {
  local name=$1 display=$2 package=$3 settings=$4 how=$5 init=""
  local file="$work/$name.log"
  export DISPLAY=:$display
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/$name.xvfb.log" 2>&1 &
  local xvfb=$!
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdotool key Num_Lock
  if [[ $how == INIT=* ]]; then
    init=${how%% *}
    init=${init#INIT=}
    how=${how#* }
  fi
  # The modes go in hex, so that the command line holds no control
  # character.
  local rec
  rec="$work/run-recorder $file $(printf '%b' "$init" | od -An -tx1 | tr -d ' \n')"
  local dbus=()
  if [[ $how == dbus* ]]; then
    dbus=(dbus-run-session --)
    how=${how#dbus }
  fi
  local cmd=${how//REC/$rec}
  echo "recording $name: $cmd" >&2
  # Each in a session of its own, ended whole: the session bus and the
  # helpers it starts go with it.
  setsid "${dbus[@]}" sh -c "exec $cmd" >"$work/$name.out" 2>&1 &
  local pid=$!
  for _ in $(seq 300); do grep -q ready "$file" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q ready "$file" 2>/dev/null; then
    echo "$name did not start: $(tail -3 "$work/$name.out")" >&2
    end_session "$pid"
    kill "$xvfb" 2>/dev/null || true
    return 0
  fi
  local erase window
  erase=$(sed -n 's/^erase //p' "$file")
  # Its window may show some time after the recorder is ready.
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '.' 2>/dev/null | tail -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool mousemove --window "$window" 100 100 2>/dev/null || true
  sleep 1
  echo "$name|$(dpkg-query -W -f '${Version}' "$package" 2>/dev/null || echo unknown)|$erase|$settings" >"$work/$name.version"
  : >"$work/$name.rows"
  local typed=0
  while read -r vk modifier combo; do
    printf '%s %s %s %s %s\n' "$name" "$vk" "$modifier" "$combo" "$(send "$file" "$combo")" >>"$work/$name.rows"
    # Twenty keys and not one reached it: none will (no window to type in).
    typed=$((typed + 1))
    if [ "$typed" -eq 20 ] && ! grep -qv ' kept$' "$work/$name.rows"; then
      break
    fi
  done <"$work/keys"
  end_session "$pid"
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  # Not one key reached the recorder: the keys went elsewhere, nothing
  # was recorded.
  if ! grep -qv ' kept$' "$work/$name.rows"; then
    echo "$name: no key reached the terminal; not recorded" >&2
    rm -f "$work/$name.rows" "$work/$name.version"
  fi
}

cat >"$work/run-recorder" <<'SH'
#!/usr/bin/env bash
# The recorder, with the modes to ask for given in hex.
exec "$(dirname "$0")/recorder" "$1" "$(printf '%b' "$(printf '%s' "$2" | sed 's/../\\x&/g')")"
SH
chmod +x "$work/run-recorder"

# The Linux console: the bytes of each key by the kernel's keyboard driver
# from its default keymap, the console in Unicode mode, Meta sending ESC
# first (the kernel's default), Num Lock on; with "app", the application
# keypad and cursor keys. With "tmux", the same bytes typed into tmux run
# with TERM=linux, and what tmux sends the recorder inside it.
cat >"$work/console.py" <<'PY'
import os, pty, re, select, sys, time

keymap_file = sys.argv[3]
name, mode = sys.argv[1], sys.argv[2]
app = mode == "app"
shift, altgr, control, alt = 1, 2, 4, 8
bits = {"plain": 0, "shift": shift, "altgr": altgr, "control": control, "alt": alt}

# As loadkeys reads a keymap (keymaps(5)): the columns of a line go to the
# keymaps the "keymaps" line defines, in order; a keysym alone goes to all
# of them, a letter as a letter does (Shift its capital, Control its
# control character, Alt with Meta).
maps = {}  # (keymap, keycode) -> keysym
strings = {}
defined = list(range(16))
for line in open(keymap_file, encoding="latin-1"):
    line = line.split("#")[0].strip()
    m = re.match(r"keymaps\s+(\S+)", line)
    if m:
        defined = []
        for part in m.group(1).split(","):
            low, _, high = part.partition("-")
            defined += list(range(int(low), int(high or low) + 1))
        continue
    m = re.match(r'string\s+(\S+)\s*=\s*"(.*)"', line)
    if m:
        strings[m.group(1)] = m.group(2).encode().decode("unicode_escape").encode("latin-1")
        continue
    m = re.match(r"((?:\w+\s+)*)keycode\s+(\d+)\s*=\s*(.*)", line)
    if not m:
        continue
    prefix, code, syms = m.group(1).split(), int(m.group(2)), m.group(3).split()
    if prefix:
        maps[(sum(bits[p] for p in prefix), code)] = syms[0]
    elif len(syms) == 1 and re.fullmatch(r"[a-z]", syms[0]):
        c = syms[0]
        for k in defined:
            s = c.upper() if k & shift else c
            if k & control:
                s = "Control_" + c
            if k & alt:
                s = "Meta_" + s
            maps.setdefault((k, code), s)
    elif len(syms) == 1:
        for k in defined:
            maps.setdefault((k, code), syms[0])
    else:
        for k, s in zip(defined, syms):
            maps[(k, code)] = s

latin = {"space": " ", "exclam": "!", "quotedbl": '"', "numbersign": "#", "dollar": "$", "percent": "%",
         "ampersand": "&", "apostrophe": "'", "parenleft": "(", "parenright": ")", "asterisk": "*", "plus": "+",
         "comma": ",", "minus": "-", "period": ".", "slash": "/", "zero": "0", "one": "1", "two": "2",
         "three": "3", "four": "4", "five": "5", "six": "6", "seven": "7", "eight": "8", "nine": "9",
         "colon": ":", "semicolon": ";", "less": "<", "equal": "=", "greater": ">", "question": "?", "at": "@",
         "bracketleft": "[", "backslash": "\\", "bracketright": "]", "asciicircum": "^", "underscore": "_",
         "grave": "`", "braceleft": "{", "bar": "|", "braceright": "}", "asciitilde": "~", "Escape": "\x1b",
         "Delete": "\x7f", "BackSpace": "\x08", "Tab": "\t", "Linefeed": "\n", "nul": "\x00",
         "Control_backslash": "\x1c", "Control_bracketright": "\x1d", "Control_asciicircum": "\x1e",
         "Control_underscore": "\x1f"}

def self_bytes(sym):
    if sym in latin:
        return latin[sym].encode()
    if re.fullmatch(r"[A-Za-z]", sym):
        return sym.encode()
    m = re.fullmatch(r"Control_([a-z])", sym)
    if m:
        return bytes([ord(m.group(1)) & 0x1F])
    return None

pad_keys = {"KP_0": "0", "KP_1": "1", "KP_2": "2", "KP_3": "3", "KP_4": "4", "KP_5": "5", "KP_6": "6",
            "KP_7": "7", "KP_8": "8", "KP_9": "9", "KP_Add": "+", "KP_Subtract": "-", "KP_Multiply": "*",
            "KP_Divide": "/", "KP_Enter": "\r", "KP_Comma": ",", "KP_Period": "."}
app_chars = {"KP_0": "p", "KP_1": "q", "KP_2": "r", "KP_3": "s", "KP_4": "t", "KP_5": "u", "KP_6": "v",
             "KP_7": "w", "KP_8": "x", "KP_9": "y", "KP_Add": "l", "KP_Subtract": "S", "KP_Multiply": "R",
             "KP_Divide": "Q", "KP_Enter": "M", "KP_Comma": "n", "KP_Period": "n"}
cursor = {"Down": "B", "Left": "D", "Right": "C", "Up": "A"}

def key_bytes(sym, shifted):
    # keyboard.c: k_meta puts ESC first (the VC_META default), k_pad the
    # keypad (application mode unless Shift is down), k_cur the cursor keys,
    # k_fn the function strings, k_self the characters.
    if sym is None or sym in ("VoidSymbol", "nul_") or sym.startswith("Console_") or sym.startswith("Ascii_"):
        return None
    if sym.startswith("Meta_"):
        inner = self_bytes(sym[5:])
        return b"\x1b" + inner if inner is not None else None
    if sym in pad_keys:
        if app and not shifted:
            return b"\x1bO" + app_chars[sym].encode()
        return pad_keys[sym].encode()
    if sym in cursor:
        return (b"\x1bO" if app else b"\x1b[") + cursor[sym].encode()
    if sym in strings:
        return strings[sym]
    if sym == "Return":
        return b"\r"
    return self_bytes(sym)

keycodes = {"BackSpace": 14, "Tab": 15, "Return": 28, "Escape": 1, "space": 57, "minus": 12, "equal": 13,
            "bracketleft": 26, "bracketright": 27, "semicolon": 39, "apostrophe": 40, "grave": 41,
            "backslash": 43, "comma": 51, "period": 52, "slash": 53, "Prior": 104, "Next": 109, "End": 107,
            "Home": 102, "Left": 105, "Up": 103, "Right": 106, "Down": 108, "Insert": 110, "Delete": 111,
            "KP_0": 82, "KP_1": 79, "KP_2": 80, "KP_3": 81, "KP_4": 75, "KP_5": 76, "KP_6": 77, "KP_7": 71,
            "KP_8": 72, "KP_9": 73, "KP_Multiply": 55, "KP_Add": 78, "KP_Subtract": 74, "KP_Decimal": 83,
            "KP_Divide": 98, "F11": 87, "F12": 88}
for i, d in enumerate("1234567890"):
    keycodes[d] = 2 + i
for i in range(10):
    keycodes["F%d" % (i + 1)] = 59 + i
for row, first in (("qwertyuiop", 16), ("asdfghjkl", 30), ("zxcvbnm", 44)):
    for i, c in enumerate(row):
        keycodes[c] = first + i

def console_bytes(combo):
    parts = combo.split("+")
    key, mods = parts[-1], parts[:-1]
    if key not in keycodes:
        return None
    k = (shift if "shift" in mods else 0) | (control if "ctrl" in mods else 0) | (alt if "alt" in mods else 0)
    sym = maps.get((k, keycodes[key]))
    return key_bytes(sym, "shift" in mods)

rows = [line.split() for line in open(os.path.join(os.environ["work"], "keys"))]
results = [(vk, modifier, combo, console_bytes(combo)) for vk, modifier, combo in rows]

if mode != "tmux":
    for vk, modifier, combo, sent in results:
        print(name, vk, modifier, combo, sent.hex() if sent else "kept")
    sys.exit(0)

# In tmux: each key's bytes typed into its terminal, what it passes on read
# from the recorder inside it.
log = os.path.join(os.environ["work"], name + ".log")
pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "linux"
    os.execvp("tmux", ["tmux", "-f", "/dev/null", "-L", "prova-record-linux", "new-session",
                       os.path.join(os.environ["work"], "recorder") + " " + log])
def drain(seconds):
    end = time.time() + seconds
    while time.time() < end:
        if select.select([fd], [], [], 0.05)[0]:
            try:
                os.read(fd, 65536)
            except OSError:
                return
for _ in range(100):
    drain(0.1)
    if os.path.exists(log) and "ready" in open(log).read():
        break
drain(1.0)
def lines():
    return open(log).read().splitlines()
for vk, modifier, combo, sent in results:
    if sent is None:
        print(name, vk, modifier, combo, "kept")
        continue
    before = len(lines())
    os.write(fd, sent)
    got = None
    for _ in range(12):
        drain(0.05)
        if len(lines()) > before:
            drain(0.1)
            got = "".join(lines()[before:])
            break
    print(name, vk, modifier, combo, got if got else "kept")
    sys.stdout.flush()
os.system("tmux -L prova-record-linux kill-server >/dev/null 2>&1")
PY

# The kernel's own default keymap, drivers/tty/vt/defkeymap.map, from the
# kernel's sources as Debian ships them (linux-source-*).
kernel_keymap() {
  local tarball
  tarball=$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | sort -V | tail -1)
  [ -n "$tarball" ] || { echo "no /usr/src/linux-source-*.tar.xz (apt install linux-source)" >&2; return 1; }
  if [ ! -s "$work/defkeymap.map" ]; then
    local dir
    dir=$(basename "$tarball" .tar.xz)
    tar -xJf "$tarball" -O "$dir/drivers/tty/vt/defkeymap.map" >"$work/defkeymap.map"
  fi
  basename "$tarball" .tar.xz | sed 's/^linux-source-//'
}

record_console() {
  local name=$1 settings=$2 how=$3 mode=alone erase=7f source
  [[ $how == *app* ]] && mode=app
  [[ $how == console-tmux ]] && mode=tmux
  echo "recording $name from the kernel's keymap ($mode)" >&2
  python3 "$work/console.py" "$name" "$mode" "$work/defkeymap.map" >"$work/$name.rows"
  source="linux-source-$kernel $(dpkg-query -W -f '${Version}' "linux-source-$kernel")"
  if [ "$mode" = tmux ]; then
    erase=$(sed -n 's/^erase //p' "$work/$name.log")
    echo "$name|$source, tmux $(dpkg-query -W -f '${Version}' tmux)|$erase|$settings" >"$work/$name.version"
  else
    echo "$name|$source|$erase|$settings" >"$work/$name.version"
  fi
}

cleanup() {
  jobs -p | xargs -r kill 2>/dev/null || true
  # tmux and screen keep a server of their own.
  for server in prova-record prova-record-x prova-record-linux; do
    tmux -L "$server" kill-server 2>/dev/null || true
  done
  screen -S prova-record -X quit >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

for c in "${selected[@]}"; do
  if [[ $c == *"|console"* ]]; then
    kernel=$(kernel_keymap) || exit 1
    break
  fi
done

display=$first_display
running=0
for c in "${selected[@]}"; do
  IFS='|' read -r name package settings how <<<"$c"
  if [[ $how == console* ]]; then
    record_console "$name" "$settings" "$how" &
  else
    record_x "$name" "$display" "$package" "$settings" "$how" &
    display=$((display + 1))
  fi
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

# The rows of the configurations not recorded now stay as the file has them.
kept=$work/kept
: >"$kept"
: >"$kept.versions"
if [ -f "$out" ]; then
  sed -n -e 's/^    {"\([^"]*\)", "\([^"]*\)", 0x\([0-9a-f]*\), "\([^"]*\)"},$/\1|\2|\3|\4/p' \
    -e 's/^    {"\([^"]*\)", "\([^"]*\)", 0x\([0-9a-f]*\)},$/\1|\2|\3|/p' "$out" >"$kept.versions"
  sed -n 's/^    {"\([^"]*\)", \(0x[0-9A-F]*\), "\([^"]*\)", "\([^"]*\)", "\([^"]*\)"},$/\1 \2 \3 \4 \5/p' "$out" >"$kept"
fi

{
    cat <<'HEAD'
// What real terminal emulators send for each key of the special-key table,
// with each modifier, under Xvfb in the settings each names, typed through
// XTEST with Num Lock on; and what the Linux console sends for them by the
// kernel's default keymap. Made by scripts/record-emulator-keys.sh; do not
// edit. A key marked "kept" sent nothing: the emulator took it for itself
// (scrollback, paste, font size, full screen, its menus, tabs and search)
// or has nothing to send for it.
#pragma once

#include <cstdint>

namespace prova::testing {

struct EmulatorKey {
    const char* emulator;       // the configuration, as EmulatorVersion names it
    std::uint16_t virtual_key;  // the table's row; 0: a key outside the table
    const char* modifiers;      // "none", "shift", "ctrl", "alt" or "ctrl|alt"
    const char* typed;          // as xdotool names it
    const char* bytes;          // in hex; "kept": nothing reached the terminal
};

struct EmulatorVersion {
    const char* emulator;  // the configuration
    const char* version;   // the Debian package's
    int erase;             // the terminal's erase character in it
    const char* settings;  // what was set, or "default settings"
};

HEAD
    echo "// clang-format off"
    echo "inline constexpr EmulatorVersion k_emulator_versions[] = {"
    for c in "${configurations[@]}"; do
      name=${c%%|*}
      if [ -f "$work/$name.version" ]; then
        line=$(cat "$work/$name.version")
      else
        line=$(grep "^$name|" "$kept.versions" | head -1 || true)
        [ -z "$line" ] && continue
      fi
      IFS='|' read -r n version erase settings <<<"$line"
      [ -z "$settings" ] && settings="default settings"
      echo "    {\"$n\", \"$version\", 0x$erase, \"$settings\"},"
    done
    echo "};"
    echo
    echo "inline constexpr EmulatorKey k_emulator_keys[] = {"
    for c in "${configurations[@]}"; do
      name=${c%%|*}
      if [ -s "$work/$name.rows" ]; then
        cat "$work/$name.rows"
      else
        grep "^$name " "$kept" || true
      fi
    done | while read -r emulator vk modifier typed bytes; do
        echo "    {\"$emulator\", $vk, \"$modifier\", \"$typed\", \"$bytes\"},"
    done
    echo "};"
    echo "// clang-format on"
    echo
    echo "}  // namespace prova::testing"
} >"$out.new"
mv "$out.new" "$out"
echo "wrote $out: $(grep -c '^    {"' "$out") lines" >&2
