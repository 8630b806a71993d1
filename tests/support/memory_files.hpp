#pragma once

#include "penwise/core/process_memory.hpp"

#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace penwise::test {

/// A folder of the system's memory files made for a test (proc/meminfo, and
/// any other file put there), which `current_memory_limits()` reads instead
/// of the system's own while it lives: the room the program finds is then the
/// test's to set, whatever the machine has free. The process's own resource
/// limits still count.
class memory_files {
public:
    /// Starts with `available` bytes of memory available and no swap.
    explicit memory_files(std::uint64_t available)
    {
        set_available(available);
        penwise::set_memory_files_root(root());
    }
    ~memory_files() { penwise::set_memory_files_root("/"); }
    memory_files(const memory_files&) = delete;
    memory_files& operator=(const memory_files&) = delete;

    [[nodiscard]] std::filesystem::path root() const { return dir_.path().toStdString(); }

    /// Writes `text` to the file at `relative` below the folder, in one step
    /// for a reader on another thread (written beside it, then renamed over it).
    void write(const std::filesystem::path& relative, const std::string& text) const
    {
        const std::filesystem::path path = root() / relative;
        std::filesystem::create_directories(path.parent_path());
        const std::filesystem::path beside = path.string() + ".new";
        std::ofstream(beside) << text;
        std::filesystem::rename(beside, path);
    }

    /// Sets the memory available from now on.
    void set_available(std::uint64_t bytes) const
    {
        write("proc/meminfo", "MemTotal:       99999999 kB\nMemAvailable:   " + std::to_string(bytes / 1024) +
                                  " kB\nSwapFree:              0 kB\n");
    }

private:
    QTemporaryDir dir_;
};

} // namespace penwise::test
