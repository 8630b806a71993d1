// The chat log widget on logs of 10 and 1,000 messages, against a bare
// QTextEdit, in the same run. Every sample is one operation with its layout
// and a synchronous repaint; the summary lines are ratios of medians.
#include "penwise/core/event_queue.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/chat/chat_message_log_model.hpp"
#include "penwise/ui/chat/chat_message_log_widget.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace penwise;

/// A back end that is never asked: the benchmark only fills the log.
class silent_backend : public ai::agent_impl {
public:
    async::operation_handle send_request(std::unique_ptr<ai::agent_request>&&, const ai::tool_def_list&,
                                         const std::wstring&, const ai::response_callback&) override
    {
        return {};
    }
};

// Drops every action it is given, so nothing posted through this queue ever runs; the benchmarks
// drive only Qt's own event loop.
class idle_queue : public async::event_queue_impl {
public:
    void post_action(const std::function<void()>&) override {}
    void post_action_delayed(std::chrono::milliseconds, const std::function<void()>&) override {}
};

/// Chat-like texts: sentences of words, 60 to 400 characters.
std::vector<std::wstring> make_texts(std::size_t count, unsigned seed)
{
    // A fixed seed gives the same texts on every run. The words are drawn with `%` straight from
    // the engine, whose sequence the standard fixes, unlike that of the library's distributions.
    std::mt19937 rng(seed);
    std::vector<std::wstring> texts;
    for (std::size_t i = 0; i < count; ++i) {
        std::wstring text;
        // A floor of 60 to 399 characters, not an exact length: the loop below only stops after a
        // whole word and its separator, so a text can run a few characters over.
        const std::size_t length = 60 + rng() % 340;
        while (text.size() < length) {
            const std::size_t word = 2 + rng() % 8;
            for (std::size_t c = 0; c < word; ++c) {
                text += static_cast<wchar_t>(L'a' + rng() % 26);
            }
            text += rng() % 10 == 0 ? L". " : L" ";
        }
        texts.push_back(text);
    }
    return texts;
}

// Filled by record() while the benchmarks run and read by main() afterwards. The keys are the
// names passed to record(), not the benchmark function names.
std::map<std::string, std::vector<double>> samples; // nanoseconds per operation

void record(benchmark::State& state, const char* name, double nanoseconds)
{
    // Each sample is kept because the summary needs medians; the library gets the same value in
    // seconds, so 2,500,000 ns becomes 0.0025.
    samples[name].push_back(nanoseconds);
    state.SetIterationTime(nanoseconds / 1e9);
}

/// The log widget, shown, following an assistant whose log holds `count` messages.
struct chat_view {
    // Members are built in this order and destroyed in reverse: the agent's constructor takes the
    // queue and the document, and the view's takes the model, so each must come after what it is
    // given.
    async::event_queue queue{std::make_unique<idle_queue>()};
    text::text_document doc;
    text::text_agent agent{std::make_unique<silent_backend>(), queue, doc, text::doc_access_mode::read};
    ui::chat_message_log_model model;
    ui::chat_message_log_widget view{model};

    explicit chat_view(std::size_t count)
    {
        // The same seed as in qtextedit_append_1000, so with 1,000 messages both sides show the
        // same texts.
        const std::vector<std::wstring> texts = make_texts(count, 7);
        for (std::size_t i = 0; i < count; ++i) {
            if (i % 2 == 0) {
                agent.chat_log().add(std::make_unique<text::user_message>(texts[i]));
            } else {
                agent.chat_log().add(std::make_unique<text::agent_response>(texts[i]));
            }
        }
        view.resize(400, 600);
        // The view is shown without an agent. Callers attach it themselves, which lets the replay
        // benchmark time just that step.
        view.show();
        QApplication::processEvents();
    }
    ~chat_view() { view.set_agent(nullptr); }

    /// Processes what the change posted, finishes the layout and paints the viewport now.
    void settle()
    {
        QApplication::processEvents();
        // Asking for the document's size forces the layout to finish, so its cost falls inside the
        // timed span.
        benchmark::DoNotOptimize(model.document()->size());
        // repaint() paints before it returns; update() would only queue the paint, and the timer
        // could stop first.
        view.viewport()->repaint();
    }
};

void append_message(benchmark::State& state, std::size_t count, const char* name)
{
    chat_view chat(count);
    chat.view.set_agent(&chat.agent);
    chat.settle();
    // Made before the loop so that generating text is not timed. The index wraps at 64, so any
    // number of iterations is served.
    const std::vector<std::wstring> texts = make_texts(64, 11);
    std::size_t next = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Messages stay in the log between iterations: over 60 of them a log of 10 grows to 70,
        // and one of 1,000 to 1,060.
        chat.agent.chat_log().add(std::make_unique<text::user_message>(texts[next++ % texts.size()]));
        chat.settle();
        record(state, name, static_cast<double>(timer.nsecsElapsed()));
    }
}

void append_to_log_of_10(benchmark::State& state) { append_message(state, 10, "append_10"); }
void append_to_log_of_1000(benchmark::State& state) { append_message(state, 1000, "append_1000"); }

void replay_log_of_1000(benchmark::State& state)
{
    chat_view chat(1000);
    for (auto _ : state) {
        // Detaching and settling happen before the timer starts, so a sample covers only attaching
        // the agent to a view that has none.
        chat.view.set_agent(nullptr);
        chat.settle();
        QElapsedTimer timer;
        timer.start();
        chat.view.set_agent(&chat.agent);
        chat.settle();
        record(state, "replay_1000", static_cast<double>(timer.nsecsElapsed()));
    }
}

void qtextedit_append_1000(benchmark::State& state)
{
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(400, 600);
    edit.show();
    QApplication::processEvents();
    std::vector<QString> paragraphs;
    for (const std::wstring& text : make_texts(1000, 7)) {
        paragraphs.push_back(QString::fromStdWString(text));
    }
    for (auto _ : state) {
        edit.clear();
        QApplication::processEvents();
        edit.viewport()->repaint();
        QElapsedTimer timer;
        timer.start();
        QTextCursor cursor(edit.document());
        // One edit block around all insertions makes the document process them as a single change
        // at endEditBlock(), instead of one change per paragraph.
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            // A cleared document still has one empty block, which takes the first text; 1,000
            // paragraphs need 999 new blocks.
            if (i > 0) {
                cursor.insertBlock();
            }
            cursor.insertText(paragraphs[i]);
        }
        cursor.endEditBlock();
        QApplication::processEvents();
        benchmark::DoNotOptimize(edit.document()->size());
        edit.viewport()->repaint();
        record(state, "qtextedit_1000", static_cast<double>(timer.nsecsElapsed()));
    }
}

// Manual time makes the library use what record() reports. The fixed iteration count also sets how
// many samples a run adds to each median.
BENCHMARK(append_to_log_of_10)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(append_to_log_of_1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(replay_log_of_1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(qtextedit_append_1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Takes a copy because it sorts. With 60 samples it averages the values at indexes 29 and 30; with
// 15 it takes index 7. The list must not be empty, which callers ensure by checking that the name
// has an entry.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform when constructed; a value already
    // set by the user is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Built before the benchmark library reads the arguments, because Qt removes its own options
    // from argc and argv, which would otherwise be reported as unrecognized.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto ms = [](const char* name) { return samples.count(name) ? median(samples.at(name)) / 1e6 : 0.0; };
    const auto ratio = [&ms](const char* line, const char* ours, const char* peer) {
        // A benchmark filter can leave either side without samples; the line is then left out, so
        // the 0.0 that `ms` gives for a missing name is never a divisor.
        if (samples.count(ours) != 0 && samples.count(peer) != 0) {
            std::printf("%s=%.2f\n", line, ms(ours) / ms(peer));
        }
    };
    ratio("chat_append_ratio_1000_vs_10", "append_1000", "append_10");
    ratio("chat_replay_ratio_vs_qtextedit", "replay_1000", "qtextedit_1000");
    // These must match the names passed to record(); a name without samples is skipped silently.
    for (const char* name : {"append_10", "append_1000", "replay_1000", "qtextedit_1000"}) {
        if (samples.count(name) != 0) {
            std::printf("chat_%s_median_ms=%.3f\n", name, ms(name));
        }
    }
    return 0;
}
