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
        failed_ = true;
        return;
    }
    const FileHandle file = platform_.open_for_writing(name);
    if (file == k_no_file) {
        failed_ = true;
        return;
    }
    // Cut at once, so old content is gone even if nothing is written.
    if (!platform_.cut(file)) {
        platform_.close(file);
        failed_ = true;
        return;
    }
    file_ = file;
    direction_ = Direction::writing;
}

void LineFile::open_for_reading(const char* name) noexcept {
    if (file_ != k_no_file) {
        failed_ = true;
        return;
    }
    const FileHandle file = platform_.open_for_reading(name);
    if (file == k_no_file) {
        failed_ = true;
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
        failed_ = true;
        return;
    }
    // A long text need not wait for its line end in memory.
    if (pending_.size() >= k_block_size && !flush_output()) {
        failed_ = true;
    }
}

void LineFile::end_line() noexcept {
    if (!good() || !append_output("\n")) {
        bad_ = true;
    }
    if (!flush_output()) {
        bad_ = true;
    }
}

void LineFile::close() noexcept {
    if (file_ == k_no_file) {
        pending_.clear();
        failed_ = true;
        return;
    }
    bool ok = flush_output();
    if (!platform_.close(file_)) {
        ok = false;
    }
    forget_file();
    if (!ok) {
        failed_ = true;
    }
}

bool LineFile::read_line_across_blocks(LineBuffer& buffer) noexcept {
    if (!good()) {
        failed_ = true;
        return false;
    }
    buffer.clear();
    bool taken = false;
    try {
        for (;;) {
            if (next_ == end_ && !fill_block()) {
                end_of_data_ = true;
                break;
            }
            // Only LF ends a line: a CR is data unless an LF follows it, and
            // Ctrl-Z has already cut the block short.
            const char* begin = block_ + next_;
            const std::size_t size = end_ - next_;
            const char* lf = find_lf(begin, size);
            taken = true;
            if (lf == nullptr) {
                // A CR whose LF starts the next block waits for it there.
                buffer.append(begin, cr_before_lf_ ? size - 1 : size);
                next_ = end_;
                continue;
            }
            // A pair split by a block end never reaches here split: its CR
            // was held back above, or its LF joined the CR's block.
            buffer.append(begin, text_before(begin, lf));
            next_ = static_cast<std::size_t>(lf - block_) + 1;
            return true;
        }
    } catch (...) {
        // The line outgrew memory: the read fails, the program goes on.
        bad_ = true;
        failed_ = true;
        return false;
    }
    if (!taken) {
        failed_ = true;
        return false;
    }
    return true;
}

bool LineFile::append_output(std::string_view text) noexcept {
    try {
        return put_text(text, [this](std::string_view piece) {
            pending_.append(piece);
            return true;
        });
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
// next byte, which is given back to start the next block. Giving back keeps
// every read on a 4096-byte boundary of the file, which the system serves
// fastest; where it cannot be given back, the byte is kept instead (an LF
// joins this block, so the pair is seen whole).
bool LineFile::fill_block() noexcept {
    next_ = end_ = 0;
    cr_before_lf_ = false;
    if (input_done_ || direction_ != Direction::reading) {
        return false;
    }
    std::size_t have = 0;
    if (has_carry_) {
        block_[0] = carry_;
        has_carry_ = false;
        have = 1;
    }
    const std::ptrdiff_t got = platform_.read(file_, block_ + have, k_block_size - have);
    if (got <= 0 || static_cast<std::size_t>(got) > k_block_size - have) {
        // The end of the file; a read error counts as the same.
        input_done_ = true;
    } else {
        have += static_cast<std::size_t>(got);
    }
    // Ctrl-Z ends the data for good: the block ends before it.
    if (const void* ctrl_z = std::memchr(block_, k_ctrl_z, have)) {
        have = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - block_);
        input_done_ = true;
    }
    if (have == 0) {
        return false;
    }
    end_ = have;
    if (block_[end_ - 1] == k_cr && !input_done_) {
        char next = 0;
        const std::ptrdiff_t peeked = platform_.read(file_, &next, 1);
        if (peeked != 1) {
            input_done_ = true;  // the CR is the last byte there is
        } else if (platform_.give_back_byte(file_)) {
            cr_before_lf_ = next == k_lf;
        } else if (next == k_lf) {
            block_[end_++] = k_lf;
        } else {
            carry_ = next;
            has_carry_ = true;
        }
    }
    return true;
}

void LineFile::forget_file() noexcept {
    file_ = k_no_file;
    direction_ = Direction::none;
    next_ = end_ = 0;
    input_done_ = false;
    has_carry_ = false;
    cr_before_lf_ = false;
}

}  // namespace prova
