// The memory the editor page takes to show a loaded text, by shape of text:
// each shape in a process of its own, the text model built first, then the
// page made, filled slice by slice as in the program, shown and painted. For
// each shape it prints the text's UTF-16 units and lines, the growth of the
// address space ("VmSize") and of the peak resident set ("VmHWM") over the
// page's making, the page's own estimate of its need against the larger
// growth (estimate_ratio: above 1 where the estimate covers what the page
// took), and the time the page takes to get the size of the text for that
// estimate (the text, loaded in pieces as a file is, brings it along).
// Release build: build-release/bench/editor/bench_fill_memory.

#include "penwise/core/event_queue.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/docs/editor_memory.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/font_model.hpp"

#include "bench/editor/page_document.hpp"
#include "bench/process_memory.hpp"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct shape {
    const char* name;
    std::size_t lines;
    std::size_t length;           ///< characters a line
    std::vector<wchar_t> letters; ///< drawn at random
    bool words = true;            ///< a space now and then
};

const std::vector<shape>& shapes()
{
    static const std::vector<shape> all{
        {"empty_lines", 4'000'000, 0, {L'a'}},
        {"short_lines", 2'000'000, 40, {L'a', L'e', L'k', L'r', L's', L't'}},
        {"medium_lines", 200'000, 400, {L'a', L'e', L'k', L'r', L's', L't'}},
        {"cyrillic_lines", 1'000'000, 40, {L'\u0430', L'\u0431', L'\u0432', L'\u0433', L'\u0434'}},
        {"cjk_lines", 1'000'000, 30, {L'\u6771', L'\u4eac', L'\u5927', L'\u962a'}},
        {"emoji_lines", 500'000, 20, {L'\U0001F600', L'\U0001F680', L'\U0001F44D'}},
        {"long_lines", 40, 1'000'000, {L'a', L'e', L'k', L'r', L's', L't'}},
        {"ten_4m_lines", 10, 4'000'000, {L'a', L'e', L'k', L'r', L's', L't'}},
        {"one_line", 1, 10'000'000, {L'a', L'e', L'k', L'r', L's', L't'}},
        {"one_line_without_spaces", 1, 5'000'000, {L'a', L'e', L'k', L'r', L's', L't', L'0', L'9'}, false},
    };
    return all;
}

/// A loaded file document of the text that `fill` puts into a text document.
std::unique_ptr<penwise::file_ai_text_document> make_document(penwise::async::event_queue& queue,
                                                              const std::function<void(penwise::text::text_document&)>& fill)
{
    auto text = std::make_unique<penwise::text::text_document>();
    fill(*text);
    return bench::page_document(queue, std::move(text));
}

/// Makes, fills, shows and paints the page of `doc`.
std::unique_ptr<penwise::ui::text_document_view> show_page(penwise::file_ai_text_document& doc,
                                                           penwise::ui::font_model& fonts)
{
    auto page = std::make_unique<penwise::ui::text_document_view>(doc, nullptr, fonts);
    page->resize(1000, 800);
    page->show();
    while (page->filling()) {
        QApplication::processEvents();
    }
    static_cast<QPlainTextEdit*>(page->text_widget())->viewport()->repaint();
    QApplication::processEvents();
    return page;
}

/// Child: builds the shape's model, then measures the page over it; prints
/// "units lines vm_kb peak_kb need_bytes measuring_ms".
int measure(const shape& s)
{
    penwise::async::event_queue queue(std::make_unique<bench::posting_queue>());
    penwise::ui::font_model fonts(QApplication::font());
    // What any first page costs (fonts, the painting threads) is not the text's.
    show_page(*make_document(queue, [](penwise::text::text_document& text) { text.set_plain_text(L"warm up"); }),
              fonts);
    const auto doc = make_document(queue, [&s](penwise::text::text_document& text) {
        std::mt19937 rng(3);
        std::size_t line = 0;
        text.set_plain_text_in_pieces([&](std::wstring& piece) {
            piece.clear();
            while (line < s.lines && piece.size() < (1u << 20)) {
                for (std::size_t c = 0; c < s.length; ++c) {
                    piece += (s.words && c % 7 == 6) ? L' ' : s.letters[rng() % s.letters.size()];
                }
                if (++line < s.lines) {
                    piece += L'\n';
                }
            }
            return !piece.empty();
        });
    });
    const auto start = std::chrono::steady_clock::now();
    const penwise::ui::text_extent extent = doc->text_doc().extent();
    const std::chrono::duration<double, std::milli> measuring = std::chrono::steady_clock::now() - start;
    QApplication::processEvents();

    const long vm_before = bench::status_kb("VmSize");
    const long rss_before = bench::status_kb("VmRSS");
    bench::reset_peak();
    const auto page = show_page(*doc, fonts);
    const long vm_kb = bench::status_kb("VmSize") - vm_before;
    const long peak_kb = bench::status_kb("VmHWM") - rss_before;
    std::printf("%zu %zu %ld %ld %llu %.1f\n", extent.units, extent.lines, vm_kb, peak_kb,
                static_cast<unsigned long long>(penwise::ui::editor_memory_need(extent)), measuring.count());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--shape=", 0) == 0) {
            only = arg.substr(8);
        }
    }
    QApplication app(argc, argv);
    if (!only.empty()) {
        for (const shape& s : shapes()) {
            if (only == s.name) {
                const int rc = measure(s);
                std::fflush(stdout);
                std::_Exit(rc); // the figure is out: skip the teardown
            }
        }
        return 1;
    }
    for (const shape& s : shapes()) {
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--shape=") + QString::fromLatin1(s.name)});
        child.waitForFinished(-1);
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        unsigned long long units = 0, count = 0, need = 0;
        long vm_kb = 0, peak_kb = 0;
        double measuring_ms = 0;
        if (child.exitCode() != 0 || lines.isEmpty() ||
            std::sscanf(lines.last().constData(), "%llu %llu %ld %ld %llu %lf", &units, &count, &vm_kb, &peak_kb, &need,
                        &measuring_ms) != 6) {
            std::printf("%s=failed\n", s.name);
            continue;
        }
        const double grown = 1024.0 * static_cast<double>(std::max(vm_kb, peak_kb));
        std::printf("%s_units=%llu %s_lines=%llu\n", s.name, units, s.name, count);
        std::printf("%s_vm_growth_mb=%.1f %s_peak_rss_growth_mb=%.1f\n", s.name, vm_kb / 1024.0, s.name,
                    peak_kb / 1024.0);
        std::printf("%s_estimate_ratio=%.2f %s_measuring_ms=%.1f\n", s.name,
                    static_cast<double>(need) / std::max(grown, 1.0), s.name, measuring_ms);
        std::fflush(stdout);
    }
    return 0;
}
