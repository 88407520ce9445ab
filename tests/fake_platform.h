// An in-memory stand-in for the operating system. Every call can be made to
// fail, writes can take fewer bytes than offered, reads can return fewer
// bytes, and the console plays back a script of key records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace prova::testing {

class FakePlatform : public Platform {
public:
    // The file system: name -> content, and names that are directories.
    std::map<std::string, std::string> files;
    std::set<std::string> directories;
    std::set<std::string> read_only;

    // Standard output.
    bool console_output = false;
    std::string output;
    std::vector<std::size_t> output_writes;  // size of each write taken

    // The console. `console_mode` is what the device is set to now.
    bool has_console = true;
    int console_mode = 0x1F7;
    std::vector<KeyRecord> keys;
    std::size_t next_key = 0;
    bool waited = false;            // a key was read, or reading was tried
    int handles_open_at_wait = -1;  // files open when the console mode was saved

    // Faults. Calls are counted from 1 across all operations but the
    // program's begin and end.
    int calls = 0;
    int fail_call = 0;  // this call fails
    bool fail_from_then_on = false;
    int writes = 0;       // file and output writes
    int short_write = 0;  // this write takes one byte less
    std::size_t max_write = static_cast<std::size_t>(-1);
    std::vector<std::size_t> read_sizes;  // the n-th read returns at most this
    std::size_t reads = 0;
    bool fail_give_back = false;
    std::vector<std::string> log;  // one name per call, in order

    int open_handles() const { return static_cast<int>(open_.size()); }

    void begin_program() noexcept override { log.push_back("begin"); }
    void end_program() noexcept override { log.push_back("end"); }

    FileHandle open_for_writing(const char* name) noexcept override {
        if (call("open_for_writing") || directories.count(name) || read_only.count(name)) {
            return k_no_file;
        }
        files[name];  // created if missing, content kept until cut
        return add_handle(name, true);
    }

    bool cut(FileHandle file) noexcept override {
        if (call("cut")) {
            return false;
        }
        files[open_.at(file).name].clear();
        return true;
    }

    FileHandle open_for_reading(const char* name) noexcept override {
        if (call("open_for_reading") || !files.count(name)) {
            return k_no_file;
        }
        return add_handle(name, false);
    }

    std::ptrdiff_t read(FileHandle file, char* data, std::size_t size) noexcept override {
        const std::size_t index = reads++;
        if (call("read")) {
            return -1;
        }
        Handle& h = open_.at(file);
        if (h.writable) {
            return -1;
        }
        const std::string& content = files[h.name];
        std::size_t n = std::min(size, content.size() - std::min(h.position, content.size()));
        if (index < read_sizes.size()) {
            n = std::min(n, read_sizes[index]);
        }
        std::copy_n(content.data() + h.position, n, data);
        h.position += n;
        return static_cast<std::ptrdiff_t>(n);
    }

    std::ptrdiff_t write(FileHandle file, const char* data, std::size_t size) noexcept override {
        const std::size_t n = take(size);
        if (call("write")) {
            return -1;
        }
        Handle& h = open_.at(file);
        if (!h.writable) {
            return -1;
        }
        std::string& content = files[h.name];
        if (content.size() < h.position) {
            content.resize(h.position);
        }
        content.replace(h.position, n, data, n);
        h.position += n;
        return static_cast<std::ptrdiff_t>(n);
    }

    bool give_back_byte(FileHandle file) noexcept override {
        if (call("give_back_byte") || fail_give_back) {
            return false;
        }
        Handle& h = open_.at(file);
        if (h.position == 0) {
            return false;
        }
        --h.position;
        return true;
    }

    bool close(FileHandle file) noexcept override {
        const bool failed = call("close");
        open_.erase(file);  // a failed close still lets go of the handle
        return !failed;
    }

    bool output_is_console() noexcept override { return !call("output_is_console") && console_output; }

    std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept override {
        const std::size_t n = take(size);
        if (call("write_output")) {
            return -1;
        }
        output.append(data, n);
        output_writes.push_back(n);
        return static_cast<std::ptrdiff_t>(n);
    }

    bool save_console_mode() noexcept override {
        if (call("save_console_mode") || !has_console) {
            return false;
        }
        saved_mode_ = console_mode;
        handles_open_at_wait = open_handles();
        return true;
    }

    bool set_console_raw() noexcept override {
        if (call("set_console_raw")) {
            console_mode &= ~0xF;  // a failed switch may take in part
            return false;
        }
        if (!has_console) {
            return false;
        }
        console_mode = 0;
        return true;
    }

    bool restore_console_mode() noexcept override {
        if (call("restore_console_mode") || !has_console) {
            return false;
        }
        console_mode = saved_mode_;
        return true;
    }

    bool read_key(KeyRecord& record) noexcept override {
        waited = true;
        if (call("read_key") || next_key == keys.size()) {
            return false;
        }
        record = keys[next_key++];
        return true;
    }

private:
    struct Handle {
        std::string name;
        bool writable;
        std::size_t position = 0;
    };

    // Counts a call and tells whether it is to fail.
    bool call(const char* name) {
        log.push_back(name);
        ++calls;
        return fail_call != 0 && (calls == fail_call || (fail_from_then_on && calls > fail_call));
    }

    std::size_t take(std::size_t size) {
        ++writes;
        std::size_t n = std::min(size, max_write);
        if (writes == short_write && n > 0) {
            --n;
        }
        return n;
    }

    FileHandle add_handle(const std::string& name, bool writable) {
        const FileHandle handle = next_handle_++;
        open_[handle] = Handle{name, writable};
        return handle;
    }

    std::map<FileHandle, Handle> open_;
    FileHandle next_handle_ = 3;
    int saved_mode_ = -1;
};

// A key press with a character, and one without (a virtual key).
inline KeyRecord char_key(char c, std::uint32_t modifiers = 0) {
    KeyRecord r;
    r.character = c;
    r.modifiers = modifiers;
    return r;
}

inline KeyRecord vk_key(std::uint16_t virtual_key, std::uint32_t modifiers = 0) {
    KeyRecord r;
    r.virtual_key = virtual_key;
    r.modifiers = modifiers;
    return r;
}

}  // namespace prova::testing
