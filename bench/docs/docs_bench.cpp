// The document views on a 200,000-line (~10 MB) file, in the desktop program
// with the fake cloud under the offscreen platform, against QPlainTextEdit in
// the same run: opening to the first paint, ten width changes with their
// repaints, and the peak memory of opening (each side in a process of its own);
// then what the process keeps of the memory of an opened file once its tab
// is closed, and the longest turn of the event loop after the close; and
// opening a cloud document whose name has 100,000 characters to the first paint
// of its page, against the same document under a short name; the question
// whether to remove a document with such a name, from the call to the first
// paint of its box, against a short name; and opening a file
// of 10 million empty lines (each time in a process of its own): the longest
// turn of the event loop from the request to the first paint of the editor page
// (the window's thread does not answer that long), and the turn in which the
// editor page was made, with its first slice of the text; and closing a
// 100 MB file of 2 million lines shown whole while a character is typed into
// another document at every turn (each time in a process of its own): the
// close, and the longest turn of the event loop until the threads that free
// the closed text have freed it.
// Prints one "name=value" line per comparison, with the absolute times.
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/documents/text_disposal.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/desktop_ui_theme.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/docs/loadable_document_widget.hpp"
#include "penwise/ui/docs/qt_document_manager_ui.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/docs/text_widget_disposal.hpp"
#include "penwise/ui/qt_path.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>

#include <boost/signals2/connection.hpp>

#include "bench/process_memory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t file_lines = 200'000;
constexpr std::size_t file_size = 10'000'000;
/// Widths crossing the page's margin steps (column 800 wide, steps at 900).
constexpr int widths[10] = {700, 880, 905, 1000, 860, 1200, 820, 950, 899, 1100};

QString big_file;
penwise::ui::desktop::desktop_application* app = nullptr;

/// Writes a file of about `size` bytes in `lines` lines of words of random letters.
void write_big_file(const QString& path, std::size_t size = file_size, std::size_t lines = file_lines)
{
    std::mt19937 rng(7);
    std::string text;
    text.reserve(size + lines);
    const std::size_t average = size / lines - 1;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t length = average - 20 + rng() % 41;
        std::size_t word = 0;
        for (std::size_t c = 0; c < length; ++c) {
            if (word > 2 && rng() % 6 == 0) {
                text += ' ';
                word = 0;
            } else {
                text += static_cast<char>('a' + rng() % 26);
                ++word;
            }
        }
        text += '\n';
    }
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms = 120000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// Records whether a widget inside `root()` has been painted since the last reset.
class paint_watch : public QObject {
public:
    std::function<QWidget*()> root;
    bool painted = false;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            auto* widget = qobject_cast<QWidget*>(watched);
            QWidget* r = root ? root() : nullptr;
            if (widget && r && (widget == r || r->isAncestorOf(widget))) {
                painted = true;
            }
        }
        return false;
    }
};

penwise::multi_document_manager& manager() { return *app->multi_doc_manager(); }

/// The page shown for the selected document once it has loaded: the editor page.
QWidget* loaded_page()
{
    auto* tabs = dynamic_cast<penwise::ui::document_list_widget*>(app->window()->centralWidget());
    auto* page = tabs ? dynamic_cast<penwise::ui::loadable_document_widget*>(tabs->page_of(manager().selected_document()))
                      : nullptr;
    if (!page) {
        return nullptr;
    }
    QWidget* content = page->content_widget();
    return dynamic_cast<penwise::ui::loadable_document_widget_placeholder*>(content) ? nullptr : content;
}

void close_documents()
{
    while (!manager().open_documents().empty()) {
        manager().close_document(manager().open_documents().front().get(), true);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

/// Runs `open`; returns the milliseconds to the first paint of the page it selects.
double ms_to_first_paint(const std::function<void()>& open, const char* what)
{
    paint_watch watch;
    watch.root = loaded_page;
    qApp->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    open();
    const bool ok = wait_until([&] { return watch.painted; });
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    qApp->removeEventFilter(&watch);
    if (!ok) {
        std::fprintf(stderr, "the page of the %s was never painted\n", what);
        std::exit(1);
    }
    return ms;
}

/// Opens the big file through the manager; returns the milliseconds to the first paint of its page.
double open_ours()
{
    return ms_to_first_paint([] { app->open_file(penwise::ui::path_from_qstring(big_file)); }, "opened file");
}

double open_peer(std::unique_ptr<QPlainTextEdit>& edit)
{
    paint_watch watch;
    qApp->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    QFile file(big_file);
    file.open(QIODevice::ReadOnly);
    edit = std::make_unique<QPlainTextEdit>();
    edit->resize(app->window()->centralWidget()->size());
    watch.root = [&] { return edit.get(); };
    edit->setPlainText(QString::fromUtf8(file.readAll()));
    edit->show();
    wait_until([&] { return watch.painted; });
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    qApp->removeEventFilter(&watch);
    return ms;
}

/// Ten width changes of `window`, each waited for until `root` repainted.
double resize_run(QWidget* window, const std::function<QWidget*()>& root)
{
    paint_watch watch;
    watch.root = root;
    qApp->installEventFilter(&watch);
    const int height = window->height();
    QElapsedTimer timer;
    timer.start();
    for (int width : widths) {
        watch.painted = false;
        window->resize(width, height);
        wait_until([&] { return watch.painted; });
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    qApp->removeEventFilter(&watch);
    window->resize(1000, height);
    QCoreApplication::processEvents();
    return ms;
}

void open_file_ours(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(open_ours() / 1e3);
        close_documents();
    }
}

void open_file_peer(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<QPlainTextEdit> edit;
        state.SetIterationTime(open_peer(edit) / 1e3);
        edit.reset();
        QCoreApplication::processEvents();
    }
}

void resize_ours(benchmark::State& state)
{
    open_ours();
    for (auto _ : state) {
        state.SetIterationTime(resize_run(app->window(), loaded_page) / 1e3);
    }
    close_documents();
}

void resize_peer(benchmark::State& state)
{
    std::unique_ptr<QPlainTextEdit> edit;
    open_peer(edit);
    QPlainTextEdit* raw = edit.get();
    for (auto _ : state) {
        state.SetIterationTime(resize_run(raw, [raw] { return raw; }) / 1e3);
    }
}

/// Gives the first cloud document `name`; false when the service refused.
bool rename_first_cloud_document(const std::wstring& name)
{
    penwise::cloud_document_list& list = *app->documents();
    if (list.items().empty()) {
        return false;
    }
    penwise::cloud_document_list_item* item = list.items().front().get();
    bool renamed = false;
    penwise::async::operation_handle handle =
        list.update(item, name, item->chat_id,
                    [&](const penwise::async::async_result<bool>& result) { renamed = result.succeeded(); });
    return wait_until([&] { return renamed; });
}

/// Opens the first cloud document under `name`; returns the milliseconds to the first paint of its page.
double open_cloud_named(const std::wstring& name)
{
    if (!rename_first_cloud_document(name)) {
        std::fprintf(stderr, "the cloud document could not be renamed\n");
        std::exit(1);
    }
    const double ms = ms_to_first_paint(
        [] { manager().open_cloud_document(app->documents()->items().front().get()); }, "cloud document");
    close_documents();
    return ms;
}

void open_cloud_huge_name(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(open_cloud_named(std::wstring(100'000, L'n')) / 1e3);
    }
}

void open_cloud_short_name(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(open_cloud_named(L"Welcome Document") / 1e3);
    }
}

/// Asks whether to remove a document named `name`; returns the milliseconds to the first paint of the box.
double remove_box_ms(const std::wstring& name)
{
    penwise::ui::qt_document_manager_ui ui(nullptr);
    QPointer<QMessageBox> box;
    paint_watch watch;
    watch.root = [&box]() -> QWidget* { return box.data(); };
    qApp->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    ui.confirm_remove_document(name, [](bool) {});
    box = ui.dialog_parent()->findChild<QMessageBox*>();
    const bool ok = box && wait_until([&] { return watch.painted; });
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    qApp->removeEventFilter(&watch);
    if (!ok) {
        std::fprintf(stderr, "the box was never painted\n");
        std::exit(1);
    }
    ui.close_windows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return ms;
}

void remove_box_huge_name(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(remove_box_ms(std::wstring(100'000, L'n')) / 1e3);
    }
}

void remove_box_short_name(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(remove_box_ms(L"Welcome Document") / 1e3);
    }
}

QString long_line_file;

/// Opens the file of one 5 MB line and types `keys` letters into its loading
/// page at once; returns the milliseconds until the editor shows the whole line
/// with the letters in it.
double open_long_line_typing(int keys)
{
    if (long_line_file.isEmpty()) {
        long_line_file = QFileInfo(big_file).dir().filePath(QStringLiteral("line_5m.txt"));
        std::string line;
        while (line.size() < 5'000'000) {
            line += "lorem ipsum dolor sit amet ";
        }
        std::ofstream(long_line_file.toStdString(), std::ios::binary) << line;
    }
    // The keys go where a user's would: the window active again after the
    // boxes of the benchmarks before, the opened page focused.
    app->window()->activateWindow();
    if (!wait_until([] { return QApplication::activeWindow() == app->window(); })) {
        std::fprintf(stderr, "the main window did not become active\n");
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    app->open_file(penwise::ui::path_from_qstring(long_line_file));
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) {
        std::fprintf(stderr, "no widget has the keys after the open\n");
        std::exit(1);
    }
    for (int i = 0; i < keys; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(focus, &press);
    }
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    const bool ok = wait_until([&] {
        auto* text = loadable ? dynamic_cast<penwise::ai_text_document*>(loadable->document()) : nullptr;
        auto* page = dynamic_cast<penwise::ui::text_document_view*>(loaded_page());
        return text != nullptr && page != nullptr && !page->filling() &&
               text->text_doc().model.line(0).size() >= 5'000'000 + static_cast<std::size_t>(keys);
    });
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (!ok) {
        std::fprintf(stderr, "the long line and the keys typed into it did not show\n");
        std::exit(1);
    }
    close_documents();
    return ms;
}

void long_line_21_keys(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(open_long_line_typing(21) / 1e3);
    }
}

void long_line_no_keys(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(open_long_line_typing(0) / 1e3);
    }
}

BENCHMARK(open_file_ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(open_file_peer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(resize_ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(resize_peer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(open_cloud_huge_name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(open_cloud_short_name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(remove_box_huge_name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(remove_box_short_name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(long_line_21_keys)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(long_line_no_keys)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

/// Child mode "fill": opens the file and prints, in microseconds, the time to
/// the first paint of its editor page, the longest turn of the event loop
/// meanwhile, and the turn in which the loaded document got its editor page.
int measure_fill()
{
    QElapsedTimer since_open;
    QElapsedTimer turn;
    qint64 longest = 0;
    qint64 page_turn = -1;
    bool loaded = false;
    boost::signals2::scoped_connection made;
    const auto took = [&] {
        const qint64 ns = turn.nsecsElapsed();
        longest = std::max(longest, ns);
        if (loaded && page_turn < 0) {
            page_turn = ns;
        }
        turn.start();
    };
    since_open.start();
    turn.start();
    app->open_file(penwise::ui::path_from_qstring(big_file));
    if (auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document())) {
        made = loadable->loaded.connect([&](penwise::document*) { loaded = true; }, boost::signals2::at_front);
    }
    took();
    paint_watch watch;
    watch.root = loaded_page;
    qApp->installEventFilter(&watch);
    const bool painted = wait_until([&] {
        took();
        return watch.painted;
    }, 600000);
    qApp->removeEventFilter(&watch);
    if (!painted || page_turn < 0) {
        return 1;
    }
    std::printf("%lld %lld %lld\n", static_cast<long long>(since_open.nsecsElapsed() / 1000),
                static_cast<long long>(longest / 1000), static_cast<long long>(page_turn / 1000));
    return 0;
}

/// The editor page shown for the selected document once it holds the whole text; null before.
penwise::ui::text_document_view* whole_editor_page()
{
    auto* view = dynamic_cast<penwise::ui::text_document_view*>(loaded_page());
    return view != nullptr && !view->filling() ? view : nullptr;
}

/// Whether the threads that free closed texts and the editors' copies of them have nothing left to do.
bool freeing_idle()
{
    return penwise::wait_for_text_disposal(std::chrono::milliseconds(0)) &&
           penwise::ui::wait_for_text_widget_disposal(std::chrono::milliseconds(0));
}

/// The longest of the turns of the event loop in which a character is typed
/// into `typing` (its key events, then the events they bring, the repaint
/// included), one every `cadence`, the event loop idle in between, until
/// `done` (asked after each turn) or `most`; and how long that went on.
struct typing_turns {
    qint64 longest_ns = 0;
    qint64 elapsed_ms = 0;
};

typing_turns type_at_cadence(QWidget* typing, const std::function<bool(qint64 elapsed_ms)>& done, qint64 most_ms)
{
    constexpr auto cadence = std::chrono::milliseconds(10);
    typing_turns out;
    QElapsedTimer since;
    since.start();
    QElapsedTimer turn;
    while (since.elapsed() < most_ms) {
        turn.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(typing, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(typing, &release);
        QCoreApplication::processEvents();
        const qint64 took = turn.nsecsElapsed();
        out.longest_ns = std::max(out.longest_ns, took);
        if (done(since.elapsed())) {
            break;
        }
        const auto rest = std::chrono::nanoseconds(cadence) - std::chrono::nanoseconds(took);
        if (rest.count() > 0) {
            std::this_thread::sleep_for(rest); // idle, as between two keys
        }
    }
    out.elapsed_ms = since.elapsed();
    return out;
}

/// Child mode "close_freeing": with a new document open, opens the file, waits
/// until its editor holds the whole text, closes it, then types a character
/// into the new document every 10 ms until the freeing threads are done.
/// Prints, in microseconds, the close and the longest typing turn after it;
/// the milliseconds until the freeing was done; and, in microseconds, the
/// longest turn of the same typing as long again once nothing is freed.
int measure_close_freeing()
{
    app->new_document();
    penwise::ui::text_document_view* typed = nullptr;
    if (!wait_until([&] { return (typed = whole_editor_page()) != nullptr; })) {
        return 1;
    }
    QWidget* typing = typed->text_widget();
    app->open_file(penwise::ui::path_from_qstring(big_file));
    penwise::document* big = manager().selected_document();
    if (!wait_until([] { return whole_editor_page() != nullptr; }, 600000)) {
        return 1;
    }
    // The start is quiet: nothing of the load is still being freed.
    if (!wait_until(freeing_idle)) {
        return 1;
    }
    QCoreApplication::processEvents();
    QElapsedTimer turn;
    turn.start();
    manager().close_document(big, true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 closing = turn.nsecsElapsed();
    // The page and its editor go on later turns: idle only counts once they have been handed over.
    const typing_turns freeing = type_at_cadence(
        typing, [](qint64 elapsed_ms) { return elapsed_ms >= 1000 && freeing_idle(); }, 120000);
    if (!freeing_idle()) {
        return 1;
    }
    // The peer: the same typing as long again, with nothing being freed.
    const typing_turns quiet = type_at_cadence(typing, [](qint64) { return false; }, freeing.elapsed_ms);
    std::printf("%lld %lld %lld %lld\n", static_cast<long long>(closing / 1000),
                static_cast<long long>(freeing.longest_ns / 1000), static_cast<long long>(freeing.elapsed_ms),
                static_cast<long long>(quiet.longest_ns / 1000));
    return 0;
}

/// Child mode: prints the growth of the peak resident set over the opening (and
/// for "save", over a save of the opened file) in kilobytes.
int measure_memory(const std::string& mode)
{
    if (mode == "fill") {
        return measure_fill();
    }
    if (mode == "close_freeing") {
        return measure_close_freeing();
    }
    QCoreApplication::processEvents();
    const long before = bench::status_kb("VmRSS");
    bench::reset_peak();
    if (mode == "peer") {
        std::unique_ptr<QPlainTextEdit> edit;
        open_peer(edit);
        std::printf("%ld\n", bench::status_kb("VmHWM") - before);
        return 0;
    }
    open_ours();
    if (mode == "ours") {
        std::printf("%ld\n", bench::status_kb("VmHWM") - before);
        return 0;
    }
    if (mode == "close") {
        const long loaded = bench::status_kb("VmRSS");
        QElapsedTimer turn;
        turn.start();
        close_documents();
        const qint64 closing = turn.nsecsElapsed();
        turn.start();
        qint64 longest = 0;
        wait_until([&] {
            longest = std::max(longest, turn.nsecsElapsed());
            turn.start();
            return false;
        }, 2000);
        // Loaded and kept in kilobytes; the close and the longest turn after it in microseconds.
        std::printf("%ld %ld %lld %lld\n", loaded - before, bench::status_kb("VmRSS") - before,
                    static_cast<long long>(closing / 1000), static_cast<long long>(longest / 1000));
        return 0;
    }
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    auto* text = loadable ? dynamic_cast<penwise::ai_text_document*>(loadable->document()) : nullptr;
    if (!text) {
        return 1;
    }
    text->text_doc().controller.insert_chars(std::wstring(L"x"));
    QCoreApplication::processEvents();
    const long loaded = bench::status_kb("VmRSS");
    bench::reset_peak();
    bool saved = false;
    manager().save(loadable, [&](bool) { saved = true; });
    wait_until([&] { return saved; });
    std::printf("%ld\n", bench::status_kb("VmHWM") - loaded);
    return 0;
}

/// The last line the child prints in `mode` (the program's log may come before it).
QByteArray run_child_line(const char* self, const char* mode)
{
    QProcess child;
    child.start(QString::fromLocal8Bit(self), {QStringLiteral("--memory=") + QString::fromLatin1(mode),
                                                QStringLiteral("--file=") + big_file});
    child.waitForFinished(600000);
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last().trimmed();
}

long run_child(const char* self, const char* mode) { return run_child_line(self, mode).toLong(); }

/// Prints the median, least and most of each of the `count` figures named in `names` that were measured.
void print_spreads(const char* const* names, std::vector<double>* figures, int count)
{
    for (int i = 0; i < count; ++i) {
        std::vector<double>& v = figures[i];
        if (v.empty()) {
            continue;
        }
        std::sort(v.begin(), v.end());
        std::printf("%s=%.1f\n%s_least=%.1f\n%s_most=%.1f\n", names[i], v[v.size() / 2], names[i], v.front(), names[i],
                    v.back());
    }
}

/// Writes `lines` empty lines to `path`.
void write_empty_lines(const QString& path, std::size_t lines)
{
    std::ofstream(path.toStdString(), std::ios::binary) << std::string(lines, '\n');
}

/// Closing a file of 100 MB in 2 million lines, in `runs` processes of their
/// own: the median, least and most of each figure, in milliseconds.
void report_close_freeing(const char* self, int runs)
{
    const QString saved = big_file;
    QTemporaryDir dir;
    big_file = dir.filePath(QStringLiteral("big_100mb.txt"));
    write_big_file(big_file, 100'000'000, 2'000'000);
    constexpr int count = 4;
    std::vector<double> figures[count];
    for (int run = 0; run < runs; ++run) {
        const QList<QByteArray> values = run_child_line(self, "close_freeing").split(' ');
        if (values.size() != count) {
            std::fprintf(stderr, "the close of the 100 MB file was not measured\n");
            break;
        }
        for (int i = 0; i < count; ++i) {
            figures[i].push_back(values[i].toDouble() / (i == 2 ? 1 : 1e3));
        }
    }
    big_file = saved;
    const char* names[count] = {"close_100mb_ms", "close_100mb_longest_typing_turn_while_freed_ms",
                                "close_100mb_freed_ms", "close_100mb_longest_typing_turn_after_ms"};
    print_spreads(names, figures, count);
}

/// The fill of a file of 10 million empty lines, in `runs` processes of their
/// own: the median, least and most of each figure, in milliseconds.
void report_fill(const char* self, int runs)
{
    const QString saved = big_file;
    QTemporaryDir dir;
    big_file = dir.filePath(QStringLiteral("lines_10m.txt"));
    write_empty_lines(big_file, 10'000'000);
    std::vector<double> figures[3];
    for (int run = 0; run < runs; ++run) {
        const QList<QByteArray> values = run_child_line(self, "fill").split(' ');
        if (values.size() != 3) {
            std::fprintf(stderr, "the fill of 10 million lines was not measured\n");
            break;
        }
        for (int i = 0; i < 3; ++i) {
            figures[i].push_back(values[i].toDouble() / 1e3);
        }
    }
    big_file = saved;
    const char* names[3] = {"fill_10m_open_ms", "fill_10m_longest_turn_ms", "fill_10m_page_made_turn_ms"};
    print_spreads(names, figures, 3);
}

// Keeps the real time per iteration of every run, in nanoseconds.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            times[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations) * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setlocale(LC_ALL, "C.UTF-8");
    std::string memory_mode;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--memory=", 0) == 0) {
            memory_mode = arg.substr(9);
        } else if (arg.rfind("--file=", 0) == 0) {
            big_file = QString::fromStdString(arg.substr(7));
        }
    }
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit().constData(), 1);
    if (big_file.isEmpty()) {
        big_file = home.filePath(QStringLiteral("big.txt"));
        write_big_file(big_file);
    }

    penwise::qt_string_converter converter;
    penwise::ui::ui_theme::theme_ = std::make_unique<penwise::ui::desktop::desktop_ui_theme>();
    int qt_argc = 1;
    penwise::ui::desktop::desktop_application application(qt_argc, argv);
    penwise::ui::desktop::desktop_application_config config;
    char program[] = "quorvel";
    char fake[] = "--fake-cloud";
    char* arguments[] = {program, fake};
    config.parse_command_line(2, arguments, "quorvel");
    application.set_config(config);
    QApplication::setStyle(penwise::ui::ui_theme::theme_->create_app_style().release());
    app = &application;
    if (!wait_until([] { return app->window() != nullptr; })) {
        std::fprintf(stderr, "the main window did not appear\n");
        return 1;
    }
    close_documents();

    if (!memory_mode.empty()) {
        // The figure is out: skip the teardown of the session.
        const int rc = measure_memory(memory_mode);
        std::fflush(stdout);
        std::_Exit(rc);
    }

    benchmark::Initialize(&argc, argv);
    collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times;
    const auto ratio = [&t](const char* name, const char* ours, const char* peer) {
        if (t.count(ours) && t.count(peer)) {
            std::printf("%s=%.2f\n", name, t.at(ours) / t.at(peer));
            std::printf("%s_ms=%.1f\n", ours, t.at(ours) / 1e6);
            std::printf("%s_ms=%.1f\n", peer, t.at(peer) / 1e6);
        }
    };
    ratio("open_file_ratio_vs_qplaintextedit", "open_file_ours", "open_file_peer");
    ratio("resize_ratio_vs_qplaintextedit", "resize_ours", "resize_peer");
    ratio("open_cloud_huge_name_ratio_vs_short_name", "open_cloud_huge_name", "open_cloud_short_name");
    ratio("remove_box_huge_name_ratio_vs_short_name", "remove_box_huge_name", "remove_box_short_name");
    ratio("long_line_5m_open_21_keys_ratio_vs_no_keys", "long_line_21_keys", "long_line_no_keys");

    const long ours_kb = run_child(argv[0], "ours");
    const long peer_kb = run_child(argv[0], "peer");
    const long save_kb = run_child(argv[0], "save");
    const QList<QByteArray> close_figures = run_child_line(argv[0], "close").split(' ');
    if (close_figures.size() == 4) {
        std::printf("close_loaded_rss_kb=%s\nclose_kept_rss_kb=%s\nclose_ms=%.1f\nclose_longest_turn_after_ms=%.1f\n",
                    close_figures[0].constData(), close_figures[1].constData(), close_figures[2].toDouble() / 1e3,
                    close_figures[3].toDouble() / 1e3);
    }
    if (peer_kb > 0) {
        std::printf("open_peak_rss_ratio_vs_qplaintextedit=%.2f\n", static_cast<double>(ours_kb) / peer_kb);
    }
    std::printf("open_peak_rss_kb=%ld\nopen_peak_rss_qplaintextedit_kb=%ld\nsave_extra_peak_rss_kb=%ld\n", ours_kb,
                peer_kb, save_kb);
    report_fill(argv[0], 3);
    report_close_freeing(argv[0], 3);
    return 0;
}
