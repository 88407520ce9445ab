// The terminal decoder against what terminals are documented to send: every
// sequence that terminfo lists, for a broad set of terminals, for the keys
// the special-key table holds and their modified forms.
#include "terminfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "key_wait.h"
#include "terminal_keys.h"
#include "virtual_keys.h"

namespace prova::terminfo_tests {
namespace {

using testing::k_terminals;

constexpr std::uint32_t shift = k_shift, alt = k_left_alt, ctrl = k_left_ctrl;

struct Meaning {
    std::uint16_t virtual_key;
    std::uint32_t modifiers;
    bool operator==(const Meaning&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Meaning& m) {
    return os << "{vk 0x" << std::hex << m.virtual_key << ", modifiers 0x" << m.modifiers << std::dec << "}";
}

// The key a record stands for: a character's is the key that types it.
std::uint16_t key_of(const KeyRecord& record) {
    switch (record.character) {
        case 0x7F:
        case 0x08: return vk_back;
        case '\t': return vk_tab;
        case '\r': return vk_return;
        default:
            if (record.character >= 'a' && record.character <= 'z') {
                return vk_letter(static_cast<char>(record.character - 'a' + 'A'));
            }
            return record.virtual_key;
    }
}

// xterm's names for modified keys: kUP, kUP3 to kUP7 and so on. No digit
// is Shift; 3 Alt, 4 Shift+Alt, 5 Ctrl, 6 Ctrl+Shift, 7 Ctrl+Alt.
std::optional<Meaning> modified_key(const std::string& cap) {
    static const std::map<std::string, std::uint16_t> keys = {
        {"UP", vk_up},   {"DN", vk_down},   {"LFT", vk_left},  {"RIT", vk_right}, {"HOM", vk_home},
        {"END", vk_end}, {"IC", vk_insert}, {"DC", vk_delete}, {"NXT", vk_next},  {"PRV", vk_prior},
    };
    static const std::uint32_t by_digit[] = {shift, shift, shift, alt, shift | alt, ctrl, ctrl | shift, ctrl | alt};
    if (cap.size() < 3 || cap[0] != 'k') {
        return std::nullopt;
    }
    const char last = cap.back();
    const bool digit = last >= '3' && last <= '7';
    const auto key = keys.find(cap.substr(1, cap.size() - 1 - (digit ? 1 : 0)));
    if (key == keys.end()) {
        return std::nullopt;
    }
    return Meaning{key->second, by_digit[digit ? last - '0' : 0]};
}

// The number N of a cap kfN, or -1.
int function_number(const std::string& cap) {
    if (cap.size() < 3 || cap.compare(0, 2, "kf") != 0 || cap.find_first_not_of("0123456789", 2) != std::string::npos) {
        return -1;
    }
    return std::stoi(cap.substr(2));
}

// Function keys past F12 are modified F1 to F12 in both numberings that
// terminals use: xterm's (F13 is Shift+F1, then Ctrl, Ctrl+Shift, Alt,
// Alt+Shift, twelve each) and rxvt's, which the Linux console and PuTTY
// share (F13 to F20 are Shift+F3 to F10, F21 and F22 Shift+F11 and F12,
// F23 to F34 Ctrl+F1 to F12, F35 to F44 Ctrl+Shift+F3 to F12).
std::optional<Meaning> function_key(int n, bool rxvt_numbering) {
    if (n == 0) {
        return std::nullopt;  // no such key on a PC keyboard
    }
    if (n <= 12) {
        return Meaning{vk_function(n), 0};
    }
    if (!rxvt_numbering) {
        static const std::uint32_t groups[] = {shift, ctrl, ctrl | shift, alt, alt | shift};
        const int group = (n - 13) / 12;
        return group < 5 ? std::optional<Meaning>(Meaning{vk_function((n - 13) % 12 + 1), groups[group]})
                         : std::nullopt;
    }
    if (n <= 22) {
        return Meaning{vk_function(n - 10), shift};
    }
    if (n <= 34) {
        return Meaning{vk_function(n - 22), ctrl};
    }
    if (n <= 44) {
        return Meaning{vk_function(n - 32), ctrl | shift};
    }
    return std::nullopt;
}

// What the cap names, where it is a key of the table; nullopt for keys that
// need only be consumed whole (the keypad's own caps).
std::optional<Meaning> meaning_of(const std::string& cap, bool rxvt_numbering) {
    static const std::map<std::string, Meaning> plain = {
        {"kcuu1", {vk_up, 0}},    {"kcud1", {vk_down, 0}}, {"kcub1", {vk_left, 0}},   {"kcuf1", {vk_right, 0}},
        {"khome", {vk_home, 0}},  {"kend", {vk_end, 0}},   {"kich1", {vk_insert, 0}}, {"kdch1", {vk_delete, 0}},
        {"knp", {vk_next, 0}},    {"kpp", {vk_prior, 0}},  {"kbs", {vk_back, 0}},     {"kcbt", {vk_tab, shift}},
        {"kent", {vk_return, 0}},
    };
    if (const auto it = plain.find(cap); it != plain.end()) {
        return it->second;
    }
    if (const int n = function_number(cap); n >= 0) {
        return function_key(n, rxvt_numbering);
    }
    return modified_key(cap);
}

bool checked_cap(const std::string& cap) {
    static const std::set<std::string> keypad = {"ka1", "ka3", "kb2", "kc1", "kc3"};
    return keypad.count(cap) == 1 || function_number(cap) >= 0 || meaning_of(cap, false).has_value();
}

// Sequences that two terminals give two meanings, and the one the decoder
// takes: that of the terminal more common today. nullopt: not a key of the
// table there, so it is consumed and the wait goes on.
const std::map<std::string, std::optional<Meaning>> k_chosen = {
    // xterm's cursor keys in application mode; rxvt alone sends them for
    // Ctrl+Shift with the arrows.
    {"\x1bOA", Meaning{vk_up, 0}},
    {"\x1bOB", Meaning{vk_down, 0}},
    {"\x1bOC", Meaning{vk_right, 0}},
    {"\x1bOD", Meaning{vk_left, 0}},
    // ESC before a character is Alt in xterm and nearly all terminals; the
    // Linux console alone sends ESC Tab for Back-Tab.
    {"\x1b\t", Meaning{vk_tab, alt}},
    // xterm's keypad in application mode; the vt100 sent F5 to F10 there.
    {"\x1bOt", Meaning{vk_numpad(4), 0}},
    {"\x1bOu", Meaning{vk_numpad(5), 0}},
    {"\x1bOv", Meaning{vk_numpad(6), 0}},
    {"\x1bOl", Meaning{vk_add, 0}},  // xterm's keypad comma, which a PC keyboard lacks; the Linux console's +
    {"\x1bOw", Meaning{vk_numpad(7), 0}},
    {"\x1bOx", Meaning{vk_numpad(8), 0}},
    // DEL is Backspace nearly everywhere; the illumos console and syscons
    // send it for Delete.
    {"\x7f", Meaning{vk_back, 0}},
    // syscons' F14 to F18 (Shift+F2 to F6) are xterm's Back-Tab and rxvt's
    // Shift with the arrows.
    {"\x1b[Z", Meaning{vk_tab, shift}},
    {"\x1b[a", Meaning{vk_up, shift}},
    {"\x1b[b", Meaning{vk_down, shift}},
    {"\x1b[c", Meaning{vk_right, shift}},
    {"\x1b[d", Meaning{vk_left, shift}},
    // syscons' F1, F4 and Insert are st's Ctrl+Delete, Delete and
    // Ctrl+Insert with the keypad in its normal mode.
    {"\x1b[M", Meaning{vk_delete, ctrl}},
    {"\x1b[P", Meaning{vk_delete, 0}},
    {"\x1b[L", Meaning{vk_insert, ctrl}},
    // rxvt's, the Linux console's and PuTTY's Shift+F6 is xterm's Menu key:
    // a function key ends the wait.
    {"\x1b[29~", Meaning{vk_function(6), shift}},
    // syscons' Page Up and F3 are the focus reports of xterm and nearly
    // every terminal since, which a mode left on sends: no key.
    {"\x1b[I", std::nullopt},
    {"\x1b[O", std::nullopt},
    // syscons' Page Down is keypad 5 without Num Lock (kb2) on the Linux
    // console, in PuTTY and under tmux, which has no code.
    {"\x1b[G", std::nullopt},
    // macOS's Terminal sends Alt with Left and Right as Emacs' word moves;
    // everywhere else these are Alt+b and Alt+f.
    {"\x1b"
     "b",
     Meaning{vk_letter('B'), alt}},
    {"\x1b"
     "f",
     Meaning{vk_letter('F'), alt}},
};

struct Decoded {
    KeyRecord record;
    bool next_key_whole;  // the key after it is read whole, as the next one
    bool ends_wait;
};

// The sequence followed by the next key, 'z', as one burst of bytes, from a
// terminal whose erase character is `erase`.
Decoded decode(const std::string& bytes, int erase) {
    class Burst : public ByteSource {
    public:
        Burst(std::string b, int erase) : bytes_(std::move(b)), erase_(erase) {}
        int next_byte(int timeout_ms) noexcept override {
            if (at_ == bytes_.size()) {
                return timeout_ms < 0 ? k_failed : k_timeout;
            }
            return static_cast<unsigned char>(bytes_[at_++]);
        }
        int erase_character() const noexcept override { return erase_; }

    private:
        std::string bytes_;
        int erase_;
        std::size_t at_ = 0;
    } burst(bytes + "z", erase);
    Decoded d{};
    TerminalKeyReader keys(burst);
    EXPECT_TRUE(keys.read(d.record));
    KeyRecord next;
    d.next_key_whole = keys.read(next) && next.character == 'z' && !keys.read(next);
    int code = 0;
    PendingCodes pending;
    d.ends_wait = code_for_key(d.record, code, pending);
    return d;
}

TEST(Terminfo, EveryListedKeyEndsTheWaitAndIsConsumedWhole) {
    if (!testing::terminfo_available()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "infocmp is missing (ncurses-bin)";
        }
        GTEST_SKIP() << "infocmp is missing (ncurses-bin)";
    }
    std::map<std::string, std::set<std::string>> meanings;  // sequence -> meanings named
    int checked = 0, terminals = 0, only_consumed = 0, chosen = 0;
    std::set<std::string> distinct;
    std::string missing;  // terminals the database lacks
    for (const char* terminal : k_terminals) {
        const auto caps = testing::terminfo_strings(terminal);
        if (caps.empty()) {
            missing += std::string(" ") + terminal;
            continue;
        }
        ++terminals;
        const auto kf13 = caps.find("kf13");
        const bool rxvt_numbering = kf13 != caps.end() && kf13->second == "\x1b[25~";
        // The terminal's own Backspace is its erase character, as its
        // users have it set.
        const auto kbs = caps.find("kbs");
        const int erase = kbs != caps.end() && kbs->second == "\b" ? 0x08 : 0x7F;
        for (const auto& [cap, bytes] : caps) {
            if (!checked_cap(cap) || bytes.empty()) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << terminal << " " << cap << " " << ::testing::PrintToString(bytes));
            ++checked;
            distinct.insert(bytes);
            const Decoded d = decode(bytes, erase);
            EXPECT_TRUE(d.next_key_whole) << "consumed whole, and nothing of the next key";
            std::optional<Meaning> expected = meaning_of(cap, rxvt_numbering);
            if (expected) {
                meanings[bytes].insert(::testing::PrintToString(*expected));
            }
            if (const auto it = k_chosen.find(bytes); it != k_chosen.end()) {
                expected = it->second;
                ++chosen;
            }
            if (bytes == "\x7f" || bytes == "\b") {
                // The erase character is Backspace, the other Ctrl+Backspace.
                expected = Meaning{vk_back, bytes[0] == erase ? 0 : ctrl};
            }
            if (!expected) {
                ++only_consumed;
                continue;
            }
            EXPECT_TRUE(d.ends_wait);
            EXPECT_EQ((Meaning{key_of(d.record), d.record.modifiers}), *expected);
        }
    }
    for (const auto& [bytes, named] : meanings) {
        EXPECT_TRUE(named.size() == 1 || k_chosen.count(bytes) == 1)
            << ::testing::PrintToString(bytes) << " has two meanings and no choice made";
    }
    std::cout << "terminfo: " << checked << " sequences (" << distinct.size() << " distinct) of " << terminals
              << " terminals; " << chosen << " read by the more common meaning, " << only_consumed
              << " only consumed\n";
    if (!missing.empty()) {
        // Most of these come with ncurses-term, the rest of the database.
        if (std::getenv("CI") != nullptr) {
            ADD_FAILURE() << "terminfo knows no" << missing << " (ncurses-term)";
        } else {
            GTEST_SKIP() << "terminfo knows no" << missing << " (install ncurses-term); the others were checked";
        }
    }
}

}  // namespace
}  // namespace prova::terminfo_tests
