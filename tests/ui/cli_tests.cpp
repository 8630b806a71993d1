/*
 * Starts the built desktop program as a child process and checks its exit code, its two output
 * streams and its log file. Cases that end by themselves go through run_program, which gathers
 * everything after the exit. Cases that leave a window open start their own QProcess, point the
 * XDG folders into a temporary folder, poll standard output for a marker text and kill the child
 * at the end.
 */
#include "case_name.hpp"
#include "wait.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct run_result {
    int exit_code;
    std::string out;
    std::string err;
};

// A timeout after 60 seconds is recorded as a failure but does not stop the test, so the caller
// still gets a result and its own checks may fail as well. The child inherits the environment of
// the test process, settings folders included.
run_result run_program(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

struct exit_case {
    const char* name;
    QStringList args;
    int exit_code;
    // Both prefixes are matched at the start of the stream only. An empty prefix matches whatever
    // was written, so "" means that the stream is not checked, not that it must be empty.
    const char* out_prefix;
    const char* err_prefix;
};

class program_exit : public testing::TestWithParam<exit_case> {};

TEST_P(program_exit, codes_and_texts)
{
    const auto& c = GetParam();
    auto r = run_program(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // With a start position of 0, rfind can match only at the very beginning: it returns 0 for a
    // text that starts with the prefix and npos for all others, without searching the rest.
    EXPECT_EQ(r.out.rfind(c.out_prefix, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    cases, program_exit,
    testing::Values(exit_case{"help", {QStringLiteral("--help")}, 0, "Usage: quorvel [options]\n\nOptions:\n", ""},
                    exit_case{"version", {QStringLiteral("--version")}, 0, "Quorvel 0.1.3\n", ""},
                    exit_case{"openai_without_key", {QStringLiteral("--openai")}, 1, "",
                              "Error: --openai-key is required when --openai is set\n"},
                    exit_case{"value_missing", {QStringLiteral("--server-url")}, 1, "", "Error: "},
                    exit_case{"ambiguous", {QStringLiteral("--log"), QStringLiteral("x")}, 1, "", "Error: "}),
    penwise::test::case_name());

TEST(program_exit_log_file, unopenable_log_file_stops_with_a_message)
{
    QTemporaryDir dir; // a folder cannot be opened as a log file
    auto r = run_program({QStringLiteral("--version"), QStringLiteral("--log-file"), dir.path()});
    EXPECT_EQ(r.exit_code, 0) << "version is printed before logging starts";
    // Without --version the run gets as far as the log file, and the failure to open it ends the
    // program, so run_program can return without a kill.
    r = run_program({QStringLiteral("--fake-cloud"), QStringLiteral("--log-file"), dir.path()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
}

TEST(program_log, key_never_reaches_the_log)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("q.log"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QSettings and the standard data paths follow these variables on Linux, so the run neither
    // reads nor changes the settings of the user who runs the tests.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUORVEL_DESKTOP_BINARY),
                  {QStringLiteral("--fake-cloud"), QStringLiteral("--openai"), QStringLiteral("--openai-key"),
                   QStringLiteral("sk-secret-123"), QStringLiteral("--log-level"), QStringLiteral("trace"),
                   QStringLiteral("--log-file"), log});
    QByteArray out;
    // Every log line also goes to the standard output, unbuffered, which the
    // log file is not: the check reads the output up to the main window.
    const bool shown = penwise::test::wait_until(
        [&] {
            // Each read empties the buffer of the process, so the pieces are collected in `out`;
            // the marker could otherwise be split between two reads and missed.
            out += process.readAllStandardOutput();
            // An early exit also ends the wait, which saves the full minute. `shown` is therefore
            // true in that case too, and the checks of the state and of the marker below tell the
            // two apart.
            return out.contains("main window shown") || process.state() == QProcess::NotRunning;
        },
        60000);
    EXPECT_TRUE(shown);
    EXPECT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    process.kill();
    process.waitForFinished(60000);
    // Picks up what arrived between the last poll and the kill, so that the search for the key
    // covers this output as well.
    out += process.readAllStandardOutput();
    EXPECT_TRUE(out.contains("main window shown")) << out.toStdString();
    EXPECT_FALSE(out.contains("sk-secret-123"));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("sk-secret-123"));
}

/// A settings file QSettings cannot read, put in place by `make` (given the path).
struct unreadable_settings_case {
    const char* name;
    const char* file; ///< under the configuration folder
    // Returns false when the entry could not be created; the test then stops before it starts the
    // program.
    bool (*make)(const QString& path);
};

class program_settings : public testing::TestWithParam<unreadable_settings_case> {};

// A FIFO would block the program inside QSettings for good, before any window.
TEST_P(program_settings, unreadable_settings_end_the_wait_with_a_message)
{
    const auto& c = GetParam();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("config/") + QString::fromUtf8(c.file));
    // mkfifo does not create missing folders, so the parent of the settings file has to exist
    // first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(c.make(file));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")});
    QByteArray out;
    const bool reported = penwise::test::wait_until(
        [&] {
            out += process.readAllStandardOutput();
            return out.contains("settings stay unreadable") || process.state() == QProcess::NotRunning;
        },
        60000);
    EXPECT_TRUE(reported);
    EXPECT_TRUE(out.contains("Can't read the settings from")) << out.toStdString();
    // Only the end of the quoted path is compared, from the last "/" before c.file to the closing
    // quote. The temporary folder in front of it differs from run to run.
    const QByteArray named = "/" + QByteArray(c.file) + "\": the file cannot be read.";
    EXPECT_TRUE(out.contains(named)) << out.toStdString();
    EXPECT_FALSE(out.contains("main window shown"));
    EXPECT_EQ(process.state(), QProcess::Running) << "the message waits for the user";
    process.kill();
    process.waitForFinished(60000);
}

bool make_folder(const QString& path) { return QDir().mkpath(path); }
// mkfifo takes a byte string, hence encodeName, and returns 0 on success. It fails if the path
// already exists, so each case needs its fresh folder.
bool make_fifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

INSTANTIATE_TEST_SUITE_P(
    cases, program_settings,
    testing::Values(
        // A fake run's own file.
        unreadable_settings_case{"folder", "Corvath Labs/quorvel-desktop-fake-cloud.conf", make_folder},
        unreadable_settings_case{"fifo", "Corvath Labs/quorvel-desktop-fake-cloud.conf", make_fifo},
        // The organization's file, read as well.
        unreadable_settings_case{"organization_fifo", "Corvath Labs.conf", make_fifo}),
    penwise::test::case_name());

} // namespace
