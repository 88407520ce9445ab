// LineFile's reader against a plain model of the translation, one byte at a
// time, over a fake file whose reads return fuzzer-chosen sizes, so block
// ends fall anywhere. Any difference in lines, flags or buffer is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "line_file.h"

namespace {

// The file as the rules describe it, without blocks.
class Model {
public:
    explicit Model(std::string bytes) : bytes_(std::move(bytes)) {}

    bool read_line(std::string& buffer) {
        if (bad_ || end_of_data_ || failed_) {
            failed_ = true;
            return false;
        }
        buffer.clear();
        bool taken = false;
        for (;;) {
            const int c = next();
            if (c < 0) {
                end_of_data_ = true;
                break;
            }
            taken = true;
            if (c == '\n') {
                break;
            }
            buffer.push_back(static_cast<char>(c));
        }
        if (!taken) {
            failed_ = true;
        }
        return taken;
    }

    bool bad_ = false, end_of_data_ = false, failed_ = false;

private:
    int next() {
        if (ended_ || at_ == bytes_.size()) {
            return -1;
        }
        const unsigned char b = static_cast<unsigned char>(bytes_[at_]);
        if (b == 0x1A) {
            ended_ = true;
            return -1;
        }
        ++at_;
        if (b == '\r' && at_ < bytes_.size() && bytes_[at_] == '\n') {
            ++at_;
            return '\n';
        }
        return b;
    }

    std::string bytes_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Layout: a control byte, n read sizes, then the file.
    if (size < 1) {
        return 0;
    }
    const std::size_t control = data[0];
    const std::size_t reads = control & 0x1F;
    if (size < 1 + reads) {
        return 0;
    }
    prova::testing::FakePlatform fake;
    for (std::size_t i = 0; i < reads; ++i) {
        // 0 stands for a full block; otherwise 1 to 255 bytes.
        fake.read_sizes.push_back(data[1 + i] == 0 ? prova::LineFile::k_block_size : data[1 + i]);
    }
    std::string bytes(reinterpret_cast<const char*>(data) + 1 + reads, size - 1 - reads);
    if (control & 0x40) {
        bytes.insert(0, prova::LineFile::k_block_size - 1, 'p');  // a CR may end the first full block
    }
    fake.files["f"] = bytes;

    prova::LineFile file(fake);
    file.open_for_reading("f");
    Model model(bytes);
    std::string got = "before", expected = "before";
    for (int i = 0; i < 100000; ++i) {
        const bool a = file.read_line(got);
        const bool b = model.read_line(expected);
        if (a != b || got != expected || file.bad() != model.bad_ || file.end_of_data() != model.end_of_data_ ||
            file.failed() != model.failed_) {
            std::abort();
        }
        if (!a) {
            break;
        }
    }
    return 0;
}
