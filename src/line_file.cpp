#include "line_file.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "text_stream.h"

namespace prova {
namespace {

constexpr char k_cr = '\r';
constexpr char k_ctrl_z = '\x1a';

}  // namespace

LineFile::~LineFile() {
    if (file_ != k_no_file) {
        flush_output();
        platform_.close(file_);
    }
}

void LineFile::open_for_writing(const char* name) noexcept {
    if (file_ != k_no_file) {
        flags_ |= k_failed;
        return;
    }
    const FileHandle file = open_locked(name, true);
    if (file == k_no_file) {
        flags_ |= k_failed;
        return;
    }
    // Cut at once, so old content is gone even if nothing is written; but
    // only under the lock, so as not to cut what another stream is using.
    if (!platform_.cut(file, 0)) {
        platform_.close(file);
        flags_ |= k_failed;
        return;
    }
    file_ = file;
    direction_ = Direction::writing;
    written_ = whole_ = 0;
    // Text given while no file was open is not this file's.
    pending_.clear();
}

void LineFile::open_for_reading(const char* name) noexcept {
    if (file_ != k_no_file) {
        flags_ |= k_failed;
        return;
    }
    const FileHandle file = open_locked(name, false);
    if (file == k_no_file) {
        flags_ |= k_failed;
        return;
    }
    file_ = file;
    direction_ = Direction::reading;
}

// Opens and locks, asking again while another process holds the file, open
// or locked, never without end: a busy open is made again, a lock held
// elsewhere asked for again on the file already open. A file system without
// locks leaves the file unlocked rather than refused.
FileHandle LineFile::open_locked(const char* name, bool writing) noexcept {
    const bool may_wait = writing || good();
    std::int64_t deadline = -1;  // set at the first refusal: a free file reads no clock
    FileHandle file = k_file_busy;
    for (;;) {
        if (file == k_file_busy) {
            file = writing ? platform_.open_for_writing(name) : platform_.open_for_reading(name);
        }
        if (file == k_no_file) {
            return k_no_file;
        }
        if (file != k_file_busy && platform_.lock(file, writing) != LockOutcome::held_elsewhere) {
            return file;
        }
        if (!may_wait || !wait_a_moment(deadline)) {
            if (file != k_file_busy) {
                platform_.close(file);
            }
            return k_no_file;
        }
    }
}

// A stream holds the file for a moment only, so the tries come close
// together; the wait is measured on the clock, as a pause may last longer
// than asked (a Windows Sleep ends on a clock tick). False when the wait is
// over, or there is no clock to measure it by.
bool LineFile::wait_a_moment(std::int64_t& deadline) noexcept {
    const std::int64_t now = platform_.clock_ms();
    if (now < 0) {
        return false;
    }
    if (deadline < 0) {
        deadline = now + k_lock_wait_ms;
    } else if (now >= deadline) {
        return false;
    }
    platform_.pause(k_lock_pause_ms);
    return true;
}

// On a closed stream the text waits for a file as any pending output does,
// and its line end or the close, finding none, adds the flag. A file open
// for reading cannot take it.
void LineFile::write_text(std::string_view text) noexcept {
    if (!good()) {
        return;
    }
    if (direction_ == Direction::reading || !append_output(text)) {
        pending_.clear();
        flags_ |= k_failed;
        return;
    }
    // A long text need not wait for its line end in memory.
    if (direction_ == Direction::writing && pending_.size() >= k_block_size && !flush_output()) {
        flags_ |= k_failed;
    }
}

void LineFile::end_line() noexcept {
    if (!good() || !append_output("\n")) {
        flags_ |= k_bad;
    }
    if (!flush_output()) {
        flags_ |= k_bad;
    }
}

void LineFile::close() noexcept {
    if (file_ == k_no_file) {
        pending_.clear();
        flags_ |= k_failed;
        return;
    }
    bool ok = flush_output();
    if (!platform_.close(file_)) {
        ok = false;
    }
    forget_file();
    if (!ok) {
        flags_ |= k_failed;
    }
}

bool LineFile::read_line_slowly(const char* lf, LineBuffer& buffer) noexcept {
    buffer.clear();
    bool taken = false;
    try {
        // Only LF ends a line: a CR is data unless an LF follows it, and
        // Ctrl-Z has already cut the block short.
        while (lf == nullptr) {
            taken = taken || next_ != end_;
            buffer.append(next_, static_cast<std::size_t>(end_ - next_));
            next_ = end_;
            if (!fill_block()) {
                flags_ |= taken ? k_end_of_data : k_end_of_data | k_failed;
                return taken;
            }
            lf = find_lf(next_, end_, false);
        }
        take_through(lf, buffer);
        return true;
    } catch (...) {
        // The line outgrew memory: the read fails, the program goes on.
        flags_ |= k_bad | k_failed;
        return false;
    }
}

bool LineFile::append_output(std::string_view text) noexcept {
    try {
        put_text(text, [this](std::string_view piece) { pending_.append(piece); });
        return true;
    } catch (...) {
        return false;
    }
}

bool LineFile::flush_output() noexcept {
    if (pending_.empty()) {
        return true;
    }
    if (file_ == k_no_file || direction_ != Direction::writing) {
        pending_.clear();
        return false;
    }
    const std::string_view sent(pending_.data(), write_all(pending_, [this](const char* data, std::size_t size) {
                                    return platform_.write(file_, data, size);
                                }));
    // Every LF of the output ends a line: the text's LFs became CR LF.
    const std::size_t last_lf = sent.rfind('\n');
    if (last_lf != std::string_view::npos) {
        whole_ = written_ + last_lf + 1;
    }
    written_ += sent.size();
    const bool ok = sent.size() == pending_.size();
    pending_.clear();
    // A line cut short (a full disk, a file-size limit) would read back as a
    // line of its own: the file keeps whole lines only.
    if (!ok && written_ != whole_ && platform_.cut(file_, whole_)) {
        written_ = whole_;
    }
    return ok;
}

// Reads the next block. A CR that ends it is held back to start the next
// block, where the byte after it decides it: before an LF it is part of the
// line end, before anything else it is data. Should no block come (the end
// of the file, a read error), the CR is the last byte of the data, and data.
// No byte is read twice, and reads stay on 4096-byte boundaries of the file,
// which the system serves fastest.
bool LineFile::fill_block() noexcept {
    char* begin = room_ + k_block_at;
    begin[-1] = 0;
    if (cr_held_) {
        *--begin = k_cr;
        cr_held_ = false;
    }
    char* end = room_ + k_block_at;
    if (!input_done_ && direction_ == Direction::reading) {
        const std::ptrdiff_t got = platform_.read(file_, end, k_block_size);
        if (got <= 0 || static_cast<std::size_t>(got) > k_block_size) {
            input_done_ = true;  // the end of the file; a read error counts as the same
        } else {
            end += got;
        }
    }
    // Ctrl-Z ends the data for good: the block ends before it.
    if (void* ctrl_z = std::memchr(begin, k_ctrl_z, static_cast<std::size_t>(end - begin))) {
        end = static_cast<char*>(ctrl_z);
        input_done_ = true;
    }
    if (end != begin && end[-1] == k_cr && !input_done_) {
        cr_held_ = true;
        --end;
    }
    next_ = begin;
    end_ = end;
    return end != begin || cr_held_;
}

void LineFile::forget_file() noexcept {
    file_ = k_no_file;
    direction_ = Direction::none;
    next_ = end_ = room_ + k_block_at;
    input_done_ = false;
    cr_held_ = false;
}

}  // namespace prova
