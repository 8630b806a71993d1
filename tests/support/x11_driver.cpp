#include "x11_driver.hpp"

#include "wait.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>

#include <unistd.h>

namespace penwise::test {

tool_result run_tool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

tool_result xdotool(const QStringList& args) { return run_tool(QStringLiteral("xdotool"), args); }

QStringList visible_windows(const QString& pattern)
{
    const tool_result r =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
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

bool bind_keys_for(const QString& text)
{
    QStringList spare;
    const QString map = QString::fromUtf8(run_tool(QStringLiteral("xmodmap"), {QStringLiteral("-pke")}).out);
    static const QRegularExpression empty_key(QStringLiteral("^keycode\\s+(\\d+)\\s*=\\s*$"),
                                              QRegularExpression::MultilineOption);
    for (auto match = empty_key.globalMatch(map); match.hasNext();) {
        spare << match.next().captured(1);
    }
    auto keysym = [](uint code) { return QStringLiteral("U%1").arg(code, 4, 16, QLatin1Char('0')).toUpper(); };
    QSet<uint> bound;
    for (const uint code : text.toUcs4()) {
        if (code < 0x80 || bound.contains(code)) {
            continue;
        }
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        const QList<uint> lower = character.toLower().toUcs4();
        const QList<uint> upper = character.toUpper().toUcs4();
        QString symbols = keysym(code);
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

bool click(const QString& window, int x, int y)
{
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                    QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
               .exit_code == 0;
}

QImage screenshot(const QString& window)
{
    // The window id goes in as a separate argument, never into the shell text.
    const tool_result shot = run_tool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                             QStringLiteral("xwd -silent -id \"$1\" | xwdtopnm 2>/dev/null"),
                                                             QStringLiteral("sh"), window});
    return QImage::fromData(shot.out, "PPM");
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProcessEnvironment program_environment(const QTemporaryDir& home)
{
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    }
    return env;
}

program_on_display::program_on_display(const QProcessEnvironment& env)
{
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
}

program_on_display::~program_on_display()
{
    if (running()) {
        process.kill();
        process.waitForFinished();
    }
}

bool program_on_display::start(const QString& binary, const QStringList& args)
{
    // The program meets the signals as a user's shell starts it, whatever the test inherited.
    process.setChildProcessModifier([closed_pipe = output_to_closed_pipe] {
        std::signal(SIGXFSZ, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        int ends[2];
        if (closed_pipe && ::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
            ::dup2(ends[1], STDERR_FILENO);
            ::close(ends[1]);
        }
    });
    process.start(binary, args);
    return process.waitForStarted(30000);
}

QString program_on_display::wait_for_window(const QString& pattern, int timeout_ms)
{
    QString window;
    wait_until(
        [&] {
            if (!running()) {
                return true;
            }
            window = visible_windows(pattern).value(0);
            return !window.isEmpty();
        },
        timeout_ms);
    return running() ? window : QString();
}

bool program_on_display::ends_cleanly(int timeout_ms)
{
    return process.waitForFinished(timeout_ms) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace penwise::test
