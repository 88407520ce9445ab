#include "line_file.h"

#include <cstring>

#include "text_stream.h"

namespace prova {
namespace {

constexpr char k_cr = '\r';
constexpr char k_lf = '\n';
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
    const FileHandle file = platform_.open_for_writing(name);
    if (file == k_no_file) {
        flags_ |= k_failed;
        return;
    }
    // Cut at once, so old content is gone even if nothing is written.
    if (!platform_.cut(file)) {
        platform_.close(file);
        flags_ |= k_failed;
        return;
    }
    file_ = file;
    direction_ = Direction::writing;
}

void LineFile::open_for_reading(const char* name) noexcept {
    if (file_ != k_no_file) {
        flags_ |= k_failed;
        return;
    }
    const FileHandle file = platform_.open_for_reading(name);
    if (file == k_no_file) {
        flags_ |= k_failed;
        return;
    }
    file_ = file;
    direction_ = Direction::reading;
}

void LineFile::write_text(std::string_view text) noexcept {
    if (!good()) {
        return;
    }
    if (direction_ != Direction::writing || !append_output(text)) {
        pending_.clear();
        flags_ |= k_failed;
        return;
    }
    // A long text need not wait for its line end in memory.
    if (pending_.size() >= k_block_size && !flush_output()) {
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
    const bool writable = file_ != k_no_file && direction_ == Direction::writing;
    const bool ok = pending_.empty() || (writable && write_all(pending_, [this](const char* data, std::size_t size) {
                                             return platform_.write(file_, data, size);
                                         }));
    pending_.clear();
    return ok;
}

// Reads the next block. A CR that ends it is decided here by looking at the
// next byte, which is given back to start the next block: reads stay on
// 4096-byte boundaries of the file, which the system serves fastest. A CR
// whose LF follows is held back to start the next block too, so that the
// pair is seen whole; should that block not come, the CR is the last byte
// of the data, and data. Where the byte cannot be given back, it is kept
// instead: an LF joins this block, any other byte starts the next one.
bool LineFile::fill_block() noexcept {
    char* begin = room_ + k_block_at;
    begin[-1] = 0;
    if (carry_ >= 0) {
        *--begin = static_cast<char>(carry_);
        carry_ = -1;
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
        char after = 0;
        if (platform_.read(file_, &after, 1) != 1) {
            input_done_ = true;  // the CR is the last byte there is
        } else if (platform_.give_back_byte(file_)) {
            if (after == k_lf) {
                carry_ = k_cr;
                --end;
            }
        } else if (after == k_lf) {
            *end++ = k_lf;
        } else {
            carry_ = static_cast<unsigned char>(after);
        }
    }
    next_ = begin;
    end_ = end;
    return end != begin || carry_ >= 0;
}

void LineFile::forget_file() noexcept {
    file_ = k_no_file;
    direction_ = Direction::none;
    next_ = end_ = room_ + k_block_at;
    input_done_ = false;
    carry_ = -1;
}

}  // namespace prova
