// The operating system as the program needs it: files, standard output and the
// console. The operations wrap system calls; the rules of behaviour live in
// the callers, so a fake platform can stand in for the system in tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prova {

// An open file of the platform, or k_no_file.
using FileHandle = std::intptr_t;
inline constexpr FileHandle k_no_file = -1;
// What an open gives instead of a file when another program has the file
// open in a way that excludes this open for now: tried again as a lock
// held elsewhere is.
inline constexpr FileHandle k_file_busy = -2;

// Modifier bits of a key record; the values are the Windows console's own.
inline constexpr std::uint32_t k_right_alt = 0x01;
inline constexpr std::uint32_t k_left_alt = 0x02;
inline constexpr std::uint32_t k_right_ctrl = 0x04;
inline constexpr std::uint32_t k_left_ctrl = 0x08;
inline constexpr std::uint32_t k_shift = 0x10;

// One console input event, reduced to what the key wait looks at.
struct KeyRecord {
    bool is_key = true;  // false for any other kind of console event
    bool key_down = true;
    std::uint16_t virtual_key = 0;  // a Windows virtual-key code
    char character = 0;             // 0 when the key gives no character
    // The character's further bytes, where it takes more than one in the
    // console's encoding (a UTF-8 or double-byte character).
    char trail[3] = {};
    std::uint8_t trail_size = 0;
    std::uint32_t modifiers = 0;  // k_* bits
};

// What one try at a lock found: got it, another process holds a lock that
// excludes it, or the file system has no locks.
enum class LockOutcome { locked, held_elsewhere, not_supported };

// Where a system needs a rule the other has no counterpart for, the rule
// lives in its platform file and is stated here, at the call it belongs to.
class Platform {
public:
    virtual ~Platform() = default;

    // Called once before the program's work and once after it: prepares the
    // process and opens the console input device, then closes it. On POSIX,
    // SIGPIPE and SIGXFSZ are blocked from here on, so that a closed pipe on
    // standard output, or a file-size limit, fails the write (EPIPE, EFBIG)
    // instead of ending the run; and nothing the program opens, here or
    // later, takes descriptor 0, 1 or 2, so that a standard descriptor
    // closed at the start stays closed (an open whose descriptor cannot be
    // moved above them fails).
    virtual void begin_program() noexcept = 0;
    virtual void end_program() noexcept = 0;

    // Opens or creates `name` with write access only, shared with other
    // processes; k_no_file on failure. Neither locks nor cuts the file. On
    // POSIX only a regular file is kept, and the open never waits for a
    // peer: a FIFO, a socket or a device of that name fails it; a new file
    // is asked for with mode 0666, which the umask narrows. On Windows either
    // open gives k_file_busy for ERROR_SHARING_VIOLATION and
    // ERROR_LOCK_VIOLATION.
    virtual FileHandle open_for_writing(const char* name) noexcept = 0;
    // Cuts an open file to `length` bytes; false on failure.
    virtual bool cut(FileHandle file, std::uint64_t length) noexcept = 0;
    // Opens the existing file `name` with read access only, shared, without
    // a lock; k_no_file on failure (missing, no right to read, not a regular
    // file: POSIX refuses a directory, a FIFO, a socket or a device, without
    // waiting for a peer).
    virtual FileHandle open_for_reading(const char* name) noexcept = 0;

    // One try, without waiting, at a lock of the whole open file, as far as
    // it ever grows, held until the file is closed: exclusive (the file
    // must be open for writing) or shared (open for reading). Locks held by
    // one process need not exclude each other.
    // On POSIX: a record lock, fcntl F_SETLK (F_WRLCK or F_RDLCK), advisory:
    // a program that takes none still reads and writes the file. It belongs
    // to the process, and any close of the file lets go of it. EAGAIN and
    // EACCES are held_elsewhere; any other failure (ENOLCK, EINVAL,
    // EOPNOTSUPP: no locks on that file system) is not_supported.
    // On Windows: LockFileEx with LOCKFILE_FAIL_IMMEDIATELY, mandatory: while
    // it is held, other handles' writes of the file fail, and their reads
    // too under an exclusive one; two handles of one process exclude each
    // other as two processes do.
    // ERROR_LOCK_VIOLATION is held_elsewhere; any other failure (a network
    // redirector or a device without locks) is not_supported.
    virtual LockOutcome lock(FileHandle file, bool exclusive) noexcept = 0;
    // Waits `milliseconds`, the whole time: on POSIX a signal that wakes the
    // wait early does not shorten it (nanosleep goes on with the rest); on
    // Windows Sleep, which nothing wakes early, and which may wait up to a
    // tick of the system clock (about 16 ms) longer.
    virtual void pause(int milliseconds) noexcept = 0;
    // Milliseconds on a clock that only goes forward, from any start; -1
    // when it cannot be read. On POSIX clock_gettime(CLOCK_MONOTONIC), on
    // Windows GetTickCount64.
    virtual std::int64_t clock_ms() noexcept = 0;

    // Reads up to `size` bytes: the count read, 0 at the end of the file, -1 on error.
    virtual std::ptrdiff_t read(FileHandle file, char* data, std::size_t size) noexcept = 0;
    // Writes up to `size` bytes: the count taken (possibly fewer), -1 on error.
    virtual std::ptrdiff_t write(FileHandle file, const char* data, std::size_t size) noexcept = 0;
    virtual bool close(FileHandle file) noexcept = 0;

    // True when standard output is a console or terminal; on Windows any
    // character device (FILE_TYPE_CHAR): the console, but NUL, COM and LPT too.
    virtual bool output_is_console() noexcept = 0;
    // True when standard output writes to the very file `file` is open on,
    // by whatever name it was opened. On Windows: one volume serial number
    // and one file index; where Wine names no volume for standard output (a
    // handle from its Unix side), the index alone.
    virtual bool output_is(FileHandle file) noexcept = 0;
    // Writes to standard output: the count taken, -1 on error.
    virtual std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept = 0;

    // The console input device's mode: remember the current one, switch to
    // raw input (no line input, no echo, Ctrl+C as a key), put the remembered
    // one back. Each returns false when the console call fails; switching
    // also when the mode read back afterwards is not raw in full.
    //
    // Between the switch and the restore the platform gives the console back
    // whenever the program leaves it; the README says when that is.
    // On POSIX the terminal session does it (terminal_session.h): each
    // signal of k_handled_table puts the mode back and then takes its
    // default action; the ones the C library refuses a handler are held by
    // the kernel's own sigprocmask while raw, and taken once the mode is
    // back. Raw is taken in the foreground only; at every switch, after a
    // stop too, the mode found (unless it is still the raw one) is the one
    // remembered. A failed restore is tried again. A signal ignored or
    // blocked at the start stays so; PARMRK is cleared and read back.
    // On Windows a console control handler puts the mode back for every
    // control event before the default handling ends the program.
    virtual bool save_console_mode() noexcept = 0;
    virtual bool set_console_raw() noexcept = 0;
    // Puts the remembered mode back only while the console is still in the
    // raw mode the switch read back: the mode belongs to the console, so a
    // mode another program set meanwhile (a second run that ended first)
    // stays, and counts as put back. The platform's own restores, from a
    // signal or a control event, follow the same rule.
    virtual bool restore_console_mode() noexcept = 0;
    // Blocks until the console has one input event; false when reading fails.
    // On POSIX the terminal's bytes are read with select() (macOS's poll()
    // does not serve terminals), poll() only past FD_SETSIZE, and decoded by
    // TerminalKeyReader (terminal_keys.h). A key whose first byte came with
    // the key that ended the wait is read to its end by the restore and
    // dropped. Backspace is the byte the saved mode's VERASE names, given as
    // 8; the other of DEL and BS is Ctrl+Backspace, 127.
    // On Windows records are read as UTF-16 and a character given in the
    // console's input code page, all its bytes, VK_PACKET's too. A release of
    // Alt that carries a character (Alt+numpad, pasted text) is a press of
    // it; every other release stays one. A surrogate pair is read from both
    // halves' records, skipping releases and Alt's press between them, the
    // second waited for as any key; a half alone is the code page's
    // replacement, and the record after it stays in the console.
    virtual bool read_key(KeyRecord& record) noexcept = 0;
};

// The platform of the system the program was built for.
Platform& system_platform() noexcept;

}  // namespace prova
