// LineFile: a text stream over one file at a time, opened for writing or for
// reading. Lines end in LF inside the program and in CR LF in the file.
//
// Failures are never reported, only recorded in three sticky flags that no
// operation clears, not even a successful open:
//   failed       an operation could not do what it was asked: an open, a
//                close, text the file could not take, a read with no line;
//   bad          the stream lost a line it had accepted: its line end could
//                not be written, or was asked of a stream already not good;
//   end_of_data  a read met the end of the data.
// So a write that fails while text is being taken adds `failed`, and one
// that fails at a line end adds `bad`.
//
// Reading: the file is read in blocks of 4096 bytes. LF ends a line and is
// not stored; a CR just before it is dropped, any other CR is data. A CR
// that ends a block is decided by the first byte of the next one, or is
// data when none comes. Ctrl-Z (0x1A) ends the data for good, and a read
// error counts as the end of the data.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform.h"

namespace prova {

// One line, without its line end; 8-bit characters, no conversion.
using LineBuffer = std::string;

class LineFile {
public:
    static constexpr std::size_t k_block_size = 4096;

    explicit LineFile(Platform& platform) noexcept : platform_(platform) {}
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Each open locks the whole file until the close: exclusively for
    // writing, from before the cut, and shared for reading. So streams in
    // different processes never meet: none cuts or writes the file while
    // another writes or reads it, and reads go side by side. A lock held
    // elsewhere, or an open refused as busy (k_file_busy), is tried for
    // again every k_lock_pause_ms until k_lock_wait_ms have passed since the
    // first refusal; then the open fails and the file is closed untouched:
    // waiting for good could wait for a program that never lets go. An
    // open for reading on a stream already not good tries once only: it
    // could read nothing anyway. Where the file system has no locks, the
    // file is used unlocked.
    static constexpr int k_lock_wait_ms = 2000;
    static constexpr int k_lock_pause_ms = 5;

    // Opens or creates `name`, locks it and cuts it to length 0. Adds
    // `failed` when a file is already open, or the open, the lock or the
    // cut fails.
    void open_for_writing(const char* name) noexcept;
    // Opens the existing file `name` and locks it shared. Adds `failed` when
    // a file is already open, or the open or the lock fails.
    void open_for_reading(const char* name) noexcept;

    // Appends `text` to the pending output; does nothing on a stream that is
    // not good. Adds `failed` when the file cannot take the text (a file open
    // for reading). On a closed stream the text waits: the line end then
    // adds `bad`, the close `failed`, and an open for writing drops it.
    void write_text(std::string_view text) noexcept;
    // Appends LF and hands all pending output to the file. Adds `bad` on a
    // stream that is not good or when the write fails. A write that fails
    // cuts the file back to the end of its last whole line.
    void end_line() noexcept;
    // Writes what is pending and closes the file. Adds `failed` when no file
    // is open or the final write or the close fails.
    void close() noexcept;

    // Reads the next line into `buffer`. True when a line was read (possibly
    // empty, possibly adding `end_of_data` when the file ends without a line
    // end). False when nothing was taken: adds `failed`; on a stream that was
    // not good already, `buffer` is left untouched.
    bool read_line(LineBuffer& buffer) noexcept {
        // Most lines end inside the block already read: those are taken here,
        // without a call. Only a line that fits the buffer's room is, so
        // nothing here allocates.
        if (flags_ == 0) {
            const char* lf = find_lf(next_, end_, buffer.size() < 8);
            if (lf != nullptr) [[likely]] {
                const std::size_t size = text_size(lf);
                if (size <= buffer.capacity()) [[likely]] {
                    buffer.resize(size);
                    std::memcpy(buffer.data(), next_, size);
                    next_ = lf + 1;
                    return true;
                }
            }
            return read_line_slowly(lf, buffer);
        }
        flags_ |= k_failed;
        return false;
    }

    // True when the open file is the one standard output writes to.
    bool is_standard_output() noexcept { return file_ != k_no_file && platform_.output_is(file_); }

    bool good() const noexcept { return flags_ == 0; }
    bool bad() const noexcept { return (flags_ & k_bad) != 0; }
    bool end_of_data() const noexcept { return (flags_ & k_end_of_data) != 0; }
    bool failed() const noexcept { return (flags_ & k_failed) != 0; }

private:
    enum class Direction { none, writing, reading };
    // The flags, as bits: the stream is good when none is set.
    static constexpr std::uint8_t k_bad = 1, k_end_of_data = 2, k_failed = 4;

    // The first LF in [begin, end), or null. For a short line a call to
    // memchr costs more than the search, and lines are mostly as long as the
    // one before: after a short one the first eight bytes are looked at in
    // place.
    static const char* find_lf(const char* begin, const char* end, bool short_line) noexcept {
        std::size_t size = static_cast<std::size_t>(end - begin);
        if (short_line && size >= 8) [[unlikely]] {
            std::uint64_t word;
            std::memcpy(&word, begin, 8);
            const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0A;
            constexpr bool little = std::endian::native == std::endian::little;
            std::uint64_t lfs;
            if constexpr (little) {
                // The high bit of each byte that is LF; bytes after the
                // first LF may be marked too, which the lowest mark ignores.
                lfs = (x - 0x0101010101010101) & ~x & 0x8080808080808080;
            } else {
                // The high bit of each byte that is LF, and of no other.
                constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
                lfs = ~(((x & low7) + low7) | x | low7);
            }
            if (lfs != 0) {
                const int bit = little ? std::countr_zero(lfs) : std::countl_zero(lfs);
                return begin + (static_cast<unsigned>(bit) >> 3);
            }
            begin += 8;
            size -= 8;
        }
        return static_cast<const char*>(std::memchr(begin, '\n', size));
    }
    // How much of the line from next_ to its LF is text: all but a CR just
    // before the LF. The byte before a block is never a CR, so this may look.
    std::size_t text_size(const char* lf) const noexcept {
        return static_cast<std::size_t>(lf - next_) - (lf[-1] == '\r' ? 1 : 0);
    }
    // Appends the line's text up to `lf` and moves past the LF.
    void take_through(const char* lf, LineBuffer& buffer) {
        buffer.append(next_, text_size(lf));
        next_ = lf + 1;
    }

    FileHandle open_locked(const char* name, bool writing) noexcept;
    bool wait_a_moment(std::int64_t& deadline) noexcept;
    bool read_line_slowly(const char* lf, LineBuffer& buffer) noexcept;
    bool append_output(std::string_view text) noexcept;
    bool flush_output() noexcept;
    bool fill_block() noexcept;
    void forget_file() noexcept;

    Platform& platform_;
    FileHandle file_ = k_no_file;
    Direction direction_ = Direction::none;
    std::uint8_t flags_ = 0;

    // Input read ahead. A block is read into room_ + k_block_at. Before it
    // stand a byte that is never a CR, so that the byte before a line can
    // always be looked at, and the place of a CR held back from the end of
    // the block before. [next_, end_) is not yet taken.
    static constexpr std::size_t k_block_at = 2;
    char room_[k_block_at + k_block_size] = {};
    const char* next_ = room_ + k_block_at;
    const char* end_ = room_ + k_block_at;
    bool input_done_ = false;  // end of file, read error or Ctrl-Z seen
    bool cr_held_ = false;     // a CR ended the last block: it starts the next

    // Output already translated to the file's bytes, not yet written.
    std::string pending_;
    // Bytes written to the file since it was cut, and of them those up to
    // the end of the last whole line.
    std::uint64_t written_ = 0;
    std::uint64_t whole_ = 0;
};

}  // namespace prova
