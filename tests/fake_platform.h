// An in-memory stand-in for the operating system. Faults are named by
// operation and occurrence: the 2nd read fails, the 1st cut fails, the 1st
// write and every later one fail, the 2nd write_output takes one byte less.
// Reads can return fewer bytes, the files hold the data reads return, and
// the console plays back a script of key records. Locks exclude each other
// as the system's do between processes, and a failed "lock" finds the lock
// held elsewhere. The record of calls is bounded: a loop of calls that never
// ends fails the test that runs it (aborts a program without GoogleTest),
// and every call past the bound fails, so that the loop ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace prova::testing {

class FakePlatform : public Platform {
public:
    // The file system: name -> content, and names that are directories.
    std::map<std::string, std::string> files;
    std::set<std::string> directories;
    std::set<std::string> read_only;

    // Standard output: what it took, and also the end of `output_file`
    // where it is that file (as `>>` makes it).
    bool console_output = false;
    std::string output_file;
    std::string output;
    std::vector<std::size_t> output_writes;  // size of each write taken

    // The console. `console_mode` is what the device is set to now.
    bool has_console = true;
    int console_mode = 0x1F7;
    std::vector<KeyRecord> keys;
    std::size_t next_key = 0;
    bool waited = false;            // a key was read, or reading was tried
    int handles_open_at_wait = -1;  // files open when the console mode was saved

    // What another program holds on a file: an exclusive lock excludes
    // every other, a shared one an exclusive one. Each open handle's lock
    // counts as another program's to the others.
    enum class Lock { shared, exclusive };
    std::map<std::string, Lock> locked_elsewhere;
    // Files another program has open in a way that excludes every open for
    // now (Windows' sharing): an open gives k_file_busy.
    std::set<std::string> open_elsewhere;
    // When the other program lets go of a file, its lock and its open, on
    // the fake clock; without an entry it holds them for good.
    std::map<std::string, std::int64_t> let_go_at;
    bool locks_supported = true;               // false: every lock is not_supported
    static constexpr int k_for_good = 10'000;  // tries at a lock or an open the fake plays along
    static constexpr std::int64_t k_clock_start_ms = 1000;
    int paused_ms = 0;  // all pauses together: the clock reads k_clock_start_ms + paused_ms
    std::int64_t now_ms() const { return k_clock_start_ms + paused_ms; }

    // The file system's room: a write that would go past this many bytes of
    // a file takes what fits, and one at the limit fails (a file-size limit,
    // a full disk).
    std::size_t file_size_limit = static_cast<std::size_t>(-1);

    // More calls than any test makes: past this, every call fails.
    static constexpr std::size_t k_max_calls = 100'000;

    // The `occurrence`-th call of `operation` fails (from 1, counted per
    // operation); with `from_then_on`, every later one too.
    void fail(const std::string& operation, int occurrence, bool from_then_on = false) {
        faults_.push_back({operation, occurrence, from_then_on});
    }
    // The `occurrence`-th call of `operation` ("write" or "write_output")
    // takes one byte less than offered.
    void shorten(const std::string& operation, int occurrence) { shortened_.insert({operation, occurrence}); }
    std::size_t max_write = static_cast<std::size_t>(-1);  // every write takes at most this
    std::vector<std::size_t> read_sizes;                   // the n-th read returns at most this

    // How often `operation` was called; the order of all calls.
    int count(const std::string& operation) const {
        const auto it = counts_.find(operation);
        return it == counts_.end() ? 0 : it->second;
    }
    std::vector<std::string> log;

    int open_handles() const { return static_cast<int>(open_.size()); }

    void begin_program() noexcept override { log.push_back("begin"); }
    void end_program() noexcept override { log.push_back("end"); }

    FileHandle open_for_writing(const char* name) noexcept override {
        if (call("open_for_writing") || directories.count(name) || read_only.count(name)) {
            return k_no_file;
        }
        if (busy("open_for_writing", name)) {
            return k_file_busy;
        }
        files[name];  // created if missing, content kept until cut
        return add_handle(name, true);
    }

    bool cut(FileHandle file, std::uint64_t length) noexcept override {
        if (call("cut")) {
            return false;
        }
        files[open_.at(file).name].resize(static_cast<std::size_t>(length));
        return true;
    }

    FileHandle open_for_reading(const char* name) noexcept override {
        if (call("open_for_reading") || !files.count(name)) {
            return k_no_file;
        }
        if (busy("open_for_reading", name)) {
            return k_file_busy;
        }
        return add_handle(name, false);
    }

    LockOutcome lock(FileHandle file, bool exclusive) noexcept override {
        Handle& h = open_.at(file);
        const Lock wanted = exclusive ? Lock::exclusive : Lock::shared;
        // Past any wait a stream should make, a lock held for good is let
        // go, so that a stream that would wait for ever fails its test
        // rather than hanging it.
        const bool given_up = count("lock") >= k_for_good;
        if (!given_up && (call("lock") || (locks_supported && locked(file, h.name, wanted)))) {
            return LockOutcome::held_elsewhere;
        }
        if (!locks_supported) {
            return LockOutcome::not_supported;
        }
        h.lock = wanted;
        return LockOutcome::locked;
    }

    // The clock moves on by the pauses alone; a failed "clock" reads -1.
    void pause(int milliseconds) noexcept override {
        call("pause");
        paused_ms += milliseconds;
    }

    std::int64_t clock_ms() noexcept override { return call("clock") ? -1 : now_ms(); }

    std::ptrdiff_t read(FileHandle file, char* data, std::size_t size) noexcept override {
        const std::size_t index = static_cast<std::size_t>(count("read"));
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
        std::size_t n = take("write", size);
        if (call("write")) {
            return -1;
        }
        Handle& h = open_.at(file);
        if (!h.writable || h.position >= file_size_limit) {
            return -1;
        }
        n = std::min(n, file_size_limit - h.position);
        std::string& content = files[h.name];
        content.resize(std::max(content.size(), h.position + n));
        std::copy_n(data, n, content.begin() + static_cast<std::ptrdiff_t>(h.position));
        h.position += n;
        return static_cast<std::ptrdiff_t>(n);
    }

    bool close(FileHandle file) noexcept override {
        const bool failed = call("close");
        open_.erase(file);  // a failed close still lets go of the handle
        return !failed;
    }

    bool output_is_console() noexcept override { return !call("output_is_console") && console_output; }
    bool output_is(FileHandle file) noexcept override {
        return !call("output_is") && !output_file.empty() && open_.at(file).name == output_file;
    }

    std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept override {
        const std::size_t n = take("write_output", size);
        if (call("write_output")) {
            return -1;
        }
        output.append(data, n);
        output_writes.push_back(n);
        if (!output_file.empty()) {
            files[output_file].append(data, n);
        }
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
        std::optional<Lock> lock = std::nullopt;
    };

    struct Fault {
        std::string operation;
        int occurrence;
        bool from_then_on;
    };

    // Counts a call and tells whether it is to fail.
    bool call(const std::string& name) {
        if (log.size() >= k_max_calls) {
            if (!ran_away_) {
                ran_away_ = true;
#ifdef ADD_FAILURE
                ADD_FAILURE() << "more than " << k_max_calls << " platform calls, the last " << name
                              << ": a loop that never ends";
#else
                std::abort();
#endif
            }
            return true;
        }
        log.push_back(name);
        const int n = ++counts_[name];
        return std::any_of(faults_.begin(), faults_.end(), [&](const Fault& f) {
            return f.operation == name && (n == f.occurrence || (f.from_then_on && n > f.occurrence));
        });
    }

    // How much of `size` the next call of `operation` takes.
    std::size_t take(const std::string& operation, std::size_t size) const {
        std::size_t n = std::min(size, max_write);
        if (shortened_.count({operation, count(operation) + 1}) && n > 0) {
            --n;
        }
        return n;
    }

    // Whether the other program still holds what it holds on `name`.
    bool held_elsewhere(const std::string& name) const {
        const auto until = let_go_at.find(name);
        return until == let_go_at.end() || now_ms() < until->second;
    }

    // Whether this open of `name` finds it open elsewhere. Past any wait a
    // stream should make, the other program lets go, as for a lock.
    bool busy(const std::string& operation, const std::string& name) const {
        return open_elsewhere.count(name) && held_elsewhere(name) && count(operation) < k_for_good;
    }

    // Whether a lock of another program, or of another open handle,
    // excludes `wanted` on `name`.
    bool locked(FileHandle self, const std::string& name, Lock wanted) const {
        const auto excludes = [wanted](Lock held) { return held == Lock::exclusive || wanted == Lock::exclusive; };
        const auto elsewhere = locked_elsewhere.find(name);
        if (elsewhere != locked_elsewhere.end() && excludes(elsewhere->second) && held_elsewhere(name)) {
            return true;
        }
        return std::any_of(open_.begin(), open_.end(), [&](const auto& entry) {
            const Handle& other = entry.second;
            return entry.first != self && other.name == name && other.lock && excludes(*other.lock);
        });
    }

    FileHandle add_handle(const std::string& name, bool writable) {
        const FileHandle handle = next_handle_++;
        open_[handle] = Handle{name, writable};
        return handle;
    }

    std::vector<Fault> faults_;
    std::set<std::pair<std::string, int>> shortened_;
    std::map<std::string, int> counts_;
    std::map<FileHandle, Handle> open_;
    FileHandle next_handle_ = 3;
    int saved_mode_ = -1;
    bool ran_away_ = false;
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
