#include "line_file.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace prova {
namespace {

constexpr char k_cr = '\r';
constexpr char k_lf = '\n';
constexpr char k_ctrl_z = '\x1a';

// The first CR, LF or Ctrl-Z in [p, end), or end. Everything else is copied
// through untouched, so runs between these bytes are appended whole; eight
// bytes are tested at a time, which keeps long lines near memchr's speed.
const char* find_special(const char* p, const char* end) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t lf = word ^ (ones * 0x0a);
            const std::uint64_t cr = word ^ (ones * 0x0d);
            const std::uint64_t cz = word ^ (ones * 0x1a);
            // A zero byte in any of the three marks a hit; the lowest marked
            // byte is exact even where borrows mark higher ones falsely.
            const std::uint64_t hits = ((lf - ones) & ~lf) | ((cr - ones) & ~cr) | ((cz - ones) & ~cz);
            if (hits & highs) {
                return p + std::countr_zero(hits & highs) / 8;
            }
            p += 8;
        }
    }
    for (; p != end; ++p) {
        if (*p == k_lf || *p == k_cr || *p == k_ctrl_z) {
            break;
        }
    }
    return p;
}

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

bool LineFile::read_line(LineBuffer& buffer) noexcept {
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
            const char* begin = block_ + next_;
            const char* end = block_ + end_;
            const char* hit = find_special(begin, end);
            if (hit != begin) {
                buffer.append(begin, hit);
                taken = true;
            }
            if (hit == end) {
                next_ = end_;
                continue;
            }
            next_ = static_cast<std::size_t>(hit - block_) + 1;
            if (*hit == k_lf) {
                return true;
            }
            if (*hit == k_cr) {
                if (hit + 1 != end && hit[1] == k_lf) {
                    ++next_;
                    return true;
                }
                buffer.push_back(k_cr);
                taken = true;
                continue;
            }
            // Ctrl-Z: the data ends here for good.
            input_done_ = true;
            next_ = end_ = 0;
            end_of_data_ = true;
            break;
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
        for (;;) {
            const std::size_t lf = text.find(k_lf);
            if (lf == std::string_view::npos) {
                pending_.append(text);
                return true;
            }
            pending_.append(text.data(), lf);
            pending_.append("\r\n", 2);
            text.remove_prefix(lf + 1);
        }
    } catch (...) {
        return false;
    }
}

bool LineFile::flush_output() noexcept {
    if (pending_.empty()) {
        return true;
    }
    bool ok = file_ != k_no_file && direction_ == Direction::writing;
    const char* data = pending_.data();
    std::size_t left = pending_.size();
    while (ok && left > 0) {
        const std::ptrdiff_t taken = platform_.write(file_, data, left);
        if (taken <= 0 || static_cast<std::size_t>(taken) > left) {
            ok = false;
        } else {
            data += taken;
            left -= static_cast<std::size_t>(taken);
        }
    }
    pending_.clear();
    return ok;
}

// Reads the next block. A CR that ends it is decided here by looking at the
// next byte: an LF joins the block, so the pair is seen whole; any other byte
// is given back to be read again with the next block.
bool LineFile::fill_block() noexcept {
    next_ = end_ = 0;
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
    if (have == 0) {
        return false;
    }
    end_ = have;
    if (block_[end_ - 1] == k_cr && !input_done_) {
        char next = 0;
        const std::ptrdiff_t peeked = platform_.read(file_, &next, 1);
        if (peeked != 1) {
            input_done_ = true;  // the CR is the last byte there is
        } else if (next == k_lf) {
            block_[end_++] = k_lf;
        } else if (!platform_.give_back_byte(file_)) {
            // A file that cannot seek back (a pipe): keep the byte instead.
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
}

}  // namespace prova
