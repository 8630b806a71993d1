// The editor's text widget over the text model against a bare QPlainTextEdit
// doing the same work, in the same run, on a 200,000-line text of about 10 MB.
// Each sample is one operation including the synchronous repaint of the
// viewport; the summary lines are ratios of medians ("name=value").

#include "penwise/text/text_document.hpp"
#include "tmvc/qt/text_view_impl.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using penwise::text::text_document;
using view_type = tmvc::qt::native::text_view_impl<QPlainTextEdit, penwise::text::text_model,
                                                   penwise::text::selection_model, penwise::text::edit_controller>;

constexpr std::size_t big_lines = 200'000;
constexpr std::size_t big_size = 10'000'000;
constexpr std::size_t long_line_length = 300'000;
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
BENCHMARK(remote_edit_near)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(201);
BENCHMARK(remote_edit_far)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(201);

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
    std::fflush(stdout);
    return 0;
}
