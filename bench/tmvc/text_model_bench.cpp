// The text model against QTextDocument on generated text, in the same run.
// Prints one "name=value" summary line per comparison and per target figure.
#include "penwise/text/text_document.hpp"

#include <QGuiApplication>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t big_lines = 200'000;
// Counted in characters, line breaks included: 10,000,000 over 200,000 lines is 50 a line, 49 of
// them text and one the break.
constexpr std::size_t big_size = 10'000'000;
constexpr std::size_t huge_lines = 1'000'000;
constexpr int random_inserts = 10'000;
constexpr int recorded_edits = 1'000;

// ASCII words on lines of varied length around the average; `lines` lines of
// about `size` characters in all, line breaks included.
std::wstring generate_text(std::size_t lines, std::size_t size, unsigned seed)
{
    // The standard fixes the sequence mt19937 gives for a seed, and only plain remainders are
    // taken from it, so a seed yields the same text on each run.
    std::mt19937 rng(seed);
    std::wstring text;
    text.reserve(size);
    // One character a line goes to the break. `lines` must not be zero and `size` must be at least
    // `lines`, or the unsigned subtraction wraps round.
    const std::size_t average = size / lines - 1;
    // Half the average at most keeps the shortest line from going below zero. With 50 characters a
    // line, the average is 49, the spread 24 and the lengths 25 to 73; with 12 a line, they are
    // 11, 5 and 6 to 16.
    const std::size_t spread = std::min<std::size_t>(25, average / 2);
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t remaining_lines = lines - i;
        std::size_t length = average - spread + rng() % (2 * spread + 1);
        // The last line takes up what the random lengths left over, so the text ends at exactly
        // `size` characters. If the earlier lines have already reached `size`, it is empty.
        if (remaining_lines == 1) {
            length = size > text.size() ? size - text.size() : 0;
        }
        std::size_t word = 0;
        for (std::size_t c = 0; c < length; ++c) {
            // A space comes only after three letters or more, so no line starts with one and no
            // two stand together.
            if (word > 2 && rng() % 6 == 0) {
                text += L' ';
                word = 0;
            } else {
                text += static_cast<wchar_t>(L'a' + rng() % 26);
                ++word;
            }
        }
        if (remaining_lines > 1) {
            text += L'\n';
        }
    }
    return text;
}

const std::wstring& big_text()
{
    // Built on the first call and shared from then on; main makes that call before the benchmarks
    // run, so generating the text is not timed.
    static const std::wstring text = generate_text(big_lines, big_size, 1);
    return text;
}

const QString& big_qtext()
{
    static const QString text = QString::fromStdWString(big_text());
    return text;
}

std::unique_ptr<penwise::text::text_document> loaded_document(const std::wstring& text)
{
    auto doc = std::make_unique<penwise::text::text_document>();
    doc->set_plain_text(text);
    return doc;
}

// Times set_plain_text alone: making the empty document and freeing the full one happen while the
// clock is stopped.
void load_tmvc(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<penwise::text::text_document>();
        state.ResumeTiming();
        doc->set_plain_text(big_text());
        state.PauseTiming();
        // Freed by hand inside the pause; left to the end of the loop body, the document would be
        // destroyed with the clock running.
        doc.reset();
        state.ResumeTiming();
    }
}

void load_qt(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<QTextDocument>();
        state.ResumeTiming();
        doc->setPlainText(big_qtext());
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}

void plain_text_tmvc(benchmark::State& state)
{
    const auto doc = loaded_document(big_text());
    for (auto _ : state) {
        std::wstring text = doc->plain_text();
        // Keeps the compiler from dropping a string that nothing else reads. Freeing the string at
        // the end of the body is timed, here and in the Qt counterpart.
        benchmark::DoNotOptimize(text.data());
    }
}

void plain_text_qt(benchmark::State& state)
{
    QTextDocument doc;
    doc.setPlainText(big_qtext());
    for (auto _ : state) {
        QString text = doc.toPlainText();
        benchmark::DoNotOptimize(text.data());
    }
}

void random_inserts_tmvc(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = loaded_document(big_text());
        // Seeded anew for each iteration, so each one inserts at the same sequence of places in a
        // freshly loaded document.
        std::mt19937 rng(7);
        state.ResumeTiming();
        for (int i = 0; i < random_inserts; ++i) {
            const std::size_t line = rng() % doc->model.line_count();
            // The extra one allows the place after the last character, and keeps the remainder
            // from dividing by zero on an empty line.
            const tmvc::position at{line, rng() % (doc->model.line_length(line) + 1)};
            // Both ends are the same position, so nothing is selected and the character that
            // follows is added without replacing text.
            doc->controller.select_text_impl(at, at);
            doc->controller.do_char(static_cast<wchar_t>(L'a' + i % 26));
        }
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}

void random_inserts_qt(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<QTextDocument>();
        doc->setPlainText(big_qtext());
        QTextCursor cursor(doc.get());
        std::mt19937 rng(7);
        state.ResumeTiming();
        for (int i = 0; i < random_inserts; ++i) {
            // characterCount() includes the closing paragraph separator, so the remainder runs
            // from the start of the text to its very end, all valid cursor positions. Places are
            // drawn over the whole text here, not by line and then column.
            cursor.setPosition(static_cast<int>(rng() % static_cast<unsigned>(doc->characterCount())));
            cursor.insertText(QString(QChar(u'a' + i % 26)));
        }
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}

void line_break_at_top_tmvc(benchmark::State& state)
{
    const auto doc = loaded_document(generate_text(huge_lines, huge_lines * 12, 3));
    for (auto _ : state) {
        // Column 5 exists whatever the seed: at 12 characters a line, the shortest generated line
        // but the last has 6.
        doc->controller.select_text_impl({0, 5}, {0, 5});
        doc->controller.insert_chars(std::wstring(L"\n"));
        state.PauseTiming();
        // Takes the break out again off the clock, so each iteration splits the same first line of
        // the same document.
        doc->controller.undo();
        state.ResumeTiming();
    }
}

void undo_redo_tmvc(benchmark::State& state)
{
    const auto doc = loaded_document(big_text());
    std::mt19937 rng(11);
    for (int i = 0; i < recorded_edits; ++i) {
        const std::size_t line = rng() % doc->model.line_count();
        const tmvc::position at{line, rng() % (doc->model.line_length(line) + 1)};
        doc->controller.select_text_impl(at, at);
        doc->controller.do_char(L'x');
    }
    // One iteration is 1,000 undos and then 1,000 redos, timed together. Going back and forth by
    // equal counts leaves the document as it was for the next iteration, which relies on each edit
    // above being one undo step.
    for (auto _ : state) {
        for (int i = 0; i < recorded_edits; ++i) {
            doc->controller.undo();
        }
        for (int i = 0; i < recorded_edits; ++i) {
            doc->controller.redo();
        }
    }
}

void delete_all_and_undo_tmvc(benchmark::State& state)
{
    const auto doc = loaded_document(big_text());
    for (auto _ : state) {
        // The undo below brings the text back, so the document is loaded once and the selection is
        // made afresh each time. Delete and undo are timed as one figure.
        doc->controller.select_text_impl({}, doc->model.end_position());
        doc->controller.do_delete(false, false, false);
        doc->controller.undo();
    }
}

void delete_all_and_undo_qt(benchmark::State& state)
{
    QTextDocument doc;
    doc.setPlainText(big_qtext());
    for (auto _ : state) {
        QTextCursor cursor(&doc);
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        doc.undo();
    }
}

// The function names double as the keys by which main looks up the times, so renaming one means
// changing main too. Fixed iteration counts bound the run; they may differ within a pair because
// times are compared per iteration.
BENCHMARK(load_tmvc)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(load_qt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(plain_text_tmvc)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(plain_text_qt)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(random_inserts_tmvc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(random_inserts_qt)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(line_break_at_top_tmvc)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(undo_redo_tmvc)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(delete_all_and_undo_tmvc)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(delete_all_and_undo_qt)->Unit(benchmark::kMillisecond)->Iterations(2);

// Keeps the real time per iteration of every run, in nanoseconds.
class capturing_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // The accumulated time is in seconds over all iterations: 5 iterations in 0.5 s give
            // 0.1 s each, stored as 100,000,000 ns.
            const double per_iteration = run.real_accumulated_time / static_cast<double>(run.iterations);
            // The bare function name leaves out the iteration suffix that the full run name
            // carries, so main can look it up as written in the source.
            times[run.run_name.function_name] = per_iteration * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

// Bytes allocated from the heap, large mapped blocks included.
std::size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    // glibc counts blocks it maps directly apart from those in its arenas, and large text buffers
    // may land in either, so both are added.
    return info.uordblks + info.hblkhd;
}

void report_memory()
{
    // Both texts exist before the first reading, so their own memory is not charged to a document.
    const std::wstring& text = big_text();
    const QString& qtext = big_qtext();
    const std::size_t before = heap_in_use();
    {
        penwise::text::text_document doc;
        doc.set_plain_text(text);
        const std::size_t held = heap_in_use() - before;
        // The divisor is a count of characters, so the figure is bytes held per character:
        // 40,000,000 bytes would print 4.00.
        std::printf("memory_ratio_vs_text_size=%.2f\n", static_cast<double>(held) / static_cast<double>(big_size));
    }
    // Read again once the first document is gone, so that what the heap still holds does not count
    // against the second.
    const std::size_t before_qt = heap_in_use();
    {
        QTextDocument doc;
        doc.setPlainText(qtext);
        const std::size_t held = heap_in_use() - before_qt;
        std::printf("qtextdocument_memory_ratio_vs_text_size=%.2f\n",
                    static_cast<double>(held) / static_cast<double>(big_size));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform when made. A value already
    // set is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QGuiApplication app(argc, argv);
    // Qt has taken its own options out of argv by now; what the benchmark library does not know
    // either ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    big_text();
    big_qtext();
    capturing_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.times;
    // Their time over ours, so above 1 the text model is faster: 150 ms against 30 ms prints 5.0.
    // If a filter left out either run, no line is printed.
    const auto ratio = [&t](const char* name, const char* ours, const char* theirs) {
        if (t.count(ours) != 0 && t.count(theirs) != 0) {
            std::printf("%s=%.1f\n", name, t.at(theirs) / t.at(ours));
        }
    };
    const auto millis = [&t](const char* name, const char* run) {
        if (t.count(run) != 0) {
            // Nanoseconds to milliseconds: 2,500,000 prints as 2.500.
            std::printf("%s=%.3f\n", name, t.at(run) / 1e6);
        }
    };
    ratio("load_ratio_vs_qtextdocument", "load_tmvc", "load_qt");
    ratio("plain_text_ratio_vs_qtextdocument", "plain_text_tmvc", "plain_text_qt");
    ratio("random_insert_ratio_vs_qtextdocument", "random_inserts_tmvc", "random_inserts_qt");
    ratio("delete_all_undo_ratio_vs_qtextdocument", "delete_all_and_undo_tmvc", "delete_all_and_undo_qt");
    millis("line_break_at_top_of_1m_lines_ms", "line_break_at_top_tmvc");
    millis("undo_redo_1000_ms", "undo_redo_tmvc");
    millis("delete_all_and_undo_ms", "delete_all_and_undo_tmvc");
    report_memory();
    return 0;
}
