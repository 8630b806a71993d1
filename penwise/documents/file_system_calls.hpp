#pragma once

// The small steps over the system's file calls that reading a file and both
// kinds of save share, and the temporary files beside a file saved. Internal
// to this library.

#include "penwise/documents/file_io.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include <sys/types.h>

struct stat;

namespace penwise {

/// The errno of the system call that has just failed; never 0.
int last_error();

/// Why a file whose status is `info` cannot be opened for writing, not being a regular file.
int not_regular_reason(const struct stat& info);

/// Writes all of `bytes` to `fd`, through interrupted and partial writes; false
/// (with errno set) when a write fails.
bool write_all(int fd, std::span<const std::byte> bytes);

/// Hands the source's pieces to the descriptor of a regular file, from its
/// current offset on. The disk starts taking each piece as soon as it is
/// written, so that the final sync has little left to wait for. A failed write
/// leaves its errno in `error`; a source failing on its own leaves it 0.
bool write_source(int fd, const content_source& source, int& error);

/// An open descriptor, closed when its owner goes.
class unique_descriptor {
public:
    unique_descriptor() = default;
    /// Takes over `fd`; none for a negative one.
    explicit unique_descriptor(int fd) noexcept : descriptor(fd < 0 ? -1 : fd) {}
    unique_descriptor(unique_descriptor&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}
    unique_descriptor& operator=(unique_descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor = std::exchange(other.descriptor, -1);
        }
        return *this;
    }
    ~unique_descriptor() { reset(); }

    [[nodiscard]] int get() const noexcept { return descriptor; }
    [[nodiscard]] bool is_open() const noexcept { return descriptor >= 0; }
    /// Closes it, if open; the errno of the close is lost.
    void reset() noexcept;
    /// Closes it: 0, or the errno of a failed close (the last write errors of
    /// some file systems); 0 when none is open.
    int close() noexcept;

private:
    int descriptor = -1;
};

/// The stamp of a file whose status is `info`.
file_stamp stamp_of(const struct stat& info);

/// The start of the names of the temporary siblings of `target` (and of its
/// save lock file): a dot, its own name (shortened so that theirs stay within
/// NAME_MAX) and a dot.
std::string sibling_prefix(const std::filesystem::path& target);

/// The number of hexadecimal digits after `sibling_prefix` in the names of
/// the temporary siblings, before ".tmp".
inline constexpr std::size_t sibling_suffix_digits = 12;

/// Creates a new, empty file beside `target` with the permission bits `mode`
/// (as far as the process's umask allows), marks it as this program's own
/// (`temporary_file_mark`, where the file system keeps such attributes) and
/// locks it (flock) for as long as its descriptor stays open, so that no other
/// save takes it for a stale one; answers the descriptor, with its name in
/// `sibling`, or -1 with errno set.
int create_sibling(const std::filesystem::path& target, std::filesystem::path& sibling, mode_t mode);

/// Syncs the file and takes the stamp of what it now holds.
file_write_result sync_and_stamp(int fd, file_stamp* written);

} // namespace penwise
