#include "terminal_keys.h"

#include <cstdint>

namespace prova {
namespace {

constexpr int k_esc = 0x1B;

// Virtual-key codes of the keys terminals send as sequences.
constexpr std::uint16_t vk_tab = 0x09;
constexpr std::uint16_t vk_clear = 0x0C;
constexpr std::uint16_t vk_enter = 0x0D;
constexpr std::uint16_t vk_space = 0x20;
constexpr std::uint16_t vk_page_up = 0x21;
constexpr std::uint16_t vk_page_down = 0x22;
constexpr std::uint16_t vk_end = 0x23;
constexpr std::uint16_t vk_home = 0x24;
constexpr std::uint16_t vk_left = 0x25;
constexpr std::uint16_t vk_up = 0x26;
constexpr std::uint16_t vk_right = 0x27;
constexpr std::uint16_t vk_down = 0x28;
constexpr std::uint16_t vk_insert = 0x2D;
constexpr std::uint16_t vk_delete = 0x2E;
constexpr std::uint16_t vk_numpad0 = 0x60;
constexpr std::uint16_t vk_multiply = 0x6A;
constexpr std::uint16_t vk_add = 0x6B;
constexpr std::uint16_t vk_subtract = 0x6D;
constexpr std::uint16_t vk_decimal = 0x6E;
constexpr std::uint16_t vk_divide = 0x6F;
constexpr std::uint16_t vk_f1 = 0x70;
constexpr std::uint16_t vk_unknown = 0x00;

std::uint16_t virtual_key_of_character(unsigned char c) noexcept {
    if (c >= 'a' && c <= 'z') {
        return static_cast<std::uint16_t>(c - 'a' + 'A');
    }
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\r' || c == k_esc) {
        return c;
    }
    if (c == 0x7F || c == 0x08) {
        return 0x08;  // Backspace
    }
    return vk_unknown;
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8, taken as Alt).
std::uint32_t modifiers_of_parameter(int m) noexcept {
    if (m < 2 || m > 16) {
        return 0;
    }
    const int bits = m - 1;
    std::uint32_t modifiers = 0;
    if (bits & 1) {
        modifiers |= k_shift;
    }
    if (bits & (2 | 8)) {
        modifiers |= k_left_alt;
    }
    if (bits & 4) {
        modifiers |= k_left_ctrl;
    }
    return modifiers;
}

// Keys of the form CSI n ~ (xterm's meaning where terminals disagree).
std::uint16_t virtual_key_of_tilde(int n) noexcept {
    switch (n) {
        case 1:
        case 7: return vk_home;  // tmux, screen, the Linux console; rxvt
        case 2: return vk_insert;
        case 3: return vk_delete;
        case 4:
        case 8: return vk_end;
        case 5: return vk_page_up;
        case 6: return vk_page_down;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return static_cast<std::uint16_t>(vk_f1 + n - 11);  // rxvt's F1-F4, everyone's F5
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return static_cast<std::uint16_t>(vk_f1 + 5 + n - 17);  // F6-F10
        case 23:
        case 24: return static_cast<std::uint16_t>(vk_f1 + 10 + n - 23);  // F11, F12
        default: return vk_unknown;                                       // F13 and up, or nothing known
    }
}

// Keys named by a final byte alone, in CSI and in SS3 form.
std::uint16_t virtual_key_of_final(int final_byte) noexcept {
    switch (final_byte) {
        case 'A': return vk_up;
        case 'B': return vk_down;
        case 'C': return vk_right;
        case 'D': return vk_left;
        case 'H': return vk_home;
        case 'F': return vk_end;
        case 'E': return vk_clear;  // keypad 5 without Num Lock
        case 'P':
        case 'Q':
        case 'R':
        case 'S': return static_cast<std::uint16_t>(vk_f1 + final_byte - 'P');
        default: return vk_unknown;
    }
}

class Decoder {
public:
    Decoder(ByteSource& source, KeyRecord& record) noexcept : source_(source), record_(record) {}

    bool run() noexcept {
        record_ = KeyRecord{};
        const int first = source_.next_byte(-1);
        if (first < 0) {
            return false;
        }
        if (first != k_esc) {
            character(first, 0);
            return true;
        }
        const int second = next();
        if (second == ByteSource::k_timeout) {
            character(k_esc, 0);  // a lone ESC is the Esc key
            return true;
        }
        if (second < 0) {
            return false;
        }
        return after_escape(second, 0);
    }

private:
    int next() noexcept { return source_.next_byte(k_key_gap_ms); }

    bool after_escape(int byte, std::uint32_t modifiers) noexcept {
        if (byte == '[') {
            return control_sequence(modifiers);
        }
        if (byte == 'O') {
            return single_shift(modifiers);
        }
        if (byte == k_esc && modifiers == 0) {
            // ESC ESC [ ... is how some terminals send Alt with a sequence.
            const int third = next();
            if (third == '[' || third == 'O') {
                return after_escape(third, k_left_alt);
            }
            if (third == ByteSource::k_failed) {
                return false;
            }
        }
        character(byte, k_left_alt);
        return true;
    }

    // A key with a character. A UTF-8 lead byte brings its continuation
    // bytes along; the key's character is the lead byte itself.
    void character(int byte, std::uint32_t modifiers) noexcept {
        const auto c = static_cast<unsigned char>(byte);
        record_.character = static_cast<char>(c);
        record_.virtual_key = virtual_key_of_character(c);
        record_.modifiers = modifiers;
        if (c == 0) {
            record_.virtual_key = vk_space;  // Ctrl+Space
            record_.modifiers |= k_left_ctrl;
        }
        int continuation = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : 0;
        while (continuation-- > 0) {
            const int more = next();
            if (more < 0 || (more & 0xC0) != 0x80) {
                break;
            }
        }
    }

    void special(std::uint16_t virtual_key, std::uint32_t modifiers) noexcept {
        record_.virtual_key = virtual_key;
        record_.modifiers = modifiers;
    }

    // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E.
    bool control_sequence(std::uint32_t modifiers) noexcept {
        int byte = next();
        if (byte == ByteSource::k_timeout) {
            character('[', k_left_alt);
            return true;
        }
        if (byte == '[') {
            // The Linux console's F1-F5: ESC [ [ A to E.
            const int last = next();
            if (last == ByteSource::k_failed) {
                return false;
            }
            special(last >= 'A' && last <= 'E' ? static_cast<std::uint16_t>(vk_f1 + last - 'A') : vk_unknown,
                    modifiers);
            return true;
        }
        Parameters parameters;
        if (!read_parameters(byte, parameters)) {
            return byte != ByteSource::k_failed;
        }
        bool intermediates = false;
        while (byte >= 0x20 && byte <= 0x2F) {
            intermediates = true;
            byte = next();
        }
        if (byte < 0x40 || byte > 0x7E) {
            special(vk_unknown, 0);  // broken off: consumed and skipped
            return byte != ByteSource::k_failed;
        }
        if (intermediates || parameters.private_marker) {
            special(vk_unknown, 0);
            return true;
        }
        const int n = parameters.count > 0 ? parameters.value[0] : 0;
        const std::uint32_t m = modifiers | modifiers_of_parameter(parameters.value[1]);
        switch (byte) {
            case '~': special(virtual_key_of_tilde(n), m); break;
            case '^': special(virtual_key_of_tilde(n), modifiers | k_left_ctrl); break;  // rxvt
            case '@': special(virtual_key_of_tilde(n), modifiers | k_left_ctrl | k_shift); break;
            case 'Z': special(vk_tab, modifiers | k_shift); break;  // Shift+Tab
            case 'a':
            case 'b':
            case 'c':
            case 'd':  // rxvt's Shift+arrows
                special(virtual_key_of_final(byte - 'a' + 'A'), modifiers | k_shift);
                break;
            default: special(virtual_key_of_final(byte), m); break;
        }
        return true;
    }

    // SS3: ESC O, optional parameters (a modifier), a final byte.
    bool single_shift(std::uint32_t modifiers) noexcept {
        int byte = next();
        if (byte == ByteSource::k_timeout) {
            character('O', k_left_alt);
            return true;
        }
        Parameters parameters;
        if (!read_parameters(byte, parameters)) {
            return byte != ByteSource::k_failed;
        }
        if (byte < 0x40 || byte > 0x7E) {
            special(vk_unknown, 0);
            return byte != ByteSource::k_failed;
        }
        if (parameters.count > 2 || parameters.private_marker) {
            special(vk_unknown, 0);  // no key of this form has more
            return true;
        }
        const int last = parameters.count > 0 ? parameters.value[parameters.count - 1] : 0;
        const std::uint32_t m = modifiers | modifiers_of_parameter(last);
        if (byte >= 'p' && byte <= 'y') {
            special(static_cast<std::uint16_t>(vk_numpad0 + byte - 'p'), m);
        } else if (byte >= 'a' && byte <= 'd') {
            special(virtual_key_of_final(byte - 'a' + 'A'), modifiers | k_left_ctrl);  // rxvt's Ctrl+arrows
        } else {
            switch (byte) {
                case 'M':
                    special(vk_enter, m);
                    record_.character = '\r';  // keypad Enter
                    break;
                case 'j': special(vk_multiply, m); break;
                case 'k': special(vk_add, m); break;
                case 'm': special(vk_subtract, m); break;
                case 'n': special(vk_decimal, m); break;
                case 'o': special(vk_divide, m); break;
                default: special(virtual_key_of_final(byte), m); break;
            }
        }
        return true;
    }

    struct Parameters {
        int value[2] = {0, 0};
        int count = 0;
        bool private_marker = false;
    };

    // Reads parameter bytes starting with `byte`; leaves the first byte after
    // them in `byte`. False when the sequence broke off (timeout or failure).
    bool read_parameters(int& byte, Parameters& parameters) noexcept {
        bool digits = false;
        while (byte >= 0x30 && byte <= 0x3F) {
            if (byte >= '0' && byte <= '9') {
                if (!digits) {
                    digits = true;
                    ++parameters.count;
                }
                if (parameters.count <= 2) {
                    int& v = parameters.value[parameters.count - 1];
                    v = v < 10000 ? v * 10 + (byte - '0') : v;
                }
            } else if (byte == ';') {
                if (!digits) {
                    ++parameters.count;  // an empty parameter
                }
                digits = false;
            } else {
                parameters.private_marker = true;
            }
            byte = next();
        }
        if (byte < 0) {
            special(vk_unknown, 0);
            return false;
        }
        return true;
    }

    ByteSource& source_;
    KeyRecord& record_;
};

}  // namespace

bool read_terminal_key(ByteSource& source, KeyRecord& record) noexcept {
    return Decoder(source, record).run();
}

}  // namespace prova
