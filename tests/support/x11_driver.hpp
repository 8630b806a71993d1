#pragma once

// Drives real programs on the test's X display (tests/support/with_xvfb.sh)
// as a user would, through xdotool, and reads the screen through xwd.

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class QTemporaryDir;

namespace penwise::test {

/// How a helper program ended and what it printed; exit code -1 when it did
/// not end normally within its time (30 s unless told).
struct tool_result {
    int exit_code = -1;
    QByteArray out;
};

tool_result run_tool(const QString& program, const QStringList& args, int timeout_ms = 30000);
tool_result xdotool(const QStringList& args);

/// The ids of the visible windows whose title matches the regular expression `pattern`.
QStringList visible_windows(const QString& pattern);
QString window_name(const QString& window);
/// The first visible window whose title matches `pattern`, once there is one; empty after `timeout_ms`.
QString wait_for_window(const QString& pattern, int timeout_ms = 60000);
/// True once no visible window's title matches `pattern`.
bool wait_for_window_gone(const QString& pattern, int timeout_ms = 60000);

/// Focuses `window`, then sends it the key names; true when xdotool succeeded.
bool send_keys(const QString& window, const QStringList& names);
bool send_keys(const QString& window, const QString& name);
/// Focuses `window`, then types `text` with `delay_ms` between the keys.
bool type_text(const QString& window, const QString& text, int delay_ms = 20);
/// Binds every character of `text` beyond ASCII to a spare key of the display
/// (a letter with its other case on the shifted level), so that `type_text`
/// finds it in the keyboard map. Otherwise xdotool maps a key for the
/// character only while it types it, and a program that reads the map late
/// gets another character or none. True when every character is bound.
bool bind_keys_for(const QString& text);
/// Moves the pointer to (`x`, `y`) inside `window` and clicks `button` (1 is
/// the left button, 2 the middle one, which pastes the selection).
bool click(const QString& window, int x, int y, int button = 1);
/// The window's pixels; a null image when the window cannot be read.
QImage screenshot(const QString& window);

QByteArray read_file(const QString& path);

/// The environment of a program run in `home`: its own settings, data and
/// runtime folders below it (the runtime folder made with mode 0700), the
/// platform's own integration on the display, and the sanitizer's strict string
/// checks off (libxkbcommon-x11 hands strndup a keymap buffer without a
/// terminating NUL, which strndup allows).
QProcessEnvironment program_environment(const QTemporaryDir& home);

/// The windows on the screen, one a line: id, whether visible, title; then
/// which window has the keyboard focus. For a failure's message.
std::string windows_on_screen();

/// Prints `why`, the windows on the screen and, while `program` runs, the
/// stacks of all its threads; with QUORVEL_E2E_SHOTS naming a folder, also
/// saves a screenshot of each visible window there.
void report_on(const QProcess& program, const std::string& why);

/// A program on the display, killed if it still runs when this ends. Its
/// standard output and error are kept (the program's own log at trace level,
/// and the toolkit's lines about the X events it reads and the shortcuts it
/// matches); when the test has failed, they are printed as this ends.
class program_on_display {
public:
    explicit program_on_display(const QProcessEnvironment& env);
    ~program_on_display();
    program_on_display(const program_on_display&) = delete;
    program_on_display& operator=(const program_on_display&) = delete;

    /// Starts `binary` with `args` and "--log-level trace" unless they name a
    /// level; true once it runs.
    bool start(const QString& binary, const QStringList& args);
    /// The first visible window whose title matches `pattern` while the program
    /// runs; empty when none came in time or the program ended.
    QString wait_for_window(const QString& pattern, int timeout_ms = 120000);
    /// True when the program ended by itself within `timeout_ms` with exit code 0.
    /// When it still runs then, prints the windows on the screen and the stacks
    /// of its threads first.
    bool ends_cleanly(int timeout_ms = 60000);
    [[nodiscard]] bool running() const { return process.state() != QProcess::NotRunning; }
    /// What the program wrote to its standard output and error so far.
    [[nodiscard]] QByteArray output() const;
    /// `report_on` this program.
    void report(const std::string& why) { report_on(process, why); }

    QProcess process;
    /// Set before `start`: the program's standard output and error go to a
    /// pipe whose reading end is closed, as when its reader has gone.
    bool output_to_closed_pipe = false;
    /// Set before `start`: the program's file size limit in bytes from its
    /// start, as `prlimit --fsize` sets it; 0 leaves the test's own.
    std::uint64_t file_size_limit = 0;

private:
    void read_output(int fd);

    std::thread reader_;
    std::atomic<bool> stop_reading_{false};
    mutable std::mutex output_mutex_;
    QByteArray output_;
};

} // namespace penwise::test
