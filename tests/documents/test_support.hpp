#pragma once

#include "manual_event_queue.hpp"
#include "penwise/core/process_signals.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/document_storage.hpp"
#include "penwise/ui/qt_settings_storage.hpp"
#include "temp_settings.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace penwise {
inline bool operator==(const document_storage_item& a, const document_storage_item& b)
{
    return a.id == b.id && a.name == b.name && a.modification_time == b.modification_time && a.chat_id == b.chat_id;
}
} // namespace penwise

namespace penwise::test {

inline std::vector<std::byte> bytes_of(const std::string& text)
{
    std::vector<std::byte> out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[i] = static_cast<std::byte>(text[i]);
    }
    return out;
}

inline std::string text_of(const std::vector<std::byte>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

/// How many descriptors of this process are open on the file `info` describes.
inline int descriptors_on(const struct stat& info)
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        struct stat opened {};
        if (::stat(entry.path().c_str(), &opened) == 0 && opened.st_dev == info.st_dev &&
            opened.st_ino == info.st_ino) {
            ++count;
        }
    }
    return count;
}

inline std::string repeated(const std::string& piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

/// Expects `values` to rise from `start`, each by more than nothing and by at most `step`.
template <class T>
void expect_rising_by_at_most(const std::vector<T>& values, T step, T start = T{})
{
    T before = start;
    for (const T value : values) {
        EXPECT_GT(value, before) << testing::PrintToString(values);
        EXPECT_LE(value - before, step) << "a step too large: " << testing::PrintToString(values);
        before = value;
    }
}

/// Names of the entries of a folder, sorted.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// Runs `work` in a forked child and answers what it returned. The child
/// first calls `prepare` (for limits and identities that cannot be undone):
/// when that answers a text, it is the answer and `work` does not run. The
/// child's wait status goes to `status` when given.
inline std::string in_forked_child(const std::function<std::string()>& work,
                                   const std::function<std::string()>& prepare = {}, int* status = nullptr)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        return "<no pipe>";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string out = prepare ? prepare() : std::string();
        if (out.empty()) {
            out = work();
        }
        std::size_t at = 0;
        while (at < out.size()) {
            const ssize_t n = ::write(channel[1], out.data() + at, out.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int waited = 0;
    if (child > 0) {
        ::waitpid(child, &waited, 0);
    }
    if (status != nullptr) {
        *status = waited;
    }
    return child < 0 ? std::string("<no child>") : out;
}

/// Makes this process the user "nobody" with the group "nogroup" and the
/// supplementary `groups`; an empty text when it could, else why not. For a
/// forked child of the superuser only.
inline std::string become_nobody(const std::vector<gid_t>& groups = {})
{
    const bool dropped = ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    return dropped ? std::string() : std::string("<could not drop privileges>");
}

/// Runs `work` as an unprivileged user and answers what it returned, so that
/// file permissions apply as they do for a user: in place when this process is
/// not the superuser, else in a forked child that drops to the user "nobody".
/// With `confine`, always in a forked child, which calls `confine` first (for
/// limits that cannot be undone); when it answers false, `work` does not run.
inline std::string as_unprivileged_user(const std::function<std::string()>& work,
                                        const std::function<bool()>& confine = {}, int* status = nullptr)
{
    if (::geteuid() != 0 && !confine && status == nullptr) {
        return work();
    }
    return in_forked_child(work, [&confine]() -> std::string {
        if (confine && !confine()) {
            return "<could not confine>";
        }
        return ::geteuid() != 0 ? std::string() : become_nobody();
    }, status);
}

/// Opens the other end of the FIFO, which releases a reader (or a writer)
/// blocked in open(), when `release` is called or after a generous bound,
/// whichever comes first. A writer's reader stays open until `release`, so
/// that what it writes meets no closed pipe.
class fifo_release {
public:
    enum class blocked { reader, writer };

    explicit fifo_release(std::filesystem::path fifo, blocked who = blocked::reader)
        : path(std::move(fifo)), watchdog([this, who] {
              std::unique_lock lock(mutex);
              if (!cv.wait_for(lock, std::chrono::seconds(60), [this] { return done; })) {
                  had_to_release = true;
                  const int flags = who == blocked::reader ? O_WRONLY : O_RDONLY;
                  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
                  cv.wait(lock, [this] { return done; });
                  if (fd >= 0) {
                      ::close(fd);
                  }
              }
          })
    {
    }
    ~fifo_release() { release(); }
    /// Ends the watch; true when the reader had to be released by a writer.
    bool release()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        if (watchdog.joinable()) {
            watchdog.join();
        }
        return had_to_release;
    }

private:
    std::filesystem::path path;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool had_to_release = false;
    std::thread watchdog;
};

/// A new folder that every user can reach (each of its ancestors may be searched
/// by all), made 0755 and removed again with what it holds: for work done as
/// another user, whatever TMPDIR is. Empty when no such place could be found.
class reachable_folder {
public:
    reachable_folder()
    {
        std::error_code ec;
        for (const std::filesystem::path& place :
             {std::filesystem::temp_directory_path(ec), std::filesystem::path("/tmp"), std::filesystem::path("/var/tmp"),
              std::filesystem::path("/dev/shm")}) {
            if (place.empty() || !searchable_by_all(place)) {
                continue;
            }
            std::string name = (place / "quorvel-test-XXXXXX").string();
            if (::mkdtemp(name.data()) != nullptr) {
                folder = name;
                std::filesystem::permissions(folder, std::filesystem::perms(0755), ec);
                return;
            }
        }
    }
    ~reachable_folder()
    {
        std::error_code ec;
        if (!folder.empty()) {
            std::filesystem::remove_all(folder, ec);
        }
    }
    reachable_folder(const reachable_folder&) = delete;
    reachable_folder& operator=(const reachable_folder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return folder; }

private:
    static bool searchable_by_all(const std::filesystem::path& place)
    {
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::canonical(place, ec);
        if (ec) {
            return false;
        }
        for (std::filesystem::path at = full;; at = at.parent_path()) {
            struct stat info {};
            if (::stat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IXOTH) == 0) {
                return false;
            }
            if (at == at.root_path()) {
                return true;
            }
        }
    }

    std::filesystem::path folder;
};

/// Limits the size of files this process may write, with the signals of a
/// failed write ignored as the program ignores them from its start, so that an
/// oversized write fails with EFBIG instead of ending the process.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        sigaction(SIGXFSZ, nullptr, &previous_size_action);
        sigaction(SIGPIPE, nullptr, &previous_pipe_action);
        penwise::ignore_write_failure_signals();
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        sigaction(SIGXFSZ, &previous_size_action, nullptr);
        sigaction(SIGPIPE, &previous_pipe_action, nullptr);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit previous{};
    struct sigaction previous_size_action {};
    struct sigaction previous_pipe_action {};
};

/// A temporary folder, real settings in a temporary location and a manual queue.
struct storage_fixture : testing::Test {
    QTemporaryDir temp;
    temporary_settings_location settings_location;
    std::unique_ptr<ui::qt_settings_storage> settings = std::make_unique<ui::qt_settings_storage>();
    manual_event_queue queue;

    [[nodiscard]] std::filesystem::path dir() const { return std::filesystem::path(temp.path().toStdString()); }
    void run() { queue.manual().run_all(); }
    [[nodiscard]] std::string setting(const std::string& key) const { return settings->read<std::string>(key, "<none>"); }
    [[nodiscard]] bool has_setting(const std::string& key) const
    {
        std::string value;
        return settings->try_read_string(key, value);
    }
};

} // namespace penwise::test
