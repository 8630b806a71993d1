// Saving and opening a local text file of 10 MB (200,000 lines) and 50 MB
// (1,000,000 lines) through the file document's own steps: the text model's
// lines written through the file writer (temporary file, sync, rename), and the
// file opened as the program opens it: read, checked and decoded into a text
// model by `read_text_file`, directly and on the reading thread of
// `background_text_read` (which every file of these sizes goes through).
// Against the save, in the same run: one QFile::write of the same bytes
// prepared in a QByteArray, with the same sync and rename. Memory: the growth
// of the peak resident set over a save (above the loaded state) and over an
// opening on the reading thread (above what the opened text keeps), each
// divided by the file's size.
// Closing a load of a 300 MB file of 10,000,000 short lines: the reading thread
// stopped (its reader destroyed) when it has done 5, 50, 90 and 97 % of its
// work, and the loaded document (loadable file document with its assistant on
// the in-memory cloud, not yet shown by an editor) destroyed once it has loaded:
// the time the closing thread waits.
// Prints one "name=value" line per figure, with the absolute times.
#include "penwise/core/string_converter.hpp"
#include "penwise/core/utf8.hpp"
#include "penwise/core/event_queue.hpp"
#include "penwise/core/settings_storage.hpp"
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/documents/text_file_read.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/text/text_document.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/process_memory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

class lossless_converter : public penwise::string_converter {
public:
    std::wstring string_from_utf8(const std::string& text) const override { return penwise::from_utf8_lossy(text); }
    std::wstring string_from_locale(const std::string& text) const override { return string_from_utf8(text); }
    std::string string_to_utf8(const std::wstring& text) const override { return penwise::to_utf8_lossy(text); }
};

struct text_size {
    const char* label;
    std::size_t bytes;
    std::size_t lines;
};

constexpr text_size sizes[] = {{"10mb", 10'000'000, 200'000}, {"50mb", 50'000'000, 1'000'000}};

std::unique_ptr<QTemporaryDir> folder;
std::map<std::string, std::vector<double>> samples; // seconds per iteration, by benchmark name

/// Words of a few letters, now and then one with a character outside ASCII, in
/// lines of varying length averaging the size over the count.
std::string make_text(const text_size& size)
{
    std::mt19937 rng(11);
    std::string text;
    text.reserve(size.bytes + size.lines);
    const std::size_t average = size.bytes / size.lines - 1;
    for (std::size_t i = 0; i < size.lines; ++i) {
        const std::size_t length = average - 20 + rng() % 41;
        const std::size_t start = text.size();
        while (text.size() - start < length) {
            const std::size_t word = 2 + rng() % 7;
            for (std::size_t c = 0; c < word; ++c) {
                text += static_cast<char>('a' + rng() % 26);
            }
            if (rng() % 40 == 0) {
                text += "\xC3\xA9"; // é
            }
            text += ' ';
        }
        text += '\n';
    }
    return text;
}

std::string file_path(const text_size& size) { return folder->filePath(QString::fromLatin1(size.label)).toStdString() + ".txt"; }

/// The model's lines as the file document hands them to the writer.
penwise::text_lines lines_of(const penwise::text::text_document& doc) { return penwise::model_lines(doc.model); }

/// Opens the file as the program opens a large one: on the reading thread,
/// looked at now and then until it has finished. Null when it failed.
std::unique_ptr<penwise::text::text_document> open_in_background(const std::string& path)
{
    try {
        penwise::background_text_read reader(path);
        while (!reader.finished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return reader.take().model;
    } catch (const std::exception&) {
        return nullptr;
    }
}

/// Opens the file on the calling thread, as the program opens a small one. Null when it failed.
std::unique_ptr<penwise::text::text_document> open_here(const std::string& path)
{
    try {
        return penwise::read_text_file(path).model;
    } catch (const std::exception&) {
        return nullptr;
    }
}

struct save_fixture {
    std::string path;
    std::unique_ptr<penwise::text::text_document> doc = std::make_unique<penwise::text::text_document>();
    QByteArray prepared;
};

std::map<std::string, std::unique_ptr<save_fixture>> fixtures;

save_fixture& fixture(const text_size& size)
{
    auto& f = fixtures[size.label];
    if (!f) {
        f = std::make_unique<save_fixture>();
        f->path = file_path(size);
        const std::string text = make_text(size);
        f->doc->set_plain_text(penwise::from_utf8_lossy(text));
        f->prepared = QByteArray(text.data(), static_cast<qsizetype>(text.size() - 1)); // no final line break
    }
    return *f;
}

void sync_folder()
{
    const int fd = ::open(folder->path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

/// Times each iteration of `step`, which answers false when it failed (`failure`
/// says what), and keeps the times under `key`; `after`, untimed, follows each.
void time_each(benchmark::State& state, const std::string& key, const char* failure,
               const std::function<bool()>& step, const std::function<void()>& after = {})
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = step();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (after) {
            after();
        }
        if (!ok) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(took.count());
        samples[key].push_back(took.count());
    }
}

void save_ours(benchmark::State& state, const text_size& size, const std::string& key)
{
    save_fixture& f = fixture(size);
    time_each(state, key, "the save failed",
              [&f] { return penwise::save_text_file(f.path, lines_of(*f.doc)).value.has_value(); });
}

void save_peer(benchmark::State& state, const text_size& size, const std::string& key)
{
    save_fixture& f = fixture(size);
    const QString target = QString::fromStdString(f.path);
    const QString temporary = target + QStringLiteral(".peer.tmp");
    time_each(state, key, "the peer's write failed", [&] {
        QFile file(temporary);
        bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(f.prepared) == f.prepared.size() &&
                  file.flush() && ::fsync(file.handle()) == 0;
        file.close();
        ok = ok && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0;
        sync_folder();
        return ok;
    });
}

/// Times openings of the file the saves wrote; the text opened is dropped outside the timing.
void open_file(benchmark::State& state, const text_size& size, const std::string& key,
               std::unique_ptr<penwise::text::text_document> (*open)(const std::string&))
{
    const std::string path = fixture(size).path;
    if (!std::filesystem::exists(path) && !penwise::save_text_file(path, lines_of(*fixture(size).doc)).value) {
        state.SkipWithError("the file could not be written");
        return;
    }
    std::unique_ptr<penwise::text::text_document> opened;
    time_each(
        state, key, "the opening failed",
        [&] {
            opened = open(path);
            return opened != nullptr;
        },
        [&opened] { opened.reset(); });
}

/// The file of the closing benchmarks: 10,000,000 lines of about 30 bytes.
const std::string& many_lines_path()
{
    static const std::string path = [] {
        const std::string made = folder->filePath(QStringLiteral("many_lines.txt")).toStdString();
        std::ofstream out(made, std::ios::binary);
        std::string chunk;
        for (int i = 0; i < 10'000'000; ++i) {
            chunk += "line " + std::to_string(i) + " of short words\n";
            if (chunk.size() > (std::size_t{1} << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
        return made;
    }();
    return path;
}

/// Times what `close` answers: the seconds a close took, or none when it could
/// not be measured (`failure` says why); keeps the times under `key`.
void time_closes(benchmark::State& state, const std::string& key, const char* failure,
                 const std::function<std::optional<double>()>& close)
{
    for (auto _ : state) {
        const std::optional<double> took = close();
        if (!took) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(*took);
        samples[key].push_back(*took);
    }
}

/// Seconds until `done` has run.
double seconds_of(const std::function<void()>& done)
{
    const auto start = std::chrono::steady_clock::now();
    done();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Closes the reader once its thread has done `share` of its work.
void close_reader(benchmark::State& state, double share, const std::string& key)
{
    const std::string& path = many_lines_path();
    time_closes(state, key, "the read ended before the point", [&]() -> std::optional<double> {
        std::optional<penwise::background_text_read> reader(std::in_place, path);
        while (reader->progress() < share && !reader->finished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (reader->finished()) {
            return std::nullopt;
        }
        return seconds_of([&reader] { reader.reset(); });
    });
}

/// Runs posted actions when they fall due, on the calling thread.
class pumped_queue_impl : public penwise::async::event_queue_impl {
public:
    void post_action(const std::function<void()>& action) override { post_action_delayed({}, action); }
    void post_action_delayed(std::chrono::milliseconds delay, const std::function<void()>& action) override
    {
        due.emplace(std::chrono::steady_clock::now() + delay, action);
    }
    /// Runs what is due now (not what that posts with a delay).
    void run_due()
    {
        const auto now = std::chrono::steady_clock::now();
        while (!due.empty() && due.begin()->first <= now) {
            auto action = std::move(due.begin()->second);
            due.erase(due.begin());
            action();
        }
    }

private:
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
};

class memory_settings : public penwise::settings_storage {
public:
    bool try_read_string(const std::string& key, std::string& value) const override
    {
        const auto found = values.find(key);
        return found != values.end() && (value = found->second, true);
    }
    void write_string(const std::string& key, const std::string& value) override { values[key] = value; }
    bool try_read_wstring(const std::string&, std::wstring&) const override { return false; }
    void write_wstring(const std::string&, const std::wstring&) override {}
    void remove(const std::string& key) override { values.erase(key); }
    [[nodiscard]] std::size_t count_keys_below(const std::string&) const override { return 0; }

private:
    std::map<std::string, std::string> values;
};

/// Opens the file as a document and destroys it once it has loaded.
void close_loaded(benchmark::State& state, const std::string& key)
{
    const std::string& path = many_lines_path();
    auto* pump = new pumped_queue_impl;
    penwise::async::event_queue queue{std::unique_ptr<penwise::async::event_queue_impl>(pump)};
    penwise::net::fake_cloud_client cloud(queue);
    memory_settings settings;
    time_closes(state, key, "the load failed", [&]() -> std::optional<double> {
        auto doc = std::make_unique<penwise::loadable_file_ai_text_document>(path, L"", cloud, queue, settings,
                                                                             std::nullopt);
        bool ended = false;
        doc->loaded.connect([&](penwise::document*) { ended = true; });
        doc->load_failed.connect([&](const std::wstring&) { ended = true; });
        while (!ended) {
            pump->run_due();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (doc->document() == nullptr) {
            return std::nullopt;
        }
        return seconds_of([&doc] { doc.reset(); });
    });
}

constexpr int close_points[] = {5, 50, 90, 97};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void register_benchmarks()
{
    for (const text_size& size : sizes) {
        const std::string label = size.label;
        // Ours and the peer alternate per size, so that both meet the same state of the disk.
        benchmark::RegisterBenchmark(("save_ours_" + label).c_str(), save_ours, size, "ours_" + label)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
        benchmark::RegisterBenchmark(("save_qfile_write_" + label).c_str(), save_peer, size, "peer_" + label)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
    }
    for (const text_size& size : sizes) {
        const std::string label = size.label;
        benchmark::RegisterBenchmark(("open_read_text_file_" + label).c_str(), open_file, size,
                                     "open_here_" + label, open_here)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(("open_background_read_" + label).c_str(), open_file, size,
                                     "open_background_" + label, open_in_background)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    for (const int percent : close_points) {
        const std::string name = "close_reader_10m_lines_at_" + std::to_string(percent) + "pct";
        benchmark::RegisterBenchmark(name.c_str(), close_reader, percent / 100.0, name)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::RegisterBenchmark("close_loaded_document_10m_lines", close_loaded, "close_loaded_document_10m_lines")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

/// Child mode "save": the peak growth of the resident set, in kilobytes, over a
/// save of the loaded text. The garbage of making the text goes back to the
/// system first, so that the save cannot reuse it unseen.
long measure_save(const text_size& size)
{
    save_fixture& f = fixture(size);
    f.prepared = QByteArray();
    ::malloc_trim(0);
    const long before = bench::status_kb("VmRSS");
    bench::reset_peak();
    const auto result = penwise::save_text_file(f.path, lines_of(*f.doc));
    return result.value ? bench::status_kb("VmHWM") - before : -1;
}

/// Child mode "open": the peak growth of the resident set over an opening of
/// the file the parent saved, above what the opened text keeps, and what it
/// keeps, in kilobytes.
std::pair<long, long> measure_open(const std::string& path)
{
    ::malloc_trim(0);
    const long before = bench::status_kb("VmRSS");
    bench::reset_peak();
    const auto doc = open_in_background(path);
    if (!doc) {
        return {-1, -1};
    }
    ::malloc_trim(0);
    const long after = bench::status_kb("VmRSS");
    return {bench::status_kb("VmHWM") - after, after - before};
}

/// Runs this program in a child for one measurement; answers the numbers of its last line.
std::vector<long> run_child(const char* self, const std::string& mode)
{
    QProcess child;
    child.start(QString::fromLocal8Bit(self), {QString::fromStdString("--memory=" + mode),
                                                QStringLiteral("--folder=") + folder->path()});
    child.waitForFinished(600000);
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    std::vector<long> numbers;
    if (!lines.isEmpty()) {
        for (const QByteArray& word : lines.last().trimmed().split(' ')) {
            numbers.push_back(word.toLong());
        }
    }
    return numbers;
}

} // namespace

int main(int argc, char** argv)
{
    lossless_converter converter;
    std::string memory_mode;
    QString folder_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--memory=", 0) == 0) {
            memory_mode = arg.substr(9);
        } else if (arg.rfind("--folder=", 0) == 0) {
            folder_path = QString::fromStdString(arg.substr(9));
        }
    }
    if (!memory_mode.empty()) {
        // A child: one measurement in a fresh process, in the parent's folder.
        folder = std::make_unique<QTemporaryDir>(folder_path + QStringLiteral("/child-XXXXXX"));
        const auto colon = memory_mode.find(':');
        const std::string kind = memory_mode.substr(0, colon);
        const std::string label = memory_mode.substr(colon + 1);
        for (const text_size& size : sizes) {
            if (label != size.label) {
                continue;
            }
            if (kind == "save") {
                std::printf("%ld\n", measure_save(size));
            } else {
                const auto [extra, kept] = measure_open(folder_path.toStdString() + "/" + size.label + ".txt");
                std::printf("%ld %ld\n", extra, kept);
            }
        }
        std::fflush(stdout);
        std::_Exit(0);
    }

    // Scratch files of several hundred MB: in the temporary folder ($TMPDIR), never the current one.
    folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bench_documents-XXXXXX"));
    if (!folder->isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fixtures.clear();

    double worst_ratio = 0;
    for (const text_size& size : sizes) {
        const double ours = median(samples["ours_" + std::string(size.label)]);
        const double peer = median(samples["peer_" + std::string(size.label)]);
        if (ours > 0 && peer > 0) {
            std::printf("save_ratio_vs_qfile_write_%s=%.2f\n", size.label, ours / peer);
            std::printf("save_%s_ms=%.1f\nsave_qfile_write_%s_ms=%.1f\n", size.label, ours * 1e3, size.label, peer * 1e3);
            worst_ratio = std::max(worst_ratio, ours / peer);
        }
    }
    std::printf("save_ratio_vs_qfile_write=%.2f\n", worst_ratio);
    for (const text_size& size : sizes) {
        std::printf("open_read_text_file_%s_ms=%.1f\nopen_background_read_%s_ms=%.1f\n", size.label,
                    median(samples["open_here_" + std::string(size.label)]) * 1e3, size.label,
                    median(samples["open_background_" + std::string(size.label)]) * 1e3);
    }
    for (const int percent : close_points) {
        const std::string name = "close_reader_10m_lines_at_" + std::to_string(percent) + "pct";
        std::printf("%s_ms=%.1f\n", name.c_str(), median(samples[name]) * 1e3);
    }
    std::printf("close_loaded_document_10m_lines_ms=%.1f\n", median(samples["close_loaded_document_10m_lines"]) * 1e3);
    const auto per_byte = [](long kb, const text_size& size) {
        return static_cast<double>(kb) * 1024 / static_cast<double>(size.bytes);
    };
    for (const text_size& size : sizes) {
        const auto save = run_child(argv[0], std::string("save:") + size.label);
        const auto open = run_child(argv[0], std::string("open:") + size.label);
        if (save.size() == 1) {
            std::printf("save_extra_peak_vs_file_size_%s=%.3f\nsave_extra_peak_%s_kb=%ld\n", size.label,
                        per_byte(save[0], size), size.label, save[0]);
        }
        if (open.size() == 2) {
            std::printf("open_extra_peak_vs_file_size_%s=%.2f\nopen_resident_vs_file_size_%s=%.2f\n", size.label,
                        per_byte(open[0], size), size.label, per_byte(open[1], size));
        }
        if (&size == &sizes[1]) {
            // The lines with goals are those of the 50 MB text.
            if (save.size() == 1) {
                std::printf("save_extra_peak_vs_file_size=%.3f\n", per_byte(save[0], size));
            }
            if (open.size() == 2) {
                std::printf("open_extra_peak_vs_file_size=%.2f\n", per_byte(open[0], size));
            }
        }
    }
    return 0;
}
