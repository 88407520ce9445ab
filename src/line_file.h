// LineFile: a text stream over one file at a time. Lines end in LF inside the
// program and in CR LF in the file. Failures are never reported, only recorded
// in three sticky flags that no operation clears.
#pragma once

#include <cstddef>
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

    // Opens or creates `name` and cuts it to length 0. Adds `failed` when a
    // file is already open, the open fails or the cut fails.
    void open_for_writing(const char* name) noexcept;
    // Opens the existing file `name`. Adds `failed` when a file is already
    // open or the open fails. Neither open ever clears a flag.
    void open_for_reading(const char* name) noexcept;

    // Appends `text` to the pending output; does nothing on a stream that is
    // not good. Adds `failed` when the file cannot take the text.
    void write_text(std::string_view text) noexcept;
    // Appends LF and hands all pending output to the file. Adds `bad` on a
    // stream that is not good or when the write fails.
    void end_line() noexcept;
    // Writes what is pending and closes the file. Adds `failed` when no file
    // is open or the final write or the close fails.
    void close() noexcept;

    // Reads the next line into `buffer`. True when a line was read (possibly
    // empty, possibly adding `end_of_data` when the file ends without a line
    // end). False when nothing was taken: adds `failed`; on a stream that was
    // not good already, `buffer` is left untouched.
    bool read_line(LineBuffer& buffer) noexcept;

    bool good() const noexcept { return !bad_ && !end_of_data_ && !failed_; }
    bool bad() const noexcept { return bad_; }
    bool end_of_data() const noexcept { return end_of_data_; }
    bool failed() const noexcept { return failed_; }

private:
    enum class Direction { none, writing, reading };

    bool append_output(std::string_view text) noexcept;
    bool flush_output() noexcept;
    bool fill_block() noexcept;
    void forget_file() noexcept;

    Platform& platform_;
    FileHandle file_ = k_no_file;
    Direction direction_ = Direction::none;

    // Output already translated to the file's bytes, not yet written.
    std::string pending_;

    // Input read ahead: block_[next_, end_) is not yet taken. A CR that ends a
    // block has been decided already: either its LF starts the next block
    // (cr_before_lf_), or, where the file could not give the LF back, the LF
    // stands after it, one byte past a full block.
    char block_[k_block_size + 1];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool cr_before_lf_ = false;
    bool input_done_ = false;  // end of file, read error or Ctrl-Z seen
    bool has_carry_ = false;   // a byte looked at that could not be given back
    char carry_ = 0;

    bool bad_ = false;
    bool end_of_data_ = false;
    bool failed_ = false;
};

}  // namespace prova
