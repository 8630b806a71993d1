/*
 * Drives a separate program on an X display from outside and gathers evidence when it misbehaves.
 * Windows are found, and keys and clicks sent, by short-lived command-line tools, which run_tool
 * starts and waits for. program_on_display holds the program's process, while a second thread
 * collects its output into a buffer shared under a mutex. When a wait for a window or for the end
 * runs out, a report is made while the program is still there to look at.
 */
#include "x11_driver.hpp"

#include "wait.hpp"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace penwise::test {

// Blocks the calling thread without running its event loop. A tool that cannot start or overruns
// its time yields a default-constructed result.
tool_result run_tool(const QString& program, const QStringList& args, int timeout_ms)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        // Waits for the killed tool to be gone before the QProcess is destroyed.
        process.waitForFinished();
        return {};
    }
    // A crash becomes -1, so it cannot pass for the exit code 0 that callers take as success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

tool_result xdotool(const QStringList& args) { return run_tool(QStringLiteral("xdotool"), args); }

QStringList visible_windows(const QString& pattern)
{
    const tool_result r =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
    // The exit code is not looked at: a search that prints nothing gives an empty list.
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString window_name(const QString& window)
{
    return QString::fromUtf8(xdotool({QStringLiteral("getwindowname"), window}).out).trimmed();
}

QString wait_for_window(const QString& pattern, int timeout_ms)
{
    QString window;
    wait_until(
        [&] {
            // Takes the first match; value(0) of an empty list is an empty string, so a timeout
            // returns an empty id.
            window = visible_windows(pattern).value(0);
            return !window.isEmpty();
        },
        timeout_ms);
    return window;
}

bool wait_for_window_gone(const QString& pattern, int timeout_ms)
{
    return wait_until([&] { return visible_windows(pattern).isEmpty(); }, timeout_ms);
}

bool send_keys(const QString& window, const QStringList& names)
{
    // One xdotool call chains both steps: --sync waits for the focus to arrive before the key goes
    // out, and --clearmodifiers lifts modifiers held at that moment.
    return xdotool(QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                               QStringLiteral("--clearmodifiers")} +
                   names)
               .exit_code == 0;
}

bool send_keys(const QString& window, const QString& name) { return send_keys(window, QStringList{name}); }

bool type_text(const QString& window, const QString& text, int delay_ms)
{
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("type"),
                    QStringLiteral("--delay"), QString::number(delay_ms), text})
               .exit_code == 0;
}

// Gives the non-ASCII characters of `text` a key of their own on the display, using keycodes that
// have no symbol yet. On failure, the characters bound before it stay bound.
bool bind_keys_for(const QString& text)
{
    QStringList spare;
    const QString map = QString::fromUtf8(run_tool(QStringLiteral("xmodmap"), {QStringLiteral("-pke")}).out);
    // Matches a line such as "keycode  93 =" and captures 93; "keycode  38 = a A" does not match.
    static const QRegularExpression empty_key(QStringLiteral("^keycode\\s+(\\d+)\\s*=\\s*$"),
                                              QRegularExpression::MultilineOption);
    for (auto match = empty_key.globalMatch(map); match.hasNext();) {
        spare << match.next().captured(1);
    }
    // 0xE9 becomes "U00E9", the form in which xmodmap takes a Unicode character.
    auto keysym = [](uint code) { return QStringLiteral("U%1").arg(code, 4, 16, QLatin1Char('0')).toUpper(); };
    QSet<uint> bound;
    for (const uint code : text.toUcs4()) {
        // ASCII is taken to be on the keyboard already, and a repeated character needs no second
        // key.
        if (code < 0x80 || bound.contains(code)) {
            continue;
        }
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        const QList<uint> lower = character.toLower().toUcs4();
        const QList<uint> upper = character.toUpper().toUcs4();
        QString symbols = keysym(code);
        // One key serves both cases: "é" gives "U00E9 U00C9", plain and with Shift, and a later
        // "É" is then already bound. "ß" has the two-letter capital "SS", so it is bound alone.
        if (lower.size() == 1 && upper.size() == 1 && lower != upper) {
            symbols = keysym(lower.front()) + QLatin1Char(' ') + keysym(upper.front());
            bound << lower.front() << upper.front();
        }
        bound << code;
        if (spare.isEmpty()) {
            return false;
        }
        const QString binding = QStringLiteral("keycode %1 = %2").arg(spare.takeLast(), symbols);
        if (run_tool(QStringLiteral("xmodmap"), {QStringLiteral("-e"), binding}).exit_code != 0) {
            return false;
        }
    }
    return true;
}

bool click(const QString& window, int x, int y, int button)
{
    // The coordinates count from the window's top left corner. Unlike the key functions, this does
    // not set the focus first.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                    QString::number(y), QStringLiteral("click"), QString::number(button)})
               .exit_code == 0;
}

QImage screenshot(const QString& window)
{
    // The window id goes in as a separate argument, never into the shell text.
    const tool_result shot = run_tool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                             QStringLiteral("xwd -silent -id \"$1\" | xwdtopnm 2>/dev/null"),
                                                             QStringLiteral("sh"), window});
    // Without usable output the image is null, and saving it in report_on then fails, so no
    // screenshot line is written.
    return QImage::fromData(shot.out, "PPM");
}

std::string windows_on_screen()
{
    std::string text;
    // Read once and used as a lookup below, as the full search does not tell which windows are
    // visible.
    const QStringList visible = visible_windows(QString());
    const tool_result all = xdotool({QStringLiteral("search"), QStringLiteral("--name"), QString()});
    for (const QString& id : QString::fromUtf8(all.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString name = window_name(id);
        // Unnamed windows that nobody sees are the toolkit's own helpers.
        if (name.isEmpty() && !visible.contains(id)) {
            continue;
        }
        text += QStringLiteral("  %1 %2 \"%3\"\n")
                    .arg(id, visible.contains(id) ? QStringLiteral("visible") : QStringLiteral("hidden "), name)
                    .toStdString();
    }
    // Shows where keys would have gone, which often explains input that had no effect.
    const QString focus = QString::fromUtf8(xdotool({QStringLiteral("getwindowfocus")}).out).trimmed();
    text += QStringLiteral("  keyboard focus: %1 \"%2\"\n").arg(focus, window_name(focus)).toStdString();
    return text;
}

// Builds the whole text first and prints it in one piece. It starts several tools, so it can take
// minutes when the debugger is slow.
void report_on(const QProcess& program, const std::string& why)
{
    std::string text = "==== " + why + " ====\nwindows on the screen:\n" + windows_on_screen();
    // Screenshots are taken only when this variable names a folder.
    const QString shots = qEnvironmentVariable("QUORVEL_E2E_SHOTS");
    if (!shots.isEmpty()) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        // Outside a running test there is no test info, and the file name is just the window id.
        const QString prefix = test ? QString::fromUtf8(test->name()) + QLatin1Char('-') : QString();
        for (const QString& id : visible_windows(QString())) {
            const QString path = QDir(shots).filePath(prefix + id + QStringLiteral(".png"));
            if (screenshot(id).save(path)) {
                text += "  screenshot of " + id.toStdString() + ": " + path.toStdString() + "\n";
            }
        }
    }
    if (program.state() != QProcess::NotRunning) {
        // The debugger stops the program for as long as it reads the stacks.
        const tool_result stacks =
            run_tool(QStringLiteral("gdb"),
                     {QStringLiteral("-p"), QString::number(program.processId()), QStringLiteral("-batch"),
                      QStringLiteral("-nx"), QStringLiteral("-ex"), QStringLiteral("thread apply all bt")},
                     180000);
        text += "the stacks of the program's threads (gdb, exit code " + std::to_string(stacks.exit_code) +
                "):\n" + stacks.out.toStdString();
    } else {
        text += "the program has ended\n";
    }
    std::cout << text << "==== end of the report ====" << std::endl;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Points the program's XDG folders into `home`, which must therefore outlive the program.
QProcessEnvironment program_environment(const QTemporaryDir& home)
{
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // A runtime folder is expected to be open to its owner alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test's own main sets this to offscreen when it is unset; inherited, it would keep the
    // program off the display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Where an option is repeated the later one wins, so the addition goes at the end.
    if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    }
    return env;
}

program_on_display::program_on_display(const QProcessEnvironment& env)
{
    process.setProcessEnvironment(env);
    // QProcess makes no pipes of its own this way; the program's output goes where the child
    // modifier in start() points it.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
}

program_on_display::~program_on_display()
{
    // The order matters: the program ends first, which closes its end of the pipe, then the reader
    // is joined, and only then is the output complete. A thread still joinable at its destruction
    // would terminate the test.
    if (running()) {
        process.kill();
        process.waitForFinished();
    }
    if (reader_.joinable()) {
        stop_reading_ = true;
        reader_.join();
    }
    if (testing::Test::HasFailure()) {
        // The end of the output, where a failure shows; the log's start is the program's start.
        constexpr qsizetype shown = 512 * 1024;
        // Less the toolkit's lines about window properties, which tell nothing here and are most of them.
        QByteArray all;
        // Filtered before the cut, so that the dropped lines do not use up the half megabyte
        // shown.
        for (const QByteArray& line : output().split('\n')) {
            if (!line.contains("XCB_PROPERTY_NOTIFY")) {
                all += line + '\n';
            }
        }
        std::cout << "==== the program's output"
                  << (all.size() > shown ? " (its last " + std::to_string(shown) + " bytes)" : std::string())
                  << ": its log at trace level, the X events and shortcuts it saw ====\n"
                  << all.right(shown).toStdString() << "==== end of the program's output ====" << std::endl;
    }
}

bool program_on_display::start(const QString& binary, const QStringList& args)
{
    // Both ends close on exec: the program gets its copies below, and no other
    // program that the test starts holds the pipe open.
    int ends[2] = {-1, -1};
    // An object starts one program with a reader: a second start is refused while the first reader
    // has not been joined.
    if (reader_.joinable() || (!output_to_closed_pipe && ::pipe2(ends, O_CLOEXEC) != 0)) {
        return false;
    }
    // The program meets the signals as a user's shell starts it, whatever the test inherited.
    process.setChildProcessModifier([closed_pipe = output_to_closed_pipe, write_end = ends[1],
                                     size_limit = file_size_limit] {
        // This runs in the child, before the program is loaded. An ignored signal stays ignored
        // across exec, so without the reset a write past the size limit or to a closed pipe would
        // return an error instead of raising a deadly signal.
        std::signal(SIGXFSZ, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        rlimit limit{};
        if (size_limit > 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
            // Lowers the soft limit only; the hard limit is kept as read. A size of 0 leaves both
            // alone.
            limit.rlim_cur = static_cast<rlim_t>(size_limit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        int closed[2];
        // With its read end closed, this pipe has no reader, so the program's first write to it
        // fails.
        if (closed_pipe && ::pipe(closed) == 0) {
            ::close(closed[0]);
            ::dup2(closed[1], STDOUT_FILENO);
            ::dup2(closed[1], STDERR_FILENO);
            ::close(closed[1]);
        } else if (write_end >= 0) {
            ::dup2(write_end, STDOUT_FILENO);
            ::dup2(write_end, STDERR_FILENO);
        }
    });
    QProcessEnvironment env = process.processEnvironment();
    // Rules given by the caller's environment take precedence.
    if (!env.contains(QStringLiteral("QT_LOGGING_RULES"))) {
        // Every X event that the toolkit reads (key presses, focus changes) and
        // how it matched shortcuts: whether a key reached the program at all.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("qt.qpa.events.debug=true;qt.gui.shortcutmap.debug=true"));
        process.setProcessEnvironment(env);
    }
    QStringList arguments = args;
    // A level chosen by the caller stays as it is.
    if (!args.contains(QStringLiteral("--log-level"))) {
        arguments << QStringLiteral("--log-level") << QStringLiteral("trace");
    }
    process.start(binary, arguments);
    const bool started = process.waitForStarted(30000);
    // The parent must drop its write end, or the reader would never see the end of the output. If
    // the program failed to start, no writer is left and the reader finishes at once.
    if (ends[1] >= 0) {
        ::close(ends[1]);
        reader_ = std::thread([this, read_end = ends[0]] { read_output(read_end); });
    }
    return started;
}

// Body of the reader thread. It owns `fd` and closes it when done.
void program_on_display::read_output(int fd)
{
    char buffer[65536];
    pollfd ready{fd, POLLIN, 0};
    // Once told to stop, what the program wrote is read until the pipe is quiet
    // for a moment, and for a few seconds at most: something it started may
    // still hold the pipe open.
    std::optional<QDeadlineTimer> drained;
    for (;;) {
        if (stop_reading_ && !drained) {
            drained = QDeadlineTimer(5000);
        }
        if (drained && drained->hasExpired()) {
            break;
        }
        // The limit of 100 ms makes the loop look at the stop flag regularly even when the program
        // writes nothing.
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        // Silence means the end only after the stop was asked for; before that the program is
        // merely quiet.
        if (polled == 0) {
            if (drained) {
                break;
            }
            continue;
        }
        const ssize_t got = polled < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes mean that the last writer has closed the pipe; a negative count is an error
        // from poll or read.
        if (got <= 0) {
            break;
        }
        // Held just for the append, not while waiting, so output() is never blocked by a silent
        // program.
        const std::lock_guard lock(output_mutex_);
        output_.append(buffer, got);
    }
    ::close(fd);
}

QByteArray program_on_display::output() const
{
    const std::lock_guard lock(output_mutex_);
    // Returned by value under the lock: a snapshot that later output does not change.
    return output_;
}

QString program_on_display::wait_for_window(const QString& pattern, int timeout_ms)
{
    QString window;
    wait_until(
        [&] {
            // A program that has ended will show no window, so the wait stops early.
            if (!running()) {
                return true;
            }
            window = visible_windows(pattern).value(0);
            return !window.isEmpty();
        },
        timeout_ms);
    if (window.isEmpty() && running()) {
        report("no window matching \"" + pattern.toStdString() + "\" came within " +
               std::to_string(timeout_ms / 1000) + " s");
    }
    // Asked again because the program may have ended after its window was found; the caller then
    // gets an empty id.
    return running() ? window : QString();
}

bool program_on_display::ends_cleanly(int timeout_ms)
{
    // waitForFinished also returns false when the process had already ended, so running()
    // separates that from a real timeout.
    if (!process.waitForFinished(timeout_ms) && running()) {
        report("the program did not end within " + std::to_string(timeout_ms / 1000) + " s");
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace penwise::test
