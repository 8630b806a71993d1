// The real program under Xvfb with the fake cloud, driven with xdotool as a
// user would: type into the first document, save it through the file dialog,
// reopen it, open a cloud document from the "Documents" dock, answer the
// unsaved-changes question and end with Ctrl+Q; close a cloud document whose
// assistant edit is still pending; save past the process's file size limit;
// type into a file whose tab was just clicked, and after presses on the tab
// strip that close tabs or choose none; type into a file that still loads,
// and right after Return in the Open dialog; paste with no clipboard owner.
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace penwise::test;

bool wait_for_name(const QString& window, const QString& prefix)
{
    return wait_until([&] { return window_name(window).startsWith(prefix); }, 30000);
}

/// Types `key` until one lands in an editor, which marks the document
/// modified; true once the title is `title` with the modified mark. More than
/// one key may have landed.
bool type_until_modified(const QString& window, const QString& title, const QString& key)
{
    return wait_until(
        [&] {
            type_text(window, key);
            return window_name(window).startsWith(title + QStringLiteral(" *"));
        },
        30000);
}

/// Types a file name into Qt's own file dialog, which shows the program's
/// working folder, and confirms it. Never a path: the dialog selects each
/// folder that the text typed so far names, and drops that selection only while
/// it counts as the active window. Under load the toolkit may lose track of the
/// active window when the completer's popup closes; Return then opens the
/// folder left selected instead of choosing the file.
void choose_in_file_dialog(const QString& title, const QString& name)
{
    ASSERT_FALSE(name.contains(QLatin1Char('/'))) << name.toStdString();
    const QString dialog = wait_for_window(QStringLiteral("^") + title, 30000);
    ASSERT_FALSE(dialog.isEmpty()) << title.toStdString();
    send_keys(dialog, QStringLiteral("ctrl+a"));
    type_text(dialog, name);
    send_keys(dialog, QStringLiteral("Return"));
    // Gone from the screen before anything is read from it or clicked.
    ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^") + title, 30000)) << title.toStdString();
}

/// A point on the first row of the cloud documents list, once the list shows
/// it: the first dark text below the line under the dock's title bar, on the
/// dock's left side. Read from the screen alone, so nothing waits for a hover.
std::optional<QPoint> first_list_row(const QString& window)
{
    const QRgb border = QColor(QStringLiteral("#cccccc")).rgb();
    const auto dark = [](QRgb c) { return qRed(c) < 0x50 && qGreen(c) < 0x50 && qBlue(c) < 0x50; };
    std::optional<QPoint> found;
    wait_until(
        [&] {
            const QImage image = screenshot(window);
            if (image.isNull()) {
                return false;
            }
            int title_line = -1;
            for (int y = 0; y < image.height() / 2 && title_line < 0; ++y) {
                if (image.pixel(60, y) == border) {
                    title_line = y;
                }
            }
            if (title_line < 0) {
                return false;
            }
            for (int y = title_line + 2; y < std::min(image.height(), title_line + 200); ++y) {
                for (int x = 8; x < 150; ++x) {
                    if (dark(image.pixel(x, y))) {
                        found = QPoint(60, y + 5);
                        return true;
                    }
                }
            }
            return false;
        },
        60000);
    return found;
}

/// Opens the first document of the "Documents" dock with a double click.
void open_first_cloud_document(const QString& window)
{
    const std::optional<QPoint> row = first_list_row(window);
    ASSERT_TRUE(row.has_value()) << "no row found in the Documents dock";
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(row->x()),
             QString::number(row->y()), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Welcome Document")));
}

/// The line under the document tabs: its row (-1 when not found) and its ends.
struct tab_line {
    int y = -1;
    int left = 0;
    int right = 0;
};

/// The first row, from the top, whose pixel in the middle of the window has the
/// border colour along a run of at least 200 px. Read from the screen alone.
tab_line find_tab_line(const QImage& image)
{
    const QRgb border = QColor(QStringLiteral("#cccccc")).rgb();
    const int middle = image.width() / 2;
    for (int y = 30; y < image.height() / 2; ++y) {
        if (image.pixel(middle, y) != border) {
            continue;
        }
        int left = middle;
        int right = middle;
        while (left > 0 && image.pixel(left - 1, y) == border) {
            --left;
        }
        while (right + 1 < image.width() && image.pixel(right + 1, y) == border) {
            ++right;
        }
        if (right - left >= 200) {
            return {y, left, right};
        }
    }
    return {};
}

/// Finds a point on a screenshot that shows the tab line, or nothing.
using screen_finder = std::function<std::optional<QPoint>(const QImage&, const tab_line&)>;

/// Waits until `find` locates something on a screenshot of the window; what it
/// found, or nothing after `timeout_ms` (0: one look).
std::optional<QPoint> find_on_screen(const QString& window, const screen_finder& find, int timeout_ms = 30000)
{
    std::optional<QPoint> found;
    wait_until(
        [&] {
            const QImage image = screenshot(window);
            const tab_line line = image.isNull() ? tab_line{} : find_tab_line(image);
            found = line.y < 0 ? std::nullopt : find(image, line);
            return found.has_value();
        },
        timeout_ms);
    return found;
}

/// A point below the text, in the middle of the page: a click there puts the
/// focus and the caret at the text's end.
std::optional<QPoint> below_the_text(const QString& window)
{
    return find_on_screen(window, [](const QImage& image, const tab_line& line) {
        return std::optional<QPoint>(QPoint((line.left + line.right) / 2, image.height() - 150));
    });
}

/// The close button of the selected tab: the selected tab is the white stretch
/// of the tab row, its button sits at the stretch's right end.
std::optional<QPoint> selected_tab_close_button(const QImage& image, const tab_line& line)
{
    // Above the buttons' icons, below the tabs' top edge.
    const int y = line.y - 28;
    const QRgb white = qRgb(255, 255, 255);
    int start = -1;
    for (int x = line.left; x <= line.right; ++x) {
        if (image.pixel(x, y) == white && start < 0) {
            start = x;
        } else if (image.pixel(x, y) != white && start >= 0) {
            if (x - start > 40) {
                return QPoint(x - 16, line.y - 16);
            }
            start = -1;
        }
    }
    return std::nullopt;
}

/// The left end of the selected tab, the white stretch of the tab row around
/// `button`, its close button.
int selected_tab_left(const QImage& image, const tab_line& line, QPoint button)
{
    const QRgb white = qRgb(255, 255, 255);
    int left = button.x();
    while (left > line.left && image.pixel(left - 1, line.y - 28) == white) {
        --left;
    }
    return left;
}

/// A point on the first line of the selected document's text: the first dark
/// pixel below the tab row.
std::optional<QPoint> first_text_line(const QImage& image, const tab_line& line)
{
    for (int y = line.y + 4; y < image.height() - 40; ++y) {
        for (int x = line.left + 4; x < line.right - 4; ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) < 0x50 && qGreen(c) < 0x50 && qBlue(c) < 0x50) {
                return QPoint(x + 6, y + 4);
            }
        }
    }
    return std::nullopt;
}

/// The first text action of the toolbar once it is enabled: its icon turns
/// blue while text is selected (the edit commands' icons are black).
std::optional<QPoint> first_text_action_button(const QImage& image, const tab_line& line)
{
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 20; y < line.y - 36; ++y) {
            const QRgb c = image.pixel(x, y);
            if (qBlue(c) > 0xa0 && qRed(c) < 0x60 && qBlue(c) > qGreen(c)) {
                return QPoint(x + 6, y);
            }
        }
    }
    return std::nullopt;
}

/// A point of the selection's blue in the editor, below the tab row.
std::optional<QPoint> selected_text(const QImage& image, const tab_line& line)
{
    for (int y = line.y + 4; y < image.height() - 40; ++y) {
        for (int x = line.left + 4; x < line.right - 4; ++x) {
            const QRgb c = image.pixel(x, y);
            if (qBlue(c) > 0xa0 && qRed(c) < 0x80 && qBlue(c) > qGreen(c) + 0x30) {
                return QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

/// Whether the editor shows the green mark of an assistant edit awaiting Accept or Reject.
bool shows_pending_edit(const QString& window)
{
    const QImage image = screenshot(window);
    const tab_line line = image.isNull() ? tab_line{} : find_tab_line(image);
    for (int y = line.y + 1; line.y >= 0 && y < image.height() - 40; ++y) {
        for (int x = line.left; x < line.right; ++x) {
            const QRgb c = image.pixel(x, y);
            if (qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40) {
                return true;
            }
        }
    }
    return false;
}

/// Writes `content` to `path`; false when it could not.
bool write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

/// Opens the file `name` of the dialog's start folder with Ctrl+O and waits
/// for its tab to be the window's.
void open_through_dialog(const QString& window, const QString& name)
{
    send_keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), name);
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - ") + name));
}

/// The program with the fake cloud in a home of its own, its file dialogs
/// opening in the home's "files" folder.
struct fake_cloud_run {
    QTemporaryDir home;
    std::unique_ptr<program_on_display> program;
    QString window; ///< the main window, once shown

    void start()
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("files"));
        QProcessEnvironment env = program_environment(home);
        env.insert(QStringLiteral("HOME"), home.path());
        program = std::make_unique<program_on_display>(env);
        program->process.setWorkingDirectory(home.filePath(QStringLiteral("files")));
        ASSERT_TRUE(program->start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
        window = program->wait_for_window(QStringLiteral("^Quorvel - Untitled-1"));
        ASSERT_FALSE(window.isEmpty());
    }
    /// The path of a file in the "files" folder.
    [[nodiscard]] QString file(const QString& name) const { return home.filePath(QStringLiteral("files/") + name); }
    /// Saves the new document in front as `name` in the "files" folder, with
    /// Ctrl+S and the dialog; once the file is there.
    void save_as(const QString& name) const
    {
        send_keys(window, QStringLiteral("ctrl+s"));
        choose_in_file_dialog(QStringLiteral("Save file as"), name);
        ASSERT_TRUE(wait_until([&] { return QFile::exists(file(name)); }, 30000));
    }
};

TEST(docs_end_to_end, type_save_reopen_open_a_cloud_document_and_quit)
{
    fake_cloud_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = *run.program;
    const QString& window = run.window;
    const QString saved = run.file(QStringLiteral("typed.txt"));

    // Typing goes into the first document's page, loaded or not.
    type_text(window, QStringLiteral("Hello, Quorvel"));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Untitled-1 *")));

    ASSERT_NO_FATAL_FAILURE(run.save_as(QStringLiteral("typed.txt")));
    EXPECT_EQ(read_file(saved), QByteArray("Hello, Quorvel")) << "the file holds exactly the typed bytes";
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));

    // Reopening the same file brings its tab forward; the title stays that file's.
    send_keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), QStringLiteral("typed.txt"));
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));

    // The dock lists the cloud documents: open the first one.
    ASSERT_NO_FATAL_FAILURE(open_first_cloud_document(window));

    // Back to the file, change it, and leave: the question comes, Cancel keeps the window.
    send_keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), QStringLiteral("typed.txt"));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));
    // The focus stayed in the Documents dock: a click below the text moves it.
    const std::optional<QPoint> below_text = below_the_text(window);
    ASSERT_TRUE(below_text.has_value()) << "no page found";
    click(window, below_text->x(), below_text->y());
    type_text(window, QStringLiteral("!"));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt *")));
    send_keys(window, QStringLiteral("ctrl+q"));
    QString question = program.wait_for_window(QStringLiteral("^Unsaved changes"), 30000);
    ASSERT_FALSE(question.isEmpty());
    send_keys(question, QStringLiteral("Escape"));
    EXPECT_TRUE(wait_for_window_gone(QStringLiteral("^Unsaved changes")));
    EXPECT_TRUE(program.running());

    send_keys(window, QStringLiteral("ctrl+q"));
    question = program.wait_for_window(QStringLiteral("^Unsaved changes"), 30000);
    ASSERT_FALSE(question.isEmpty());
    send_keys(question, QStringLiteral("Return")); // Save All
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
    EXPECT_EQ(read_file(saved), QByteArray("Hello, Quorvel!")) << "Save All wrote the change";
}

// Just after the start no program owns the clipboard or the selection: Ctrl+V,
// Shift+Insert and a middle click in the editor bring nothing, and the file
// saved holds exactly what was typed around them.
TEST(docs_end_to_end, pastes_with_no_clipboard_owner_leave_the_typed_text_as_it_was)
{
    fake_cloud_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = *run.program;
    const QString& window = run.window;
    const QString saved = run.file(QStringLiteral("pasted.txt"));

    type_text(window, QStringLiteral("typed"));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Untitled-1 *")));
    ASSERT_TRUE(send_keys(window, QStringLiteral("ctrl+v")));
    ASSERT_TRUE(send_keys(window, QStringLiteral("shift+Insert")));
    const std::optional<QPoint> below_text = below_the_text(window);
    ASSERT_TRUE(below_text.has_value()) << "no page found";
    ASSERT_TRUE(click(window, below_text->x(), below_text->y(), 2));
    type_text(window, QStringLiteral(" on"));

    ASSERT_NO_FATAL_FAILURE(run.save_as(QStringLiteral("pasted.txt")));
    EXPECT_TRUE(wait_until([&] { return read_file(saved) == QByteArray("typed on"); }, 30000))
        << read_file(saved).toStdString();

    send_keys(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
}

TEST(docs_end_to_end, opening_a_fifo_nobody_writes_to_fails_and_the_window_goes_on)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString fifo = home.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QProcessEnvironment env = program_environment(home);
    env.insert(QStringLiteral("HOME"), home.path());
    program_on_display program(env);
    program.process.setWorkingDirectory(home.path()); // where the open dialog starts
    ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
    const QString window = program.wait_for_window(QStringLiteral("^Quorvel - Untitled-1"));
    ASSERT_FALSE(window.isEmpty());

    send_keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), QStringLiteral("pipe"));
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - pipe")));
    // A window whose event loop waits in open() for a writer would take no more keys.
    send_keys(window, QStringLiteral("ctrl+n"));
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Untitled-2")));
    EXPECT_TRUE(program.running());
    // Whatever happened, nothing stays blocked on the FIFO once the test ends.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        ::close(writer);
    }
}

// The user's path of an assistant edit left pending: select a line of a cloud
// document, run Check Grammar (the fake cloud answers), let the autosave store
// the result, close the tab: the question comes, Reject All restores the line,
// and the document opened again holds the user's text, without a pending mark.
TEST(docs_end_to_end, closing_a_document_with_a_pending_edit_asks_and_reject_keeps_the_users_line)
{
    fake_cloud_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = *run.program;
    const QString& window = run.window;

    // Clicks the first line and sends the keys until `done` finds what they
    // lead to: the loading page shows dark pixels too, and takes no keys.
    const auto on_first_line = [&](const QStringList& keys, const screen_finder& done) {
        std::optional<QPoint> found;
        wait_until(
            [&] {
                if (const std::optional<QPoint> line = find_on_screen(window, first_text_line, 0)) {
                    click(window, line->x(), line->y());
                    send_keys(window, keys);
                }
                found = find_on_screen(window, done, 2000);
                return found.has_value();
            },
            60000);
        return found;
    };

    ASSERT_NO_FATAL_FAILURE(open_first_cloud_document(window));
    const std::optional<QPoint> check_grammar =
        on_first_line({QStringLiteral("Home"), QStringLiteral("shift+End")}, first_text_action_button);
    ASSERT_TRUE(check_grammar.has_value()) << "the text actions stay disabled";
    click(window, check_grammar->x(), check_grammar->y());
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Welcome Document *")));
    // The autosave stores the text as shown, the pending edit included.
    ASSERT_TRUE(wait_until([&] { return !window_name(window).contains(QStringLiteral(" *")); }, 30000));
    EXPECT_TRUE(shows_pending_edit(window));

    const std::optional<QPoint> close_button = find_on_screen(window, selected_tab_close_button);
    ASSERT_TRUE(close_button.has_value()) << "no selected tab found";
    click(window, close_button->x(), close_button->y());
    const QString question = program.wait_for_window(QStringLiteral("^Pending assistant edits"), 30000);
    ASSERT_FALSE(question.isEmpty()) << "the close asked nothing";
    // Cancel has the focus; the button before it is Reject All.
    send_keys(question, {QStringLiteral("shift+Tab"), QStringLiteral("space")});
    ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^Pending assistant edits")));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Untitled-1"))) << "the tab closed";

    ASSERT_NO_FATAL_FAILURE(open_first_cloud_document(window));
    // What the document holds now, copied into a new one and saved to a file.
    ASSERT_TRUE(on_first_line({QStringLiteral("ctrl+a")}, selected_text).has_value()) << "nothing selected";
    send_keys(window, QStringLiteral("ctrl+c"));
    ASSERT_TRUE(on_first_line({QStringLiteral("End")}, [](const QImage& image, const tab_line& line) {
                    return selected_text(image, line) ? std::nullopt : std::optional<QPoint>(QPoint());
                }).has_value());
    EXPECT_FALSE(shows_pending_edit(window));
    send_keys(window, QStringLiteral("ctrl+n"));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Untitled-2")));
    // Typing goes into the new page once it has loaded: whatever probes went
    // in, the paste replaces them.
    ASSERT_TRUE(type_until_modified(window, QStringLiteral("Quorvel - Untitled-2"), QStringLiteral("a")));
    send_keys(window, {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+v"), QStringLiteral("ctrl+s")});
    choose_in_file_dialog(QStringLiteral("Save file as"), QStringLiteral("welcome.txt"));
    const QString saved = run.file(QStringLiteral("welcome.txt"));
    ASSERT_TRUE(wait_until([&] { return QFile::exists(saved); }, 30000));
    EXPECT_EQ(read_file(saved), QByteArray("Welcome to Penwise!\n\nThis is a fake document for testing.\n"));

    send_keys(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
}

/// The file names in `folder`, hidden ones included.
QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

/// Sets the file size limit of the running program, as `prlimit --fsize` would.
bool limit_file_size(const program_on_display& program, rlim_t bytes)
{
    rlimit limit{};
    const auto pid = static_cast<pid_t>(program.process.processId());
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) {
        return false;
    }
    limit.rlim_cur = bytes;
    return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// A save past the file size limit that the program runs under fails with the
// write, not with the program: the error is told, the file keeps its content,
// no temporary file stays beside it, and the edit is still there to be saved
// once the limit allows it. The program starts with SIGXFSZ at its default
// action, which ends a process that writes past the limit.
TEST(docs_end_to_end, a_save_past_the_file_size_limit_is_told_and_the_edit_kept)
{
    fake_cloud_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = *run.program;
    const QString& window = run.window;
    const QString path = run.file(QStringLiteral("big.txt"));
    const QByteArray line("A line of the file that the limit cuts short before its save ends.\n");
    const QByteArray content = line.repeated(400 * 1024 / line.size());
    ASSERT_TRUE(write_file(path, content));
    ASSERT_NO_FATAL_FAILURE(open_through_dialog(window, QStringLiteral("big.txt")));
    ASSERT_TRUE(type_until_modified(window, QStringLiteral("Quorvel - big.txt"), QStringLiteral("x")));

    ASSERT_TRUE(limit_file_size(program, 16 * 1024));
    send_keys(window, QStringLiteral("ctrl+s"));
    const QString error = program.wait_for_window(QStringLiteral("^Error"), 30000);
    ASSERT_FALSE(error.isEmpty()) << "no error shown; the program "
                                  << (program.running()                                   ? "runs"
                                      : program.process.exitStatus() == QProcess::CrashExit ? "ended by signal "
                                                                                            : "exited with ")
                                  << program.process.exitCode();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(read_file(path), content) << "the file keeps its content";
    EXPECT_EQ(files_in(run.file(QString())), QStringList{QStringLiteral("big.txt")}) << "no temporary file stays";
    EXPECT_TRUE(window_name(window).startsWith(QStringLiteral("Quorvel - big.txt *"))) << "still modified";
    send_keys(error, QStringLiteral("Return"));
    ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^Error")));

    // With room again, the same edit saves.
    ASSERT_TRUE(limit_file_size(program, RLIM_INFINITY));
    send_keys(window, QStringLiteral("ctrl+s"));
    ASSERT_TRUE(wait_until([&] { return !window_name(window).contains(QStringLiteral(" *")); }, 30000))
        << window_name(window).toStdString();
    const QByteArray saved = read_file(path);
    EXPECT_TRUE(saved.endsWith(content) && saved.size() > content.size() &&
                saved.left(saved.size() - content.size()).count('x') == saved.size() - content.size())
        << "the typed keys and the old content";
    EXPECT_EQ(files_in(run.file(QString())), QStringList{QStringLiteral("big.txt")});

    send_keys(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
}

// Two small files open, keys typed into the second, then a click on the first
// file's tab: the word typed next goes into the first file, and Ctrl+S saves it.
TEST(docs_end_to_end, a_click_on_a_tab_gives_its_editor_the_keys)
{
    fake_cloud_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = *run.program;
    const QString& window = run.window;
    // A long name makes a wide tab, so a click well left of its close button hits its title.
    const QString first = QStringLiteral("the-first-of-two-files.txt");
    const QString second = QStringLiteral("second.txt");
    ASSERT_TRUE(write_file(run.file(first), "first\n"));
    ASSERT_TRUE(write_file(run.file(second), "second\n"));
    for (const QString& name : {first, second}) {
        ASSERT_NO_FATAL_FAILURE(open_through_dialog(window, name));
    }
    ASSERT_TRUE(type_until_modified(window, QStringLiteral("Quorvel - ") + second, QStringLiteral("x")));

    // The first file's tab lies left of the selected one, the second file's.
    const std::optional<QPoint> first_tab = find_on_screen(window, [](const QImage& image, const tab_line& line) {
        const std::optional<QPoint> button = selected_tab_close_button(image, line);
        if (!button) {
            return std::optional<QPoint>();
        }
        const int left = selected_tab_left(image, line, *button);
        return left - 80 > line.left ? std::optional<QPoint>(QPoint(left - 80, line.y - 16)) : std::nullopt;
    });
    ASSERT_TRUE(first_tab.has_value()) << "no tab found left of the selected one";
    click(window, first_tab->x(), first_tab->y());
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - ") + first)) << "the click chose no tab";
    type_text(window, QStringLiteral("word"));
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - ") + first + QStringLiteral(" *")))
        << "the keys went nowhere";
    send_keys(window, QStringLiteral("ctrl+s"));
    EXPECT_TRUE(wait_until([&] { return read_file(run.file(first)) == QByteArray("wordfirst\n"); }, 30000))
        << read_file(run.file(first)).toStdString();
    EXPECT_EQ(read_file(run.file(second)), QByteArray("second\n"));

    send_keys(window, QStringLiteral("ctrl+q"));
    const QString question = program.wait_for_window(QStringLiteral("^Unsaved changes"), 30000);
    ASSERT_FALSE(question.isEmpty()) << "the second file's change asks nothing";
    send_keys(question, QStringLiteral("Return")); // Save All
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
    EXPECT_EQ(read_file(run.file(first)), QByteArray("wordfirst\n"));
}

/// Stops the program as a machine too busy to run it would, and returns once
/// it is stopped: the X server keeps what is sent to its windows meanwhile.
bool pause(const program_on_display& program)
{
    const auto pid = static_cast<pid_t>(program.process.processId());
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) {
        return false;
    }
    // The state field of /proc/<pid>/stat, after the command's parenthesis.
    return wait_until([pid] {
        const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype end = stat.lastIndexOf(')');
        return end >= 0 && stat.mid(end + 2, 1) == "T";
    });
}

bool resume(const program_on_display& program)
{
    const auto pid = static_cast<pid_t>(program.process.processId());
    return pid > 0 && ::kill(pid, SIGCONT) == 0;
}

/// The program's own word that `count` keys typed while `name` loaded went into its editor.
bool told_held_keys(const program_on_display& program, int count, const QString& name)
{
    return program.output().contains(
        QStringLiteral("%1 keys typed while \"%2\" loaded go to its editor").arg(count).arg(name).toUtf8());
}

/// A click into the selected document's page, below the tabs, which gives it the focus.
void click_into_page(const QString& window)
{
    const std::optional<QPoint> page = find_on_screen(window, [](const QImage&, const tab_line& line) {
        return std::optional<QPoint>(QPoint((line.left + line.right) / 2, line.y + 100));
    });
    ASSERT_TRUE(page.has_value()) << "no document tabs found";
    click(window, page->x(), page->y());
}

// A word typed once the tab of the file just opened is there, while the file
// still loads, goes into its editor whole and in order: saved, the file starts
// with it. The program is stopped from the moment the tab shows until the word
// has been sent, and the file takes it seconds to load: the keys come in while
// it loads, as the program's log confirms.
TEST(docs_end_to_end, a_word_typed_right_after_opening_a_file_goes_into_it)
{
    fake_cloud_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = *run.program;
    const QString& window = run.window;
    const QString path = run.file(QStringLiteral("large.txt"));
    const QByteArray line("A line of a file large enough to take the editor seconds to load.\n");
    const QByteArray content = line.repeated(20 * 1024 * 1024 / line.size());
    ASSERT_TRUE(write_file(path, content));

    // Working in the first document.
    ASSERT_NO_FATAL_FAILURE(click_into_page(window));
    send_keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), QStringLiteral("large.txt"));
    // Once its tab is there, with no wait for the file to load.
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - large.txt")));
    ASSERT_TRUE(pause(program));
    const bool typed = type_text(window, QStringLiteral("typed"));
    ASSERT_TRUE(resume(program));
    ASSERT_TRUE(typed);
    ASSERT_TRUE(wait_until([&] { return window_name(window).startsWith(QStringLiteral("Quorvel - large.txt *")); },
                           120000))
        << window_name(window).toStdString();
    EXPECT_TRUE(told_held_keys(program, 5, QStringLiteral("large.txt"))) << "the keys came in after the load";
    send_keys(window, QStringLiteral("ctrl+s"));
    EXPECT_TRUE(wait_until([&] { return read_file(path) == QByteArray("typed") + content; }, 60000))
        << read_file(path).left(80).toStdString();

    send_keys(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
}

// The user types the file's name in the Open dialog, then Return and a word
// at once: the keys after Return reach the dialog's window, which still has
// the keyboard, before the program has closed it (here the program is stopped
// until all of them have been sent). Every letter goes into the opened file:
// its loading page holds them (as the program's log confirms), and saved, the
// file starts with the word.
TEST(docs_end_to_end, the_keys_typed_right_after_return_in_the_open_dialog_go_into_the_file)
{
    fake_cloud_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = *run.program;
    const QString& window = run.window;
    const QString path = run.file(QStringLiteral("small.txt"));
    const QByteArray content("A small file of 29 bytes.\nok\n");
    ASSERT_TRUE(write_file(path, content));

    ASSERT_NO_FATAL_FAILURE(click_into_page(window));
    send_keys(window, QStringLiteral("ctrl+o"));
    const QString dialog = wait_for_window(QStringLiteral("^Select file to open"), 30000);
    ASSERT_FALSE(dialog.isEmpty());
    send_keys(dialog, QStringLiteral("ctrl+a"));
    type_text(dialog, QStringLiteral("small.txt"));
    ASSERT_TRUE(pause(program));
    // Return and the word in one go, to whatever window has the keyboard: the dialog's.
    const tool_result sent = xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return"),
                                      QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                      QStringLiteral("word")});
    ASSERT_TRUE(resume(program));
    ASSERT_EQ(sent.exit_code, 0);
    ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^Select file to open"), 30000));
    EXPECT_TRUE(wait_until([&] { return window_name(window).startsWith(QStringLiteral("Quorvel - small.txt *")); },
                           30000))
        << window_name(window).toStdString();
    EXPECT_TRUE(told_held_keys(program, 4, QStringLiteral("small.txt")));
    send_keys(window, QStringLiteral("ctrl+s"));
    EXPECT_TRUE(wait_until([&] { return read_file(path) == QByteArray("word") + content; }, 30000))
        << read_file(path).toStdString();

    send_keys(window, QStringLiteral("ctrl+q"));
    const QString question = program.wait_for_window(QStringLiteral("^Unsaved changes"), 5000);
    if (!question.isEmpty()) {
        send_keys(question, QStringLiteral("Escape")); // the word went elsewhere: the test has failed already
    }
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
}


/// The close button of the tab left of the selected one: the first dark pixel
/// of its cross, on the row through the buttons' middle, going left from the
/// selected tab.
std::optional<QPoint> close_button_left_of_selected(const QImage& image, const tab_line& line)
{
    const std::optional<QPoint> button = selected_tab_close_button(image, line);
    if (!button) {
        return std::nullopt;
    }
    const int y = button->y();
    for (int x = selected_tab_left(image, line, *button) - 1; x > line.left; --x) {
        const QRgb c = image.pixel(x, y);
        if (qRed(c) < 0x80 && qGreen(c) < 0x80 && qBlue(c) < 0x80) {
            return QPoint(x - 3, y);
        }
    }
    return std::nullopt;
}

/// The empty part of the tab strip: halfway between the selected tab, the
/// last, and the strip's "Close All" button at the right end.
std::optional<QPoint> empty_strip(const QImage& image, const tab_line& line)
{
    const std::optional<QPoint> button = selected_tab_close_button(image, line);
    if (!button || button->x() + 100 > line.right - 60) {
        return std::nullopt;
    }
    return QPoint((button->x() + 20 + line.right - 40) / 2, button->y());
}

// Three files open and the keys in the third's editor. Its tab closed with its
// close button, a word typed; the first file's tab, left of the second's,
// closed with its close button, a word typed; a click on the empty part of the
// strip, a word typed: each word goes into the second file, which came
// forward, and Ctrl+S saves them there.
TEST(docs_end_to_end, presses_on_the_tab_strip_leave_the_keys_in_the_editor)
{
    fake_cloud_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = *run.program;
    const QString& window = run.window;
    const QString one = QStringLiteral("one.txt");
    const QString two = QStringLiteral("two.txt");
    const QString three = QStringLiteral("three.txt");
    for (const QString& name : {one, two, three}) {
        ASSERT_TRUE(write_file(run.file(name), name.left(name.indexOf(QLatin1Char('.'))).toLatin1() + '\n'));
    }
    for (const QString& name : {one, two, three}) {
        ASSERT_NO_FATAL_FAILURE(open_through_dialog(window, name));
    }
    // Working in the third file: a click into its page, below the tabs.
    const std::optional<QPoint> page = find_on_screen(window, [](const QImage&, const tab_line& line) {
        return std::optional<QPoint>(QPoint((line.left + line.right) / 2, line.y + 100));
    });
    ASSERT_TRUE(page.has_value()) << "no document tabs found";
    click(window, page->x(), page->y());

    const std::optional<QPoint> close_third = find_on_screen(window, selected_tab_close_button);
    ASSERT_TRUE(close_third.has_value()) << "no selected tab found";
    click(window, close_third->x(), close_third->y());
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - ") + two)) << "the third tab did not close";
    type_text(window, QStringLiteral("alpha "));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - two.txt *"))) << "the first word went nowhere";

    // Where the selected tab begins: it moves left once the tab before it has gone.
    const auto selected_left = [&] {
        const QImage image = screenshot(window);
        const tab_line line = image.isNull() ? tab_line{} : find_tab_line(image);
        const std::optional<QPoint> button = line.y < 0 ? std::nullopt : selected_tab_close_button(image, line);
        return button ? selected_tab_left(image, line, *button) : -1;
    };
    const int left_before = selected_left();
    ASSERT_GT(left_before, 0);
    const std::optional<QPoint> close_first = find_on_screen(window, close_button_left_of_selected);
    ASSERT_TRUE(close_first.has_value()) << "no tab found left of the selected one";
    click(window, close_first->x(), close_first->y());
    EXPECT_TRUE(wait_until(
        [&] {
            const int left = selected_left();
            return left > 0 && left < left_before;
        },
        30000))
        << "the first file's tab did not close";
    type_text(window, QStringLiteral("beta "));

    const std::optional<QPoint> strip = find_on_screen(window, empty_strip);
    ASSERT_TRUE(strip.has_value()) << "no empty strip found";
    click(window, strip->x(), strip->y());
    type_text(window, QStringLiteral("gamma "));

    send_keys(window, QStringLiteral("ctrl+s"));
    const QByteArray expected("alpha beta gamma two\n");
    EXPECT_TRUE(wait_until([&] { return read_file(run.file(two)) == expected; }, 30000))
        << read_file(run.file(two)).toStdString();
    EXPECT_EQ(read_file(run.file(one)), QByteArray("one\n"));
    EXPECT_EQ(read_file(run.file(three)), QByteArray("three\n"));

    send_keys(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
}

} // namespace
