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
    int parameter[2] = {0, 0};
    int parameters = 0;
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
    Grammar(ByteSource& source, int& held, Sequence& sequence) noexcept : source_(source), held_(held), s_(sequence) {}

    bool read() noexcept {
        s_ = Sequence{};
        int first = held_;
        held_ = -1;
        if (first < 0) {
            first = source_.next_byte(-1);
        }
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
    int next() noexcept { return source_.next_byte(k_key_gap_ms); }

    // The next byte inside a sequence; one that breaks it off is kept for
    // the next key, and the sequence is no key.
    static constexpr int k_broken = -3;
    int next_inside() noexcept {
        const int byte = next();
        return give_back_if(breaks_sequence(byte), byte) ? k_broken : byte;
    }

    bool give_back_if(bool condition, int byte) noexcept {
        if (condition) {
            held_ = byte;
        }
        return condition;
    }

    bool after_escape(int byte) noexcept {
        if (byte == '[') {
            return control();
        }
        if (byte == 'O') {
            return single_shift();
        }
        s_.escaped = true;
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
            give_back_if(third >= 0, third);
        }
        return character(byte);
    }

    // A UTF-8 lead byte brings its continuation bytes along: one key.
    bool character(int byte) noexcept {
        s_.kind = Sequence::Kind::character;
        s_.byte = byte;
        for (int more = continuation_bytes(byte); more > 0; --more) {
            const int continuation = next();
            if (continuation < 0 || give_back_if((continuation & 0xC0) != 0x80, continuation)) {
                break;
            }
        }
        return true;
    }

    bool control() noexcept {
        int byte = next_inside();
        if (byte == ByteSource::k_timeout) {
            s_.escaped = true;  // ESC [ and then nothing: Alt+[
            return character('[');
        }
        if (byte == '[') {
            // The Linux console's F1 to F5. Otherwise ESC [ [ is syscons'
            // F42 and the byte after it the next key's, unless that byte
            // broke it off.
            const int letter = next_inside();
            if (letter >= 'A' && letter <= 'E') {
                s_.kind = Sequence::Kind::linux_function;
                s_.byte = letter;
                return true;
            }
            if (letter == k_broken) {
                return true;
            }
            give_back_if(letter >= 0, letter);
            return letter != ByteSource::k_failed && finish(Sequence::Kind::control, '[');
        }
        if (!parameters(byte)) {
            return byte != ByteSource::k_failed;
        }
        // rxvt ends its Shift form with '$', an intermediate byte by the
        // grammar: a final byte where it is one of the tilde forms'.
        if (find(k_tilde_forms, byte) != nullptr) {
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
        return finish(intermediates ? Sequence::Kind::unknown : Sequence::Kind::control, byte);
    }

    bool single_shift() noexcept {
        int byte = next_inside();
        if (byte == ByteSource::k_timeout) {
            s_.escaped = true;  // ESC O and then nothing: Alt+O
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
        s_.kind = private_marker_ || s_.parameters > 2 ? Sequence::Kind::unknown : kind;
        s_.byte = final_byte;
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
                    ++s_.parameters;
                }
                if (s_.parameters <= 2) {
                    int& value = s_.parameter[s_.parameters - 1];
                    value = value < 10000 ? value * 10 + (byte - '0') : value;
                }
            } else if (byte == ';') {
                if (!digits) {
                    ++s_.parameters;  // an empty parameter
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
    int& held_;
    Sequence& s_;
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
    // rxvt's Shift with the arrows
    {'a', vk_up, k_shift},
    {'b', vk_down, k_shift},
    {'c', vk_right, k_shift},
    {'d', vk_left, k_shift},
};

// Final bytes of SS3 only: the keypad in application mode, rxvt's Ctrl
// with the arrows. vt100 sent F5 to F10 as some of these; xterm's keypad
// is far more common today, so they mean the keypad.
constexpr Name k_single_shift_names[] = {
    {'M', vk_return, 0},          {'j', vk_multiply, 0},       {'k', vk_add, 0},
    {'m', vk_subtract, 0},        {'n', vk_decimal, 0},        {'o', vk_divide, 0},
    {'p', vk_numpad(0), 0},       {'q', vk_numpad(1), 0},      {'r', vk_numpad(2), 0},
    {'s', vk_numpad(3), 0},       {'t', vk_numpad(4), 0},      {'u', vk_numpad(5), 0},
    {'v', vk_numpad(6), 0},       {'w', vk_numpad(7), 0},      {'x', vk_numpad(8), 0},
    {'y', vk_numpad(9), 0},       {'a', vk_up, k_left_ctrl},   {'b', vk_down, k_left_ctrl},
    {'c', vk_right, k_left_ctrl}, {'d', vk_left, k_left_ctrl},
};

// CSI n ~. Where terminals disagree: 1 and 4 are Home and End as tmux,
// screen and the Linux console send them, 7 and 8 as rxvt does; 11 to 14
// are rxvt's and PuTTY's F1 to F4. 25 to 34 are Shift with F3 to F10 as the
// Linux console, PuTTY and rxvt send them today; only a VT220 keyboard had
// its own F13 to F20 there. OpenBSD's console goes on in the same numbering
// up to 38: F21 to F24.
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
// F1 to F12, as xterm numbers them), and these three.
constexpr char k_cons25_finals[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
constexpr auto k_cons25_function_names = [] {
    constexpr std::uint32_t groups[] = {0, k_shift, k_left_ctrl, k_left_ctrl | k_shift};
    std::array<Name, sizeof k_cons25_finals - 1> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = Name{k_cons25_finals[i], vk_function(static_cast<int>(i % 12) + 1), groups[i / 12]};
    }
    return names;
}();
constexpr Name k_cons25_names[] = {{'L', vk_insert, 0}, {'I', vk_prior, 0}, {'G', vk_next, 0}};

// CSI and a final byte with no parameter. xterm's and rxvt's meanings come
// first: Back-Tab and rxvt's Shift with the arrows are far more common than
// syscons' F14 to F18. Only F1 to F4 are syscons' F4 to F7, as xterm sends
// them as SS3, and as CSI only with a modifier.
const Name* plain_control_name(int final_byte) noexcept {
    if (const Name* name = find(k_control_names, final_byte)) {
        return name;
    }
    const Name* name = find(k_final_names, final_byte);
    if (name != nullptr && (name->virtual_key < vk_function(1) || name->virtual_key > vk_function(4))) {
        return name;
    }
    name = find(k_cons25_names, final_byte);
    return name ? name : find(k_cons25_function_names, final_byte);
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8, taken as Alt).
std::uint32_t modifiers_of_parameter(int m) noexcept {
    if (m < 2 || m > 16) {
        return 0;
    }
    const int bits = m - 1;
    return ((bits & 1) ? k_shift : 0) | ((bits & (2 | 8)) ? k_left_alt : 0) | ((bits & 4) ? k_left_ctrl : 0);
}

KeyRecord meaning(const Sequence& s) noexcept {
    KeyRecord record;
    const Name* name = nullptr;
    std::uint32_t modifiers = 0;
    switch (s.kind) {
        case Sequence::Kind::character:
            // A character is the key's whole meaning; only NUL has none.
            record.character = static_cast<char>(s.byte);
            if (s.byte == 0) {
                record.virtual_key = vk_space;  // Ctrl+Space
                modifiers = k_left_ctrl;
            }
            break;
        case Sequence::Kind::linux_function: record.virtual_key = vk_function(s.byte - 'A' + 1); break;
        case Sequence::Kind::control:
            if (s.parameters == 0) {
                name = plain_control_name(s.byte);
            } else if (s.byte == 'z') {
                name = find(k_sun_names, s.parameter[0]);
            } else if (const TildeForm* form = find(k_tilde_forms, s.byte)) {
                name = find(k_tilde_names, s.parameter[0]);
                modifiers = form->modifiers;
            } else {
                name = find(k_final_names, s.byte);
                name = name ? name : find(k_control_names, s.byte);
            }
            modifiers |= modifiers_of_parameter(s.parameter[1]);
            break;
        case Sequence::Kind::single_shift:
            name = find(k_final_names, s.byte);
            name = name ? name : find(k_single_shift_names, s.byte);
            // konsole sends ESC O 2 P, GNOME's old terminal ESC O 1 ; 2 P.
            modifiers = modifiers_of_parameter(s.parameters > 0 ? s.parameter[s.parameters - 1] : 0);
            if (s.byte == 'M') {
                record.character = '\r';  // keypad Enter
            }
            break;
        case Sequence::Kind::unknown: break;
    }
    if (name != nullptr) {
        record.virtual_key = name->virtual_key;
        modifiers |= name->modifiers;
    }
    if (s.kind == Sequence::Kind::unknown ||
        (s.kind != Sequence::Kind::character && record.virtual_key == vk_unknown)) {
        return KeyRecord{};  // consumed, and no table holds it
    }
    record.modifiers = modifiers | (s.escaped ? k_left_alt : 0);
    return record;
}

}  // namespace

bool TerminalKeyReader::read(KeyRecord& record) noexcept {
    Sequence sequence;
    if (!Grammar(source_, held_, sequence).read()) {
        return false;
    }
    record = meaning(sequence);
    return true;
}

void TerminalKeyReader::take_held_key() noexcept {
    // That key may bring the next one's first byte along too.
    KeyRecord dropped;
    while (held_ >= 0 && read(dropped)) {
    }
    held_ = -1;
}

}  // namespace prova
