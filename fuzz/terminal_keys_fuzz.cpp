// The terminal decoder on any bytes, with pauses between them where the
// fuzzer says: every input ends, every key takes at least one byte, a key
// decodes the same and ends at the same byte when nothing follows the bytes
// read so far (so it never depends on bytes beyond those), and the records
// are sane.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "key_wait.h"
#include "terminal_keys.h"

namespace {

// Pairs of (byte, flags): flag bit 0 puts a pause before the byte. After the
// last byte: pauses forever when `then_pause`, else a hang-up.
class Script : public prova::ByteSource {
public:
    Script(const std::vector<int>& bytes, const std::vector<bool>& pause, std::size_t begin, std::size_t end,
           bool then_pause)
        : bytes_(bytes), pause_(pause), at_(begin), end_(end), then_pause_(then_pause) {}

    int next_byte(int timeout_ms) noexcept override {
        if (at_ == end_) {
            return then_pause_ && timeout_ms >= 0 ? k_timeout : k_failed;
        }
        if (pause_[at_] && !paused_ && timeout_ms >= 0) {
            paused_ = true;
            return k_timeout;
        }
        paused_ = false;
        return bytes_[at_++];
    }

    std::size_t at() const { return at_; }

private:
    const std::vector<int>& bytes_;
    const std::vector<bool>& pause_;
    std::size_t at_, end_;
    bool then_pause_;
    bool paused_ = false;
};

bool same(const prova::KeyRecord& a, const prova::KeyRecord& b) {
    if (a.trail_size != b.trail_size) {
        return false;
    }
    for (std::uint8_t i = 0; i < a.trail_size; ++i) {
        if (a.trail[i] != b.trail[i]) {
            return false;
        }
    }
    return a.is_key == b.is_key && a.key_down == b.key_down && a.virtual_key == b.virtual_key &&
           a.character == b.character && a.modifiers == b.modifiers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<int> bytes;
    std::vector<bool> pause;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        bytes.push_back(data[i]);
        pause.push_back((data[i + 1] & 1) != 0);
    }
    constexpr std::uint32_t known = prova::k_shift | prova::k_left_alt | prova::k_left_ctrl;
    Script whole(bytes, pause, 0, bytes.size(), true);
    prova::TerminalKeyReader keys(whole);
    std::size_t begin = 0;
    prova::KeyRecord record;
    while (whole.at() < bytes.size() || keys.holds_byte()) {
        if (!keys.read(record)) {
            std::abort();  // nothing fails while bytes or pauses remain
        }
        // Bytes given back are the next keys': this one ends before them.
        const std::size_t gave_back = keys.held_bytes();
        const std::size_t end = whole.at() - gave_back;
        // A trail only with a character, and never more than it has room for.
        const bool trail_sane =
            record.trail_size <= sizeof record.trail && (record.trail_size == 0 || record.character != 0);
        if (end <= begin || !record.is_key || !record.key_down || (record.modifiers & ~known) != 0 || !trail_sane) {
            std::abort();
        }
        // The same alone, followed by nothing but the bytes read so far: it
        // ends where it ended. (Bytes given back by the key before it may be
        // left unread.)
        Script alone(bytes, pause, begin, whole.at(), true);
        prova::TerminalKeyReader alone_keys(alone);
        prova::KeyRecord again;
        if (!alone_keys.read(again) || alone.at() - alone_keys.held_bytes() != end || !same(record, again)) {
            std::abort();
        }
        int code = 0;
        prova::PendingCodes pending;
        prova::code_for_key(record, code, pending);
        if (pending.next() < -0x80 || pending.next() > 0xFF) {
            std::abort();
        }
        begin = end;
    }
    return 0;
}
