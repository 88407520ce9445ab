// The terminfo database as the tests' outside reference for the bytes a
// terminal sends for each key: read with infocmp (ncurses-bin), for the
// terminals that ncurses-term describes. Test side only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace prova::testing {

// The terminals whose keys the tests check.
inline const char* const k_terminals[] = {
    "xterm",
    "xterm-256color",
    "rxvt",
    "rxvt-unicode-256color",
    "Eterm",
    "linux",
    "screen",
    "screen-256color",
    "tmux-256color",
    "putty-256color",
    "konsole-256color",
    "gnome-256color",
    "sun-color",
    "cons25",
    "wsvt25",
    "pccon",
    "nsterm",
    "vte-256color",
    "st-256color",
    "alacritty",
    "kitty",
    "mintty",
    "ms-terminal",
    "vt100",
    "vt220",
};

// A capability's value as terminfo writes it, turned into its bytes.
inline std::string terminfo_bytes(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '^' && i + 1 < value.size()) {
            const char next = value[++i];
            out += next == '?' ? '\x7f' : static_cast<char>(next & 0x1f);
        } else if (c == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            switch (next) {
                case 'E':
                case 'e': out += '\x1b'; break;
                case 'n':
                case 'l': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 's': out += ' '; break;
                default:
                    if (next >= '0' && next <= '7') {
                        int code = next - '0';
                        for (int digits = 1;
                             digits < 3 && i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '7';
                             ++digits) {
                            code = code * 8 + (value[++i] - '0');
                        }
                        out += static_cast<char>(code == 0 ? 0x80 : code);  // \0 stands for 0x80
                    } else {
                        out += next;  // \\ \, \^ \:
                    }
            }
        } else {
            out += c;
        }
    }
    return out;
}

// The string capabilities of `terminal`, by name, with extended ones
// (xterm's kUP5 and the like); empty when infocmp does not know it.
inline std::map<std::string, std::string> terminfo_strings(const std::string& terminal) {
    std::map<std::string, std::string> caps;
    const std::string command = "infocmp -x -1 '" + terminal + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return caps;
    }
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        // "\tname=value," with escaped commas inside the value.
        const std::size_t start = line.find_first_not_of(" \t");
        const std::size_t equals = line.find('=');
        if (start != std::string::npos && line[start] != '#' && equals != std::string::npos && line.back() == ',') {
            caps[line.substr(start, equals - start)] =
                terminfo_bytes(line.substr(equals + 1, line.size() - equals - 2));
        }
        line.clear();
    }
    pclose(pipe);
    return caps;
}

inline bool terminfo_available() {
    return std::system("infocmp -V >/dev/null 2>&1") == 0;
}

}  // namespace prova::testing
