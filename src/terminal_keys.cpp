#include "terminal_keys.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "virtual_keys.h"

namespace prova {
namespace {

constexpr int k_esc = 0x1B;

// One key press as the terminal sent it, before it means anything.
struct Sequence {
    enum class Kind {
        character,       // a byte: the key's character
        control,         // ESC [ parameters final
        single_shift,    // ESC O parameters final
        linux_function,  // ESC [ [ letter: the Linux console's F1 to F5
        unknown,         // cut short, or a form no key has
    };
    Kind kind = Kind::unknown;
    bool escaped = false;  // an ESC before it: Alt, as terminals send it
    int byte = 0;          // the character, the final byte or the letter
    int parameter[3] = {0, 0, 0};
    int parameters = 0;
    char trail[3] = {};  // a character's further UTF-8 bytes
    std::uint8_t trail_size = 0;
};

// How many continuation bytes a UTF-8 lead byte announces.
int continuation_bytes(int lead) noexcept {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
}

// The finals that end a CSI n ~ key, and the modifiers they stand for:
// xterm's, then rxvt's.
struct TildeForm {
    int code;  // the final byte
    std::uint32_t modifiers;
};
constexpr TildeForm k_tilde_forms[] = {
    {'~', 0},
    {'$', k_shift},
    {'^', k_left_ctrl},
    {'@', k_left_ctrl | k_shift},
};

template <typename Table>
auto find(const Table& table, int code) noexcept -> decltype(&table[0]) {
    for (const auto& entry : table) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

// Bytes that never stand inside a sequence: a control character, DEL, or
// a byte of 0x80 and up. One of them after a sequence's start is the next
// key's first byte, as if a pause had come before it.
bool breaks_sequence(int byte) noexcept {
    return byte >= 0 && (byte < 0x20 || byte >= 0x7F);
}

// How bytes form one key press: ECMA-48's control sequences, SS3, a
// character (UTF-8 with its continuation bytes), ESC before any of them.
class Grammar {
public:
    Grammar(ByteSource& source, TerminalKeyReader::Held& held, Sequence& sequence) noexcept
        : source_(source), held_(held), sequence_(sequence) {}

    bool read() noexcept {
        sequence_ = Sequence{};
        const int first = next(-1);
        if (first < 0) {
            return false;
        }
        if (first != k_esc) {
            return character(first);
        }
        const int second = next();
        if (second == ByteSource::k_timeout) {
            return character(k_esc);  // a lone ESC is the Esc key
        }
        return second >= 0 && after_escape(second);
    }

private:
    // Bytes given back come first: they were read before the rest, and so
    // does a pause that came after them.
    int next(int timeout_ms = k_key_gap_ms) noexcept {
        const int held = held_.take();
        if (held >= 0) {
            return held;
        }
        if (held_.take_pause() && timeout_ms >= 0) {
            return ByteSource::k_timeout;
        }
        return source_.next_byte(timeout_ms);
    }

    // The next byte inside a sequence; one that breaks it off is kept for
    // the next key, and the sequence is no key.
    static constexpr int k_broken = -3;
    int next_inside() noexcept {
        const int byte = next();
        if (breaks_sequence(byte)) {
            keep_for_next_key(byte);
            return k_broken;
        }
        return byte;
    }

    // A byte read that is not this key's starts the next one.
    void keep_for_next_key(int byte) noexcept { held_.unread(byte); }

    bool after_escape(int byte) noexcept {
        if (byte == '[') {
            return control();
        }
        if (byte == 'O') {
            return single_shift();
        }
        sequence_.escaped = true;
        if (byte == k_esc) {
            // ESC ESC [ and ESC ESC O are how some terminals send Alt with a
            // sequence; ESC ESC and anything else is Alt+Esc and that key.
            const int third = next();
            if (third == '[') {
                return control();
            }
            if (third == 'O') {
                return single_shift();
            }
            if (third == ByteSource::k_failed) {
                return false;
            }
            if (third >= 0) {
                keep_for_next_key(third);
            }
        }
        return character(byte);
    }

    // A UTF-8 lead byte brings its continuation bytes along: one key.
    bool character(int byte) noexcept {
        sequence_.kind = Sequence::Kind::character;
        sequence_.byte = byte;
        for (int more = continuation_bytes(byte); more > 0; --more) {
            const int continuation = next();
            if (continuation < 0) {
                break;
            }
            if ((continuation & 0xC0) != 0x80) {
                keep_for_next_key(continuation);
                break;
            }
            sequence_.trail[sequence_.trail_size++] = static_cast<char>(continuation);
        }
        return true;
    }

    bool control() noexcept {
        int byte = next_inside();
        if (byte == ByteSource::k_timeout) {
            sequence_.escaped = true;  // ESC [ and then nothing: Alt+[
            return character('[');
        }
        if (byte == '[') {
            // The Linux console's F1 to F5. Otherwise ESC [ [ is syscons'
            // F42 and the byte after it the next key's, unless that byte
            // broke it off.
            const int letter = next_inside();
            if (letter >= 'A' && letter <= 'E') {
                sequence_.kind = Sequence::Kind::linux_function;
                sequence_.byte = letter;
                return true;
            }
            if (letter == k_broken) {
                return true;
            }
            if (letter >= 0) {
                keep_for_next_key(letter);
            }
            return letter != ByteSource::k_failed && finish(Sequence::Kind::control, '[');
        }
        if (!parameters(byte)) {
            return byte != ByteSource::k_failed;
        }
        // rxvt ends its Shift form with '$', an intermediate byte by the
        // grammar: a final byte where it is one of the tilde forms'.
        if (find(k_tilde_forms, byte) != nullptr) {
            if (byte == '~' && sequence_.parameters == 1 && sequence_.parameter[0] == 200 && !private_marker_) {
                return paste();
            }
            return finish(Sequence::Kind::control, byte);
        }
        bool intermediates = false;
        while (byte >= 0x20 && byte <= 0x2F) {
            intermediates = true;
            byte = next_inside();
        }
        if (byte < 0x40 || byte > 0x7E) {
            return byte != ByteSource::k_failed;  // cut short: consumed, unknown
        }
        if (!intermediates && !private_marker_ && sequence_.parameters == 0) {
            switch (byte) {
                case 'O': return focus_out_or_function_key();
                case 'M': return mouse_report_or_key();
                default: break;
            }
        }
        return finish(intermediates ? Sequence::Kind::unknown : Sequence::Kind::control, byte);
    }

    // ESC [ O is the focus-out report; terminology sends F1 to F4 with a
    // modifier as ESC [ O m P to S, m as in xterm's CSI 1 ; m P.
    bool focus_out_or_function_key() noexcept {
        int byte = next();
        if (byte < '0' || byte > '9') {
            if (byte >= 0) {
                keep_for_next_key(byte);
            }
            return finish(Sequence::Kind::unknown, 'O');
        }
        if (!parameters(byte)) {
            return byte != ByteSource::k_failed;
        }
        const bool function_key = byte >= 'P' && byte <= 'S';
        return finish(function_key ? Sequence::Kind::single_shift : Sequence::Kind::unknown, byte);
    }

    // ESC [ M is st's Ctrl+Delete, and the start of an X10 or normal mouse
    // report: three values, each a byte of 32 and up (the button, the
    // column, the row), or with mode 1005 a UTF-8 character. A report comes
    // in one burst; where the three do not follow within the gap, the bytes
    // that came are the next keys' and this is st's key.
    bool mouse_report_or_key() noexcept {
        int read[6];
        int count = 0;
        const auto not_a_report = [&](int byte) {
            if (byte >= 0) {
                keep_for_next_key(byte);
            } else if (byte == ByteSource::k_timeout) {
                held_.pause_after();
            }
            while (count > 0) {
                keep_for_next_key(read[--count]);
            }
            return finish(Sequence::Kind::control, 'M');
        };
        for (int value = 0; value < 3; ++value) {
            const int byte = next();
            const bool fits = value == 0 ? byte >= 0x20 && byte != 0x7F : byte >= 0x20;
            if (!fits) {
                return not_a_report(byte);
            }
            read[count++] = byte;
            if (continuation_bytes(byte) == 1) {
                const int more = next();
                if (more < 0) {
                    return not_a_report(more);
                }
                if ((more & 0xC0) == 0x80) {
                    read[count++] = more;
                } else {
                    keep_for_next_key(more);  // the next value, as X10 sends bytes of 0xC2 and up alone
                }
            }
        }
        return finish(Sequence::Kind::unknown, 'M');
    }

    // A bracketed paste, after its start marker ESC [ 200 ~: its text to the
    // end marker ESC [ 201 ~ is consumed, and its first character, with its
    // UTF-8 continuation bytes, is the key. An empty paste is none.
    bool paste() noexcept {
        static constexpr char k_end[] = "\x1b[201~";
        constexpr std::size_t k_end_size = sizeof k_end - 1;
        std::size_t matched = 0;
        bool first = false;
        int continuations = 0;
        const auto text = [&](int byte) {
            if (!first) {
                first = true;
                sequence_.byte = byte;
                continuations = continuation_bytes(byte);
            } else if (continuations > 0 && (byte & 0xC0) == 0x80) {
                sequence_.trail[sequence_.trail_size++] = static_cast<char>(byte);
                --continuations;
            } else {
                continuations = 0;
            }
        };
        while (matched < k_end_size) {
            const int byte = next(k_paste_gap_ms);
            if (byte < 0) {
                if (byte == ByteSource::k_failed && !first) {
                    return false;
                }
                break;  // the end marker lost: what came is consumed
            }
            if (byte == static_cast<unsigned char>(k_end[matched])) {
                ++matched;
                continue;
            }
            // What matched of the marker was text; only its first byte is ESC.
            for (std::size_t i = 0; i < matched; ++i) {
                text(static_cast<unsigned char>(k_end[i]));
            }
            matched = byte == k_esc ? 1 : 0;
            if (matched == 0) {
                text(byte);
            }
        }
        sequence_.kind = first ? Sequence::Kind::character : Sequence::Kind::unknown;
        sequence_.escaped = false;
        sequence_.parameters = 0;
        return true;
    }

    bool single_shift() noexcept {
        int byte = next_inside();
        if (byte == ByteSource::k_timeout) {
            sequence_.escaped = true;  // ESC O and then nothing: Alt+O
            return character('O');
        }
        if (!parameters(byte)) {
            return byte != ByteSource::k_failed;
        }
        if (byte < 0x40 || byte > 0x7E) {
            return byte != ByteSource::k_failed;
        }
        return finish(Sequence::Kind::single_shift, byte);
    }

    bool finish(Sequence::Kind kind, int final_byte) noexcept {
        // Only xterm's modified-key form has three parameters.
        const int most = kind == Sequence::Kind::control ? 3 : 2;
        sequence_.kind = private_marker_ || sequence_.parameters > most ? Sequence::Kind::unknown : kind;
        sequence_.byte = final_byte;
        return true;
    }

    // Reads the parameter bytes from `byte` on and leaves the first byte
    // after them in `byte`. False when the sequence broke off.
    bool parameters(int& byte) noexcept {
        bool digits = false;
        while (byte >= 0x30 && byte <= 0x3F) {
            if (byte >= '0' && byte <= '9') {
                if (!digits) {
                    digits = true;
                    ++sequence_.parameters;
                }
                if (sequence_.parameters <= 3) {
                    // Room for any Unicode code point; a longer number stays too large.
                    int& value = sequence_.parameter[sequence_.parameters - 1];
                    value = value < 10000000 ? value * 10 + (byte - '0') : value;
                }
            } else if (byte == ';') {
                if (!digits) {
                    ++sequence_.parameters;  // an empty parameter
                }
                digits = false;
            } else {
                private_marker_ = true;
            }
            byte = next_inside();
        }
        return byte >= 0;
    }

    ByteSource& source_;
    TerminalKeyReader::Held& held_;
    Sequence& sequence_;
    bool private_marker_ = false;
};

// What a finished sequence means: virtual-key codes and modifiers.

struct Name {
    int code;  // a final byte, or the number of a CSI n ~ key
    VirtualKey virtual_key;
    std::uint32_t modifiers;  // the ones the sequence itself stands for
};

// Final bytes that name a key in both CSI and SS3 form.
constexpr Name k_final_names[] = {
    {'A', vk_up, 0},          {'B', vk_down, 0},        {'C', vk_right, 0},       {'D', vk_left, 0},
    {'H', vk_home, 0},        {'F', vk_end, 0},         {'E', vk_clear, 0},  // keypad 5 without Num Lock
    {'P', vk_function(1), 0}, {'Q', vk_function(2), 0}, {'R', vk_function(3), 0}, {'S', vk_function(4), 0},
};

// Final bytes of CSI only.
constexpr Name k_control_names[] = {
    {'Z', vk_tab, k_shift},  // Back-Tab
    {'G', vk_clear, 0},      // keypad 5 without Num Lock: the Linux console, PuTTY, tmux
    // rxvt's Shift with the arrows
    {'a', vk_up, k_shift},
    {'b', vk_down, k_shift},
    {'c', vk_right, k_shift},
    {'d', vk_left, k_shift},
};

// Final bytes of SS3 only: the keypad in application mode, rxvt's Ctrl
// with the arrows. vt100 sent F5 to F10 as some of these; xterm's keypad
// is far more common today, so they mean the keypad. 'l' is xterm's keypad
// comma, which a PC keyboard lacks, and the Linux console's keypad +.
constexpr Name k_single_shift_names[] = {
    {'M', vk_return, 0},
    {'j', vk_multiply, 0},
    {'k', vk_add, 0},
    {'l', vk_add, 0},
    {'m', vk_subtract, 0},
    {'n', vk_decimal, 0},
    {'o', vk_divide, 0},
    {'p', vk_numpad(0), 0},
    {'q', vk_numpad(1), 0},
    {'r', vk_numpad(2), 0},
    {'s', vk_numpad(3), 0},
    {'t', vk_numpad(4), 0},
    {'u', vk_numpad(5), 0},
    {'v', vk_numpad(6), 0},
    {'w', vk_numpad(7), 0},
    {'x', vk_numpad(8), 0},
    {'y', vk_numpad(9), 0},
    {'a', vk_up, k_left_ctrl},
    {'b', vk_down, k_left_ctrl},
    {'c', vk_right, k_left_ctrl},
    {'d', vk_left, k_left_ctrl},
};

// CSI n ~. Where terminals disagree: 1 and 4 are Home and End as tmux,
// screen and the Linux console send them, 7 and 8 as rxvt does; 11 to 14
// are rxvt's and PuTTY's F1 to F4. 25 to 34 are Shift with F3 to F10 as the
// Linux console, PuTTY and rxvt send them today; only a VT220 keyboard had
// its own F13 to F20 there. OpenBSD's console goes on in the same numbering
// up to 38: F21 to F24. 29 is Shift+F6 too, though xterm, mlterm, kitty and
// rxvt-unicode send it for the Menu key: a function key that did not end
// the wait would break the first promise of the key wait, while Menu
// ending it with Shift+F6's code breaks none.
constexpr Name k_tilde_names[] = {
    {1, vk_home, 0},
    {2, vk_insert, 0},
    {3, vk_delete, 0},
    {4, vk_end, 0},
    {5, vk_prior, 0},
    {6, vk_next, 0},
    {7, vk_home, 0},
    {8, vk_end, 0},
    {11, vk_function(1), 0},
    {12, vk_function(2), 0},
    {13, vk_function(3), 0},
    {14, vk_function(4), 0},
    {15, vk_function(5), 0},
    {17, vk_function(6), 0},
    {18, vk_function(7), 0},
    {19, vk_function(8), 0},
    {20, vk_function(9), 0},
    {21, vk_function(10), 0},
    {23, vk_function(11), 0},
    {24, vk_function(12), 0},
    {25, vk_function(3), k_shift},
    {26, vk_function(4), k_shift},
    {28, vk_function(5), k_shift},
    {29, vk_function(6), k_shift},
    {31, vk_function(7), k_shift},
    {32, vk_function(8), k_shift},
    {33, vk_function(9), k_shift},
    {34, vk_function(10), k_shift},
    {35, vk_function(11), k_shift},
    {36, vk_function(12), k_shift},
    {37, vk_function(1), k_left_ctrl},
    {38, vk_function(2), k_left_ctrl},
};

// st, with the keypad in its normal mode (the program never asks for the
// other), sends editing commands for some keys. CSI L, CSI M and CSI P are
// also syscons' (cons25) Insert, F1 and F4: st is far more common today,
// so they are st's keys; CSI M followed at once by three more bytes is a
// mouse report (the grammar's). 0: no parameter.
struct EditingName {
    int final_byte;
    int parameter;
    VirtualKey virtual_key;
    std::uint32_t modifiers;
};
constexpr EditingName k_st_names[] = {
    {'h', 4, vk_insert, 0},            // insert mode on
    {'l', 4, vk_insert, k_shift},      // insert mode off
    {'L', 0, vk_insert, k_left_ctrl},  // insert a line
    {'P', 0, vk_delete, 0},            // delete a character
    {'M', 0, vk_delete, k_left_ctrl},  // delete a line
    {'K', 2, vk_delete, k_shift},      // erase the line
    {'J', 2, vk_home, k_shift},        // erase the screen
    {'K', 0, vk_end, k_shift},         // erase to the end of the line
    {'J', 0, vk_end, k_left_ctrl},     // erase to the end of the screen
};

const EditingName* st_name(int final_byte, int parameter) noexcept {
    for (const EditingName& name : k_st_names) {
        if (name.final_byte == final_byte && name.parameter == parameter) {
            return &name;
        }
    }
    return nullptr;
}

// CSI n z: the illumos and Solaris console (sun-color).
constexpr Name k_sun_names[] = {
    {214, vk_home, 0},         {216, vk_prior, 0},       {218, vk_clear, 0},        {220, vk_end, 0},
    {222, vk_next, 0},         {224, vk_function(1), 0}, {225, vk_function(2), 0},  {226, vk_function(3), 0},
    {227, vk_function(4), 0},  {228, vk_function(5), 0}, {229, vk_function(6), 0},  {230, vk_function(7), 0},
    {231, vk_function(8), 0},  {232, vk_function(9), 0}, {233, vk_function(10), 0}, {234, vk_function(11), 0},
    {235, vk_function(12), 0}, {247, vk_insert, 0},
};

// FreeBSD's and DragonFly's syscons (cons25) send CSI and a final byte
// alone: F1 to F48 in this order (past F12 Shift, Ctrl and Ctrl+Shift with
// F1 to F12, as xterm numbers them), CSI I for Page Up and CSI G for Page
// Down. Its Insert (CSI L), F1 (CSI M) and F4 (CSI P) are st's editing
// commands, which win; its Page Up (CSI I) and F3 (CSI O) are the focus
// reports of xterm and nearly every terminal since, which a program left
// on is no key; its Page Down (CSI G) is keypad 5 without Num Lock, as the
// Linux console, PuTTY and tmux send it, which has no code.
constexpr char k_cons25_finals[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
constexpr auto k_cons25_function_names = [] {
    constexpr std::uint32_t groups[] = {0, k_shift, k_left_ctrl, k_left_ctrl | k_shift};
    std::array<Name, sizeof k_cons25_finals - 1> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = Name{k_cons25_finals[i], vk_function(static_cast<int>(i % 12) + 1), groups[i / 12]};
    }
    return names;
}();

// CSI and a final byte with no parameter. st's editing commands and
// xterm's and rxvt's meanings come first: Back-Tab and rxvt's Shift with
// the arrows are far more common than syscons' F14 to F18. xterm's F2 to
// F4 (CSI Q, R, S) are syscons' F5 to F7, as xterm sends them as SS3, and
// as CSI only with a modifier; CSI P is st's Delete. The focus reports
// (CSI I, CSI O) are no key: the grammar gives them none.
const Name* plain_control_name(int final_byte, Name& st) noexcept {
    if (const EditingName* edit = st_name(final_byte, 0)) {
        st = Name{final_byte, edit->virtual_key, edit->modifiers};
        return &st;
    }
    if (const Name* name = find(k_control_names, final_byte)) {
        return name;
    }
    const Name* name = find(k_final_names, final_byte);
    if (name != nullptr && (name->virtual_key < vk_function(1) || name->virtual_key > vk_function(4))) {
        return name;
    }
    return find(k_cons25_function_names, final_byte);
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4, and 8 (xterm's
// Meta, kitty's Super) taken as Alt. kitty's higher bits (Hyper 16, Meta
// 32, Caps Lock 64, Num Lock 128) play no part.
std::uint32_t modifiers_of_parameter(int m) noexcept {
    if (m < 2 || m > 256) {
        return 0;
    }
    const int bits = m - 1;
    return ((bits & 1) ? k_shift : 0) | ((bits & (2 | 8)) ? k_left_alt : 0) | ((bits & 4) ? k_left_ctrl : 0);
}

// The keys of a US keyboard by the character they type, for the forms that
// name a key by its character.
struct Punctuation {
    char plain;
    char shifted;
    VirtualKey virtual_key;
};
constexpr Punctuation k_punctuation[] = {
    {'\\', '|', vk_oem_5},    {'/', '?', vk_oem_2},      {'-', '_', vk_oem_minus}, {'=', '+', vk_oem_plus},
    {'[', '{', vk_oem_4},     {']', '}', vk_oem_6},      {';', ':', vk_oem_1},     {'\'', '"', vk_oem_7},
    {',', '<', vk_oem_comma}, {'.', '>', vk_oem_period}, {'`', '~', vk_oem_3},
};
constexpr char k_shifted_digits[] = ")!@#$%^&*(";

VirtualKey key_of_character(int code) noexcept {
    switch (code) {
        case 0x08:
        case 0x7F: return vk_back;
        case '\t': return vk_tab;
        case '\r': return vk_return;
        case k_esc: return vk_escape;
        case ' ': return vk_space;
        default: break;
    }
    if (code >= '0' && code <= '9') {
        return vk_digit(code - '0');
    }
    if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z')) {
        return vk_letter(static_cast<char>(code & ~0x20));
    }
    for (int digit = 0; digit < 10; ++digit) {
        if (code == k_shifted_digits[digit]) {
            return vk_digit(digit);
        }
    }
    for (const Punctuation& p : k_punctuation) {
        if (code == p.plain || code == p.shifted) {
            return p.virtual_key;
        }
    }
    return vk_unknown;
}

// kitty's own codes for the keypad's keys.
constexpr Name k_kitty_keypad_names[] = {
    {57399, vk_numpad(0), 0}, {57400, vk_numpad(1), 0}, {57401, vk_numpad(2), 0}, {57402, vk_numpad(3), 0},
    {57403, vk_numpad(4), 0}, {57404, vk_numpad(5), 0}, {57405, vk_numpad(6), 0}, {57406, vk_numpad(7), 0},
    {57407, vk_numpad(8), 0}, {57408, vk_numpad(9), 0}, {57409, vk_decimal, 0},   {57410, vk_divide, 0},
    {57411, vk_multiply, 0},  {57412, vk_subtract, 0},  {57413, vk_add, 0},       {57414, vk_return, 0},
    {57417, vk_left, 0},      {57418, vk_right, 0},     {57419, vk_up, 0},        {57420, vk_down, 0},
    {57421, vk_prior, 0},     {57422, vk_next, 0},      {57423, vk_home, 0},      {57424, vk_end, 0},
    {57425, vk_insert, 0},    {57426, vk_delete, 0},    {57427, vk_clear, 0},
};

// A Unicode character as its UTF-8 bytes.
void put_character(KeyRecord& record, int code) noexcept {
    unsigned char bytes[4];
    int size = 1;
    if (code < 0x80) {
        bytes[0] = static_cast<unsigned char>(code);
    } else {
        size = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        for (int i = size - 1; i > 0; --i) {
            bytes[i] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            code >>= 6;
        }
        constexpr unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
        bytes[0] = static_cast<unsigned char>(leads[size] | code);
    }
    record.character = static_cast<char>(bytes[0]);
    for (int i = 1; i < size; ++i) {
        record.trail[i - 1] = static_cast<char>(bytes[i]);
    }
    record.trail_size = static_cast<std::uint8_t>(size - 1);
}

// xterm's CSI 27 ; m ; k ~ (modifyOtherKeys, konsole) and CSI k ; m u
// (fixterms, kitty): key k, by its character's code or kitty's for the
// keypad, with the modifiers m. A character wins, as a plain key's does:
// the one the key types, unless Ctrl is held (Ctrl's control characters
// are the table's Ctrl column) or the key is Backspace, Tab, Enter or Esc,
// which give their codes by the table's columns.
KeyRecord modified_key(int code, int m) noexcept {
    KeyRecord record;
    record.modifiers = modifiers_of_parameter(m);
    if (const Name* name = find(k_kitty_keypad_names, code)) {
        record.virtual_key = name->virtual_key;
        return record;
    }
    record.virtual_key = key_of_character(code);
    // The Private Use Area is where kitty numbers its keys without a
    // character.
    const bool is_character = code >= 0x20 && code != 0x7F && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) &&
                              (code < 0xE000 || code > 0xF8FF);
    const bool ctrl = (record.modifiers & k_left_ctrl) != 0;
    if (is_character && (!ctrl || record.virtual_key == vk_unknown)) {
        const bool shift = (record.modifiers & k_shift) != 0;
        put_character(record, shift && code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code);
    }
    return record;
}

// Backspace is the byte the terminal's erase character names (DEL where it
// names neither DEL nor BS, or none: what nearly every terminal sends for
// Backspace today); the other of the two is Ctrl+Backspace. They give 8
// and 127, as the Windows console gives them.
void backspace(KeyRecord& record, int byte, int erase, std::uint32_t& modifiers) noexcept {
    record.virtual_key = vk_back;
    const bool is_backspace = byte == (erase == 0x08 ? 0x08 : 0x7F);
    record.character = is_backspace ? '\b' : '\x7f';
    modifiers = is_backspace ? 0 : k_left_ctrl;
}

KeyRecord meaning(const Sequence& s, int erase) noexcept {
    KeyRecord record;
    const Name* name = nullptr;
    Name edit{};
    std::uint32_t modifiers = 0;
    switch (s.kind) {
        case Sequence::Kind::character:
            // A character is the key's whole meaning; only NUL has none.
            record.character = static_cast<char>(s.byte);
            for (std::uint8_t i = 0; i < s.trail_size; ++i) {
                record.trail[i] = s.trail[i];
            }
            record.trail_size = s.trail_size;
            if (s.byte == 0) {
                record.virtual_key = vk_space;  // Ctrl+Space
                modifiers = k_left_ctrl;
            } else if (s.byte == 0x7F || s.byte == 0x08) {
                backspace(record, s.byte, erase, modifiers);
            }
            break;
        case Sequence::Kind::linux_function: record.virtual_key = vk_function(s.byte - 'A' + 1); break;
        case Sequence::Kind::control:
            if ((s.parameters == 3 && s.byte == '~' && s.parameter[0] == 27) ||
                (s.byte == 'u' && (s.parameters == 1 || s.parameters == 2))) {
                record = s.parameters == 3 ? modified_key(s.parameter[2], s.parameter[1])
                                           : modified_key(s.parameter[0], s.parameter[1]);
                modifiers = record.modifiers;
            } else if (s.parameters == 3) {
                break;  // no other form has three
            } else if (s.parameters == 0) {
                name = plain_control_name(s.byte, edit);
            } else if (s.byte == 'z') {
                name = find(k_sun_names, s.parameter[0]);
            } else if (const TildeForm* form = find(k_tilde_forms, s.byte)) {
                name = find(k_tilde_names, s.parameter[0]);
                modifiers = form->modifiers;
            } else if (const EditingName* st = s.parameters == 1 ? st_name(s.byte, s.parameter[0]) : nullptr) {
                edit = Name{s.byte, st->virtual_key, st->modifiers};
                name = &edit;
            } else {
                name = find(k_final_names, s.byte);
                name = name ? name : find(k_control_names, s.byte);
            }
            if (s.parameters < 3 && s.byte != 'u') {
                modifiers |= modifiers_of_parameter(s.parameter[1]);
            }
            break;
        case Sequence::Kind::single_shift:
            name = find(k_final_names, s.byte);
            name = name ? name : find(k_single_shift_names, s.byte);
            // konsole sends ESC O 2 P, GNOME's old terminal ESC O 1 ; 2 P,
            // terminology ESC [ O 2 P.
            modifiers = modifiers_of_parameter(s.parameters > 0 ? s.parameter[s.parameters - 1] : 0);
            if (s.byte == 'M' && modifiers == 0) {
                record.character = '\r';  // keypad Enter; with a modifier, the table's column (Ctrl+Enter 10)
            }
            break;
        case Sequence::Kind::unknown: break;
    }
    if (name != nullptr) {
        record.virtual_key = name->virtual_key;
        modifiers |= name->modifiers;
    }
    if (s.kind == Sequence::Kind::unknown ||
        (s.kind != Sequence::Kind::character && record.virtual_key == vk_unknown && record.character == 0)) {
        return KeyRecord{};  // consumed, and no table holds it
    }
    record.modifiers = modifiers | (s.escaped ? k_left_alt : 0);
    return record;
}

}  // namespace

void TerminalKeyReader::Held::unread(int byte) noexcept {
    if (size_ == k_capacity) {
        return;
    }
    for (std::size_t i = size_; i > 0; --i) {
        bytes_[i] = bytes_[i - 1];
    }
    bytes_[0] = byte;
    ++size_;
}

int TerminalKeyReader::Held::take() noexcept {
    if (size_ == 0) {
        return -1;
    }
    const int byte = bytes_[0];
    --size_;
    for (std::size_t i = 0; i < size_; ++i) {
        bytes_[i] = bytes_[i + 1];
    }
    return byte;
}

bool TerminalKeyReader::read(KeyRecord& record) noexcept {
    Sequence sequence;
    if (!Grammar(source_, held_, sequence).read()) {
        return false;
    }
    record = meaning(sequence, source_.erase_character());
    return true;
}

void TerminalKeyReader::take_held_key() noexcept {
    // That key may bring the next one's bytes along too.
    KeyRecord dropped;
    while (holds_byte() && read(dropped)) {
    }
    held_.clear();
}

}  // namespace prova
