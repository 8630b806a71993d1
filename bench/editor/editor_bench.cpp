// The editor's text widget over the text model against a bare QPlainTextEdit
// doing the same work, in the same run, on a 200,000-line text of about 10 MB
// and on texts with one very long line of words amid short lines (both widgets
// of the same size, so wrapping at the same width). Each sample is one
// operation including the synchronous repaint of the viewport; the summary
// lines are ratios of medians ("name=value"). The editor page is also measured
// as the program shows it: a focused window with a blinking caret, at rest
// (the process's CPU time over a run of the event loop) and per typed key
// (from the key to an idle event loop, the repaint included). A line without
// spaces (letters and digits, as in minified data) is measured the same way:
// against the bare widget's own wrapping at sizes where it finishes, and
// against the bare widget wrapping anywhere, as the page wraps such a line,
// at a million characters. A text action's edit that made its line the widest
// is rejected in the page, in the 10 MB text against a small one.

#include "penwise/core/event_queue.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/editor/text_popup_widget.hpp"
#include "penwise/ui/font_model.hpp"
#include "tmvc/qt/text_view_impl.hpp"

#include "bench/editor/page_document.hpp"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

namespace {

using penwise::text::text_document;
using view_type = tmvc::qt::native::text_view_impl<QPlainTextEdit, penwise::text::text_model,
                                                   penwise::text::selection_model, penwise::text::edit_controller>;

constexpr std::size_t big_lines = 200'000;
constexpr std::size_t big_size = 10'000'000;
constexpr std::size_t long_line_length = 300'000;
constexpr std::size_t line_1m_length = 1'000'000;
constexpr std::size_t line_5m_length = 5'000'000;
/// The line number of the long line in the texts of `one_long_line`.
constexpr std::size_t long_line_number = 100;
constexpr int view_width = 1000;
constexpr int view_height = 800;

/// Words of lower-case letters on lines of varied length; `lines` lines, about `size` characters.
std::wstring generate_text(std::size_t lines, std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::wstring text;
    text.reserve(size + lines);
    const std::size_t average = size / lines - 1;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t length = average - 20 + rng() % 41;
        for (std::size_t c = 0, word = 0; c < length; ++c) {
            if (word > 2 && rng() % 6 == 0) {
                text += L' ';
                word = 0;
            } else {
                text += static_cast<wchar_t>(L'a' + rng() % 26);
                ++word;
            }
        }
        if (i + 1 < lines) {
            text += L'\n';
        }
    }
    return text;
}

const std::wstring& big_text()
{
    static const std::wstring text = generate_text(big_lines, big_size, 1);
    return text;
}

/// A short text with one line of 300,000 characters in the middle.
const std::wstring& long_line_text()
{
    static const std::wstring text = [] {
        std::wstring t = generate_text(100, 6000, 2) + L"\n";
        t += generate_text(1, long_line_length + 1, 3);
        t += L"\n" + generate_text(100, 6000, 4);
        return t;
    }();
    return text;
}

/// 100 short lines, one line of about `length` characters of words, 100 short lines.
std::wstring one_long_line(std::size_t length, unsigned seed)
{
    std::wstring t = generate_text(long_line_number, 6000, seed) + L"\n";
    t += generate_text(1, length + 1, seed + 1);
    t += L"\n" + generate_text(100, 6000, seed + 2);
    return t;
}

std::map<std::string, std::vector<double>> samples; // nanoseconds per sample

template <class F>
void sample(benchmark::State& state, const char* name, F&& operation)
{
    const auto start = std::chrono::steady_clock::now();
    operation();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    samples[name].push_back(elapsed.count() * 1e9);
}

struct editor {
    std::unique_ptr<text_document> doc = std::make_unique<text_document>();
    std::unique_ptr<view_type> view;

    explicit editor(const std::wstring& text)
    {
        doc->set_plain_text(text);
        open();
    }

    void open()
    {
        view = std::make_unique<view_type>(doc->controller, doc->selection, doc->model);
        view->init();
        view->resize(view_width, view_height);
        view->show();
        view->viewport()->repaint();
    }

    void type_at(const tmvc::position& at)
    {
        doc->controller.select_text_impl(at, at);
        QApplication::processEvents();
        view->viewport()->repaint();
    }
};

struct bare {
    std::unique_ptr<QPlainTextEdit> edit;

    explicit bare(const QString& text)
    {
        edit = std::make_unique<QPlainTextEdit>();
        edit->setUndoRedoEnabled(false);
        edit->setPlainText(text);
        edit->resize(view_width, view_height);
        edit->show();
        edit->viewport()->repaint();
    }

    void place(int block, int offset)
    {
        QTextCursor c = edit->textCursor();
        c.setPosition(edit->document()->findBlockByNumber(block).position() + offset);
        edit->setTextCursor(c);
        QApplication::processEvents();
        edit->viewport()->repaint();
    }
};

const QString& big_qtext()
{
    static const QString text = QString::fromStdWString(big_text());
    return text;
}

// Made on first use and destroyed before the application object.
std::unique_ptr<editor> big_editor_instance;
std::unique_ptr<editor> long_line_editor_instance;
std::unique_ptr<bare> big_bare_instance;

editor& big_editor()
{
    if (!big_editor_instance) {
        big_editor_instance = std::make_unique<editor>(big_text());
    }
    return *big_editor_instance;
}

bare& big_bare()
{
    if (!big_bare_instance) {
        big_bare_instance = std::make_unique<bare>(big_qtext());
    }
    return *big_bare_instance;
}

void press_x(view_type& view)
{
    QKeyEvent e(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(&view, &e);
    view.viewport()->repaint();
}

// Opening: the widget made and initialised over the loaded model, to its first paint.

void open_view(benchmark::State& state)
{
    auto doc = std::make_unique<text_document>();
    doc->set_plain_text(big_text());
    for (auto _ : state) {
        std::unique_ptr<view_type> view;
        sample(state, "open_view", [&] {
            view = std::make_unique<view_type>(doc->controller, doc->selection, doc->model);
            view->init();
            view->resize(view_width, view_height);
            view->show();
            view->viewport()->repaint();
        });
        view.reset();
        QApplication::processEvents();
    }
}

void open_qplaintextedit(benchmark::State& state)
{
    const QString& text = big_qtext();
    for (auto _ : state) {
        std::unique_ptr<QPlainTextEdit> edit;
        sample(state, "open_qplaintextedit", [&] {
            edit = std::make_unique<QPlainTextEdit>();
            edit->setPlainText(text);
            edit->resize(view_width, view_height);
            edit->show();
            edit->viewport()->repaint();
        });
        edit.reset();
        QApplication::processEvents();
    }
}

// One typed character: model, widget, caret and repaint.

void keystroke(benchmark::State& state, const char* name, editor& e, tmvc::position at)
{
    for (auto _ : state) {
        e.type_at(at);
        sample(state, name, [&] { press_x(*e.view); });
        e.doc->controller.undo();
        QApplication::processEvents();
    }
}

void keystroke_near(benchmark::State& state) { keystroke(state, "keystroke_near", big_editor(), {10, 5}); }
void keystroke_far(benchmark::State& state) { keystroke(state, "keystroke_far", big_editor(), {150'000, 5}); }

void keystroke_qplaintextedit(benchmark::State& state)
{
    bare& b = big_bare();
    for (auto _ : state) {
        b.place(10, 5);
        sample(state, "keystroke_qplaintextedit", [&] {
            QTextCursor c = b.edit->textCursor();
            c.insertText(QStringLiteral("x"));
            b.edit->setTextCursor(c);
            b.edit->viewport()->repaint();
        });
        QTextCursor c = b.edit->textCursor();
        c.deletePreviousChar();
        b.edit->setTextCursor(c);
        QApplication::processEvents();
    }
}

editor& long_line_editor()
{
    if (!long_line_editor_instance) {
        long_line_editor_instance = std::make_unique<editor>(long_line_text());
    }
    return *long_line_editor_instance;
}

void long_line_start(benchmark::State& state) { keystroke(state, "long_line_start", long_line_editor(), {100, 0}); }
void long_line_end(benchmark::State& state)
{
    keystroke(state, "long_line_end", long_line_editor(), {100, long_line_editor().doc->model.line_length(100)});
}

// The editor page (its text column, margins, scroll range and caret upkeep)
// over a text with one very long line, against a bare QPlainTextEdit given the
// same font, frame and viewport margins, so both wrap at the same width.

penwise::async::event_queue& page_queue()
{
    static penwise::async::event_queue queue(std::make_unique<bench::posting_queue>());
    return queue;
}

penwise::ui::font_model& page_fonts()
{
    static penwise::ui::font_model fonts(QApplication::font());
    return fonts;
}

/// A loaded file document of `text` with its assistant, and the editor page over it.
struct page_editor {
    std::unique_ptr<penwise::file_ai_text_document> doc;
    std::unique_ptr<penwise::ui::text_document_view> page;

    explicit page_editor(const std::wstring& text)
    {
        auto model = std::make_unique<text_document>();
        model->set_plain_text(text);
        doc = bench::page_document(page_queue(), std::move(model));
    }

    ~page_editor()
    {
        page.reset();
        doc.reset();
        QApplication::processEvents();
    }

    text_document& text() const { return doc->text_doc(); }
    QPlainTextEdit& edit() const { return *static_cast<QPlainTextEdit*>(page->text_widget()); }

    /// Makes and shows the page, turns the event loop until the page holds
    /// the whole text (a large one goes in slice by slice, as in the program),
    /// then paints it. Answers the longest time between two turns of the event
    /// loop meanwhile, in nanoseconds.
    double open()
    {
        auto last = std::chrono::steady_clock::now();
        double longest = 0;
        const auto turn = [&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::nano>(now - last).count());
            last = now;
        };
        page = std::make_unique<penwise::ui::text_document_view>(*doc, nullptr, page_fonts());
        page->resize(view_width, view_height);
        page->show();
        turn();
        while (page->filling()) {
            QApplication::processEvents();
            turn();
        }
        edit().viewport()->repaint();
        turn();
        return longest;
    }

    void place(const tmvc::position& at)
    {
        text().controller.select_text_impl(at, at);
        QApplication::processEvents();
        edit().viewport()->repaint();
    }
};

/// A bare QPlainTextEdit wrapping at the width of the page's text column, in
/// `mode` (by default its own).
class column_edit : public QPlainTextEdit {
public:
    explicit column_edit(const page_editor& like,
                         QTextOption::WrapMode mode = QTextOption::WrapAtWordBoundaryOrAnywhere)
    {
        setWordWrapMode(mode);
        setUndoRedoEnabled(false);
        setFrameStyle(QFrame::NoFrame);
        setVerticalScrollBarPolicy(like.edit().verticalScrollBarPolicy());
        setHorizontalScrollBarPolicy(like.edit().horizontalScrollBarPolicy());
        setFont(like.edit().font());
        setViewportMargins(like.page->content_margins());
        resize(like.edit().size());
    }

    /// Widens or narrows the widget until its viewport is as wide as `like`'s.
    void match_viewport(const page_editor& like)
    {
        resize(width() + like.edit().viewport()->width() - viewport()->width(), height());
        if (viewport()->width() != like.edit().viewport()->width()) {
            std::fprintf(stderr, "the peer's viewport is %d wide, the page's %d\n", viewport()->width(),
                         like.edit().viewport()->width());
            std::exit(1);
        }
    }

    void open(const QString& text, const page_editor& like)
    {
        setPlainText(text);
        show();
        match_viewport(like);
        viewport()->repaint();
    }

    void place(int block, int offset)
    {
        QTextCursor c = textCursor();
        c.setPosition(document()->findBlockByNumber(block).position() + offset);
        setTextCursor(c);
        QApplication::processEvents();
        viewport()->repaint();
    }
};

const std::wstring& line_1m_text()
{
    static const std::wstring text = one_long_line(line_1m_length, 5);
    return text;
}

std::unique_ptr<page_editor> line_1m_page_instance;
std::unique_ptr<column_edit> line_1m_peer_instance;

page_editor& line_1m_page()
{
    if (!line_1m_page_instance) {
        line_1m_page_instance = std::make_unique<page_editor>(line_1m_text());
        line_1m_page_instance->open();
    }
    return *line_1m_page_instance;
}

column_edit& line_1m_peer()
{
    if (!line_1m_peer_instance) {
        line_1m_peer_instance = std::make_unique<column_edit>(line_1m_page());
        line_1m_peer_instance->open(QString::fromStdWString(line_1m_text()), line_1m_page());
    }
    return *line_1m_peer_instance;
}

tmvc::position line_1m_end() { return {long_line_number, line_1m_page().text().model.line_length(long_line_number)}; }

int line_1m_peer_end() { return line_1m_peer().document()->findBlockByNumber(long_line_number).length() - 1; }

// A character typed at the end of the long line.

void line_1m_keystroke(benchmark::State& state)
{
    page_editor& e = line_1m_page();
    for (auto _ : state) {
        e.place(line_1m_end());
        sample(state, "line_1m_keystroke", [&] {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QApplication::sendEvent(&e.edit(), &key);
            e.edit().viewport()->repaint();
        });
        e.text().controller.undo();
        QApplication::processEvents();
    }
}

void line_1m_keystroke_qplaintextedit(benchmark::State& state)
{
    column_edit& b = line_1m_peer();
    for (auto _ : state) {
        b.place(long_line_number, line_1m_peer_end());
        sample(state, "line_1m_keystroke_qplaintextedit", [&] {
            QTextCursor c = b.textCursor();
            c.insertText(QStringLiteral("x"));
            b.setTextCursor(c);
            b.viewport()->repaint();
        });
        QTextCursor c = b.textCursor();
        c.deletePreviousChar();
        b.setTextCursor(c);
        QApplication::processEvents();
    }
}

// The caret from the start of the long line to its end.

void line_1m_caret_end(benchmark::State& state)
{
    page_editor& e = line_1m_page();
    for (auto _ : state) {
        e.place({long_line_number, 0});
        sample(state, "line_1m_caret_end", [&] { e.place(line_1m_end()); });
    }
}

void line_1m_caret_end_qplaintextedit(benchmark::State& state)
{
    column_edit& b = line_1m_peer();
    for (auto _ : state) {
        b.place(long_line_number, 0);
        sample(state, "line_1m_caret_end_qplaintextedit", [&] { b.place(long_line_number, line_1m_peer_end()); });
    }
}

// A text whose one line holds 5,000,000 characters: the page (or the peer) made,
// filled and first painted over the loaded text; for the page also the longest
// time the event loop did not turn meanwhile.

const std::wstring& line_5m_text()
{
    static const std::wstring text = generate_text(1, line_5m_length + 1, 8);
    return text;
}

std::unique_ptr<page_editor> line_5m_page_instance;

page_editor& line_5m_page()
{
    if (!line_5m_page_instance) {
        line_5m_page_instance = std::make_unique<page_editor>(line_5m_text());
    }
    return *line_5m_page_instance;
}

void line_5m_open(benchmark::State& state)
{
    page_editor& e = line_5m_page();
    for (auto _ : state) {
        double longest = 0;
        sample(state, "line_5m_open", [&] { longest = e.open(); });
        samples["line_5m_longest_pause"].push_back(longest);
        e.page.reset();
        QApplication::processEvents();
    }
}

void line_5m_open_qplaintextedit(benchmark::State& state)
{
    page_editor& like = line_5m_page();
    like.open();
    const QString text = QString::fromStdWString(line_5m_text());
    for (auto _ : state) {
        std::unique_ptr<column_edit> b;
        sample(state, "line_5m_open_qplaintextedit", [&] {
            b = std::make_unique<column_edit>(like);
            b->open(text, like);
        });
        b.reset();
        QApplication::processEvents();
    }
    like.page.reset();
}

// A text of one line of 1,000,000 characters in a focused window with its caret
// at the end (moved there by Ctrl+End) and blinking: the editor page (its
// font, column margins, wrapping, popups and scroll bars) against a bare
// QPlainTextEdit of the same font, frame, viewport margins and width. The
// peer's block of the caret caches its layout: without that a QPlainTextEdit
// computes the character attributes of the whole block afresh at every blink
// and caret paint (about half a core here), which the page must not do.

/// CPU time of the whole process, in nanoseconds.
double process_cpu_ns()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

/// Runs the event loop for `ms` milliseconds of wall time.
void run_event_loop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Sends a key press and release to the focus widget of the active window, as typing does.
void type_key(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr) {
        std::fprintf(stderr, "no widget has the focus\n");
        std::exit(1);
    }
    QKeyEvent shortcut(QEvent::ShortcutOverride, key, modifiers, text);
    QApplication::sendEvent(target, &shortcut);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

/// Presses the platform's key for `standard` (its first binding).
void type_standard_key(QKeySequence::StandardKey standard)
{
    const QKeyCombination combination = QKeySequence::keyBindings(standard).value(0)[0];
    type_key(combination.key(), combination.keyboardModifiers(), {});
}

/// Processes events until none is left, paints included.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

/// Shows `window` alone as the active window with `focus` focused.
void show_focused(QWidget& window, QWidget& focus, QWidget* other)
{
    if (other != nullptr) {
        other->hide();
    }
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    focus.setFocus(Qt::OtherFocusReason);
    settle();
    if (!focus.hasFocus()) {
        std::fprintf(stderr, "the measured widget did not get the focus\n");
        std::exit(1);
    }
}

const std::wstring& line_1m_only_text()
{
    static const std::wstring text = generate_text(1, line_1m_length + 1, 9);
    return text;
}

std::unique_ptr<page_editor> focused_page_instance;
std::unique_ptr<column_edit> focused_peer_instance;

page_editor& focused_page()
{
    if (!focused_page_instance) {
        focused_page_instance = std::make_unique<page_editor>(line_1m_only_text());
        focused_page_instance->open();
    }
    return *focused_page_instance;
}

/// The peer of `like` over `text`, wrapping in `mode`, its first block's layout caching.
std::unique_ptr<column_edit> caching_peer(const std::wstring& text, const page_editor& like,
                                          QTextOption::WrapMode mode = QTextOption::WrapAtWordBoundaryOrAnywhere)
{
    auto peer = std::make_unique<column_edit>(like, mode);
    peer->open(QString::fromStdWString(text), like);
    peer->document()->firstBlock().layout()->setCacheEnabled(true);
    return peer;
}

column_edit& focused_peer()
{
    if (!focused_peer_instance) {
        focused_peer_instance = caching_peer(line_1m_only_text(), focused_page());
    }
    return *focused_peer_instance;
}

/// Shows `window` as in `show_focused`, then moves the caret to the end of the text.
void focus_at_end(QWidget& window, QWidget& focus, QWidget* other)
{
    show_focused(window, focus, other);
    type_standard_key(QKeySequence::MoveToEndOfDocument);
    settle();
}

/// The page focused with its caret at the end of the text.
page_editor& focused_page_at_end()
{
    page_editor& e = focused_page();
    focus_at_end(*e.page, e.edit(), focused_peer_instance.get());
    return e;
}

column_edit& focused_peer_at_end()
{
    column_edit& b = focused_peer();
    focus_at_end(b, b, focused_page_instance ? focused_page_instance->page.get() : nullptr);
    return b;
}

constexpr int idle_ms = 5000;

void idle_cpu(benchmark::State& state, const char* name)
{
    run_event_loop(500); // the first blinks and paints after the caret came
    for (auto _ : state) {
        const double start = process_cpu_ns();
        run_event_loop(idle_ms);
        const double used = process_cpu_ns() - start;
        state.SetIterationTime(used / 1e9);
        samples[name].push_back(used);
    }
}

void line_1m_idle_cpu(benchmark::State& state)
{
    focused_page_at_end();
    idle_cpu(state, "line_1m_idle_cpu");
}

void line_1m_idle_cpu_qplaintextedit(benchmark::State& state)
{
    focused_peer_at_end();
    idle_cpu(state, "line_1m_idle_cpu_qplaintextedit");
}

// An "x" typed at the end: from the key to an idle event loop.

/// Samples an "x" typed into the focus widget; `take_back` removes it again.
template <class TakeBack>
void typed_keys(benchmark::State& state, const std::string& name, TakeBack take_back)
{
    for (auto _ : state) {
        sample(state, name.c_str(), [] {
            type_key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            settle();
        });
        take_back();
        settle();
    }
}

void delete_previous_char(QPlainTextEdit& b)
{
    QTextCursor c = b.textCursor();
    c.deletePreviousChar();
    b.setTextCursor(c);
}

void line_1m_page_keystroke(benchmark::State& state)
{
    page_editor& e = focused_page_at_end();
    typed_keys(state, "line_1m_page_keystroke", [&e] { e.text().controller.undo(); });
}

void line_1m_page_keystroke_qplaintextedit(benchmark::State& state)
{
    column_edit& b = focused_peer_at_end();
    typed_keys(state, "line_1m_page_keystroke_qplaintextedit", [&b] { delete_previous_char(b); });
}

// A text of one line without spaces (letters and digits: no line break
// opportunity at all), focused with its caret at the end and blinking: the
// page against the bare widget wrapping the line its own way (at words, which
// costs the square of the line's length: only affordable for short lines), or
// anywhere (at a million characters).

std::wstring generate_no_space_line(std::size_t length, unsigned seed)
{
    static const wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 rng(seed);
    std::wstring text(length, L' ');
    for (wchar_t& c : text) {
        c = alphabet[rng() % (std::size(alphabet) - 1)];
    }
    return text;
}

const std::wstring& no_space_text(std::size_t length)
{
    static std::map<std::size_t, std::wstring> texts;
    auto& text = texts[length];
    if (text.empty()) {
        text = generate_no_space_line(length, 11);
    }
    return text;
}

std::map<std::size_t, std::unique_ptr<page_editor>> no_space_pages;
std::map<std::pair<std::size_t, QTextOption::WrapMode>, std::unique_ptr<column_edit>> no_space_peers;

page_editor& no_space_page(std::size_t length)
{
    auto& page = no_space_pages[length];
    if (!page) {
        page = std::make_unique<page_editor>(no_space_text(length));
        page->open();
    }
    return *page;
}

column_edit& no_space_peer(std::size_t length, QTextOption::WrapMode mode)
{
    auto& peer = no_space_peers[{length, mode}];
    if (!peer) {
        peer = caching_peer(no_space_text(length), no_space_page(length), mode);
    }
    return *peer;
}

/// Hides every focused page and peer but `shown`.
void hide_other_no_space_widgets(const QWidget* shown)
{
    if (focused_page_instance) {
        focused_page_instance->page->hide();
    }
    if (focused_peer_instance) {
        focused_peer_instance->hide();
    }
    for (auto& [length, page] : no_space_pages) {
        if (page->page.get() != shown) {
            page->page->hide();
        }
    }
    for (auto& [key, peer] : no_space_peers) {
        if (peer.get() != shown) {
            peer->hide();
        }
    }
}

std::string sample_name(const char* what, std::size_t length)
{
    return std::string(what) + "_" + std::to_string(length);
}

/// A peer's sample name: "_anywhere" marks the peer wrapping anywhere.
std::string peer_sample_name(const char* what, std::size_t length, QTextOption::WrapMode mode)
{
    return sample_name(what, length) + (mode == QTextOption::WrapAnywhere ? "_anywhere" : "");
}

/// An "x" typed at the end of the line: from the key to an idle event loop.
void no_space_page_keystroke(benchmark::State& state, std::size_t length)
{
    page_editor& e = no_space_page(length);
    hide_other_no_space_widgets(e.page.get());
    focus_at_end(*e.page, e.edit(), nullptr);
    typed_keys(state, sample_name("no_space_page_keystroke", length), [&e] { e.text().controller.undo(); });
}

void no_space_page_keystroke_qplaintextedit(benchmark::State& state, std::size_t length, QTextOption::WrapMode mode)
{
    column_edit& b = no_space_peer(length, mode);
    hide_other_no_space_widgets(&b);
    focus_at_end(b, b, nullptr);
    typed_keys(state, peer_sample_name("no_space_page_keystroke_qplaintextedit", length, mode),
               [&b] { delete_previous_char(b); });
}

/// The page made, filled and first painted over the loaded text.
void no_space_open(benchmark::State& state, std::size_t length)
{
    page_editor e(no_space_text(length));
    hide_other_no_space_widgets(nullptr);
    const std::string name = sample_name("no_space_open", length);
    for (auto _ : state) {
        sample(state, name.c_str(), [&] {
            e.open();
            while (e.edit().isReadOnly()) {
                QApplication::processEvents(); // the rest of the fill, if it takes more than one turn
            }
            e.edit().viewport()->repaint();
        });
        e.page.reset();
        QApplication::processEvents();
    }
}

void no_space_open_qplaintextedit(benchmark::State& state, std::size_t length, QTextOption::WrapMode mode)
{
    page_editor like(no_space_text(length));
    like.open();
    hide_other_no_space_widgets(nullptr);
    const QString text = QString::fromStdWString(no_space_text(length));
    const std::string name = peer_sample_name("no_space_open_qplaintextedit", length, mode);
    for (auto _ : state) {
        std::unique_ptr<column_edit> b;
        sample(state, name.c_str(), [&] {
            b = std::make_unique<column_edit>(like, mode);
            b->open(text, like);
        });
        b.reset();
        QApplication::processEvents();
    }
}

// A model edit as the assistant makes one, with the caret at the start.

void remote_edit(benchmark::State& state, const char* name, tmvc::position at)
{
    editor& e = big_editor();
    for (auto _ : state) {
        e.type_at({0, 0});
        sample(state, name, [&] {
            e.doc->controller.insert_chars(at, {L'x', L'y'});
            e.view->viewport()->repaint();
        });
        e.doc->controller.undo();
        QApplication::processEvents();
    }
}

void remote_edit_far(benchmark::State& state) { remote_edit(state, "remote_edit_far", {190'000, 5}); }
void remote_edit_near(benchmark::State& state) { remote_edit(state, "remote_edit_near", {0, 1}); }

// A text action's edit of one line in the middle of the text, which makes it
// the widest line, rejected with its popup's Reject in the focused editor
// page: from the click to an idle event loop, the repaint included; in the
// 10 MB text and in a text of 200 lines, so that their ratio shows whether the
// cost grows with the document.

std::unique_ptr<page_editor> reject_large_instance;
std::unique_ptr<page_editor> reject_small_instance;

page_editor& reject_page(std::unique_ptr<page_editor>& instance, const std::wstring& text)
{
    if (!instance) {
        instance = std::make_unique<page_editor>(text);
        instance->open();
    }
    return *instance;
}

/// The Reject button's action of the page's popup over an edit, or null.
QAction* reject_button(const page_editor& e)
{
    for (const auto& [popup, widget] : e.page->popup_widgets()) {
        if (auto* edit = dynamic_cast<penwise::ui::text_modification_widget*>(widget)) {
            for (QAction* action : edit->tool_bar->actions()) {
                if (action->text() == QStringLiteral("Reject")) {
                    return action;
                }
            }
        }
    }
    return nullptr;
}

void reject_action_edit(benchmark::State& state, const char* name, page_editor& e)
{
    hide_other_no_space_widgets(nullptr);
    for (const auto* other : {&reject_large_instance, &reject_small_instance}) {
        if (*other && other->get() != &e) {
            (*other)->page->hide();
        }
    }
    show_focused(*e.page, e.edit(), nullptr);
    text_document& text = e.text();
    const std::size_t line = text.model.line_count() / 2;
    // Longer than any line of the text, as an enriched line often is: the widest line.
    const std::wstring rewritten =
        L"The line as the assistant rewrote it, longer than any other line of the text around it.";
    for (auto _ : state) {
        text.controller.select_text_impl({line, 0}, {line, text.model.line_length(line)});
        settle();
        penwise::text::text_agent& agent = e.doc->text_agent();
        agent.start_action(L"Improve the text");
        auto* running = dynamic_cast<penwise::text::text_action*>(text.popups.back().get());
        agent.on_action_request_completed(
            running, penwise::async::async_result<std::wstring>::success(rewritten));
        settle();
        QAction* reject = reject_button(e);
        if (reject == nullptr) {
            std::fprintf(stderr, "no popup with a Reject button over the edit\n");
            std::exit(1);
        }
        sample(state, name, [&] {
            reject->trigger();
            settle();
        });
    }
    e.page->hide();
}

void reject_action_edit_large(benchmark::State& state)
{
    reject_action_edit(state, "reject_action_edit_large", reject_page(reject_large_instance, big_text()));
}

void reject_action_edit_small(benchmark::State& state)
{
    static const std::wstring small = generate_text(200, 10'000, 12);
    reject_action_edit(state, "reject_action_edit_small", reject_page(reject_small_instance, small));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

BENCHMARK(open_view)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(open_qplaintextedit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(keystroke_qplaintextedit)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(201);
BENCHMARK(keystroke_near)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(201);
BENCHMARK(keystroke_far)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(201);
BENCHMARK(long_line_start)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(31);
BENCHMARK(long_line_end)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(31);
BENCHMARK(line_1m_keystroke_qplaintextedit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(line_1m_keystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(line_1m_caret_end_qplaintextedit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(line_1m_caret_end)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(line_5m_open_qplaintextedit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(line_5m_open)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(line_1m_idle_cpu_qplaintextedit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(line_1m_idle_cpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(line_1m_page_keystroke_qplaintextedit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(line_1m_page_keystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(remote_edit_near)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(201);
BENCHMARK(remote_edit_far)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(201);
BENCHMARK(reject_action_edit_small)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(31);
BENCHMARK(reject_action_edit_large)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(31);
BENCHMARK_CAPTURE(no_space_page_keystroke_qplaintextedit, 50k, 50'000, QTextOption::WrapAtWordBoundaryOrAnywhere)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(no_space_page_keystroke, 50k, 50'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(no_space_page_keystroke_qplaintextedit, 100k, 100'000, QTextOption::WrapAtWordBoundaryOrAnywhere)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(no_space_page_keystroke, 100k, 100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(no_space_page_keystroke_qplaintextedit, 1m_anywhere, line_1m_length, QTextOption::WrapAnywhere)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(no_space_page_keystroke, 1m, line_1m_length)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(no_space_open_qplaintextedit, 100k, 100'000, QTextOption::WrapAtWordBoundaryOrAnywhere)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(no_space_open, 100k, 100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(no_space_open_qplaintextedit, 1m_anywhere, line_1m_length, QTextOption::WrapAnywhere)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(no_space_open, 1m, line_1m_length)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    big_editor_instance.reset();
    long_line_editor_instance.reset();
    big_bare_instance.reset();
    line_1m_peer_instance.reset();
    line_1m_page_instance.reset();
    line_5m_page_instance.reset();
    focused_peer_instance.reset();
    focused_page_instance.reset();
    no_space_peers.clear();
    no_space_pages.clear();
    reject_large_instance.reset();
    reject_small_instance.reset();

    const auto m = [](const char* name) { return median(samples[name]); };
    const auto ratio = [&](const char* line, const char* a, const char* b) {
        if (samples[a].empty() || samples[b].empty()) {
            return;
        }
        std::printf("%s=%.3f  (%s %.1f us, %s %.1f us)\n", line, m(a) / m(b), a, m(a) / 1e3, b, m(b) / 1e3);
    };
    ratio("view_open_ratio_vs_qplaintextedit", "open_view", "open_qplaintextedit");
    ratio("keystroke_ratio_vs_qplaintextedit", "keystroke_near", "keystroke_qplaintextedit");
    ratio("keystroke_far_vs_near_ratio", "keystroke_far", "keystroke_near");
    ratio("long_line_keystroke_ratio", "long_line_end", "long_line_start");
    ratio("remote_edit_ratio", "remote_edit_far", "remote_edit_near");
    ratio("reject_action_edit_large_vs_small_ratio", "reject_action_edit_large", "reject_action_edit_small");
    ratio("long_line_1m_keystroke_ratio_vs_qplaintextedit", "line_1m_keystroke", "line_1m_keystroke_qplaintextedit");
    ratio("long_line_1m_caret_end_ratio_vs_qplaintextedit", "line_1m_caret_end", "line_1m_caret_end_qplaintextedit");
    ratio("long_line_5m_open_ratio_vs_qplaintextedit", "line_5m_open", "line_5m_open_qplaintextedit");
    ratio("long_line_5m_longest_pause_share_of_open", "line_5m_longest_pause", "line_5m_open");
    ratio("long_line_1m_idle_cpu_ratio_vs_qplaintextedit", "line_1m_idle_cpu", "line_1m_idle_cpu_qplaintextedit");
    ratio("long_line_1m_page_keystroke_ratio_vs_qplaintextedit", "line_1m_page_keystroke",
          "line_1m_page_keystroke_qplaintextedit");
    ratio("long_line_50k_no_space_page_keystroke_ratio_vs_qplaintextedit", "no_space_page_keystroke_50000",
          "no_space_page_keystroke_qplaintextedit_50000");
    ratio("long_line_100k_no_space_page_keystroke_ratio_vs_qplaintextedit", "no_space_page_keystroke_100000",
          "no_space_page_keystroke_qplaintextedit_100000");
    ratio("long_line_1m_no_space_page_keystroke_ratio_vs_qplaintextedit_anywhere", "no_space_page_keystroke_1000000",
          "no_space_page_keystroke_qplaintextedit_1000000_anywhere");
    ratio("long_line_100k_no_space_open_ratio_vs_qplaintextedit", "no_space_open_100000",
          "no_space_open_qplaintextedit_100000");
    ratio("long_line_1m_no_space_open_ratio_vs_qplaintextedit_anywhere", "no_space_open_1000000",
          "no_space_open_qplaintextedit_1000000_anywhere");
    std::fflush(stdout);
    return 0;
}
