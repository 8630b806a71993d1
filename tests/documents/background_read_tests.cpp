#include "address_sanitizer.hpp"
#include "ai_support.hpp"
#include "case_name.hpp"
#include "memory_files.hpp"
#include "penwise/core/process_memory.hpp"
#include "penwise/core/utf8.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/load_memory.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/text_disposal.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/documents/text_file_read.hpp"
#include "penwise/text/text_document.hpp"
#include "release_gate.hpp"
#include "same_text.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using penwise::background_text_read;
using penwise::loadable_file_ai_text_document;
using namespace penwise::test;

namespace {

/// Whether the thread `tid` of this process is still listed. The kernel wakes a
/// thread's joiner before it drops the thread's entry, so the entry may outlive
/// the join for a moment.
bool thread_listed(pid_t tid)
{
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

/// A text of `lines` lines, above the size read on a thread of its own, with
/// CR LF line ends and characters of several bytes.
std::string large_text(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += "line " + std::to_string(i) + (i % 5 == 0 ? " \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80" : " plain words") +
                "\r\n";
    }
    return text;
}

struct background_fixture : ai_fixture {
    std::vector<std::wstring> failures;
    int loaded = 0;

    ~background_fixture() override
    {
        background_text_read::set_step_hook({});
        penwise::set_text_disposal_hook({});
    }

    std::unique_ptr<loadable_file_ai_text_document> open(const std::filesystem::path& path)
    {
        auto doc = std::make_unique<loadable_file_ai_text_document>(path, L"", fake, queue, *settings, std::nullopt);
        doc->load_failed.connect([this](const std::wstring& message) { failures.push_back(message); });
        doc->loaded.connect([this](penwise::document*) { ++loaded; });
        return doc;
    }

    /// Turns the queue, virtual time included, until the load has ended one way or the other.
    bool run_until_ended()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (loaded == 0 && failures.empty() && std::chrono::steady_clock::now() < deadline) {
            queue.manual().advance(loadable_file_ai_text_document::reader_poll_interval);
            std::this_thread::yield();
        }
        return loaded != 0 || !failures.empty();
    }
};

// A large file goes through the reading thread and arrives exactly: line ends
// made line feeds, the byte-order mark kept for the save, unmodified.
TEST_F(background_fixture, a_large_file_arrives_whole)
{
    const std::string text = large_text(200'000);
    ASSERT_GE(text.size(), loadable_file_ai_text_document::background_read_from);
    const auto path = dir() / "large.txt";
    write_file(path, "\xEF\xBB\xBF" + text);
    auto doc = open(path);
    EXPECT_EQ(doc->document(), nullptr);
    ASSERT_TRUE(run_until_ended());
    ASSERT_EQ(failures, std::vector<std::wstring>{});
    auto* file = dynamic_cast<penwise::file_ai_text_document*>(doc->document());
    ASSERT_NE(file, nullptr);
    std::string expected = text;
    std::erase(expected, '\r');
    EXPECT_TRUE(same_text(file->text_doc().plain_text(), penwise::from_utf8_lossy(expected)));
    EXPECT_FALSE(file->is_modified());

    // Saved: the mark and the text (with line feeds now) as read.
    bool saved = false;
    auto handle = file->save([&](const penwise::async::async_result<bool>& r) { saved = r.succeeded(); });
    run();
    EXPECT_TRUE(saved);
    EXPECT_TRUE(same_text(read_file(path), "\xEF\xBB\xBF" + expected));
}

/// The arenas of glibc's allocator in this process: the heaps malloc_info lists.
int allocator_arenas()
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) {
        return -1;
    }
    malloc_info(0, out);
    std::fclose(out);
    int heaps = 0;
    const std::string_view info(text, size);
    for (std::size_t at = info.find("<heap nr="); at != std::string_view::npos; at = info.find("<heap nr=", at + 1)) {
        ++heaps;
    }
    std::free(text);
    return heaps;
}

// The thread that reads a large file and the one that frees its text once the
// document is closed allocate from the process's one arena: neither keeps
// address space of its own mapped (an arena maps 64 MB at a time and keeps
// it), which an address-space limit would count against every later load.
TEST_F(background_fixture, reading_and_freeing_threads_keep_no_allocator_arena_of_their_own)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
    const auto path = dir() / "large.txt";
    write_file(path, large_text(200'000));
    auto doc = open(path);
    ASSERT_TRUE(run_until_ended());
    ASSERT_EQ(loaded, 1);
    doc.reset();
    ASSERT_TRUE(penwise::wait_for_text_disposal(std::chrono::minutes(2)));
    EXPECT_EQ(allocator_arenas(), 1);
}

struct reader_fault_case {
    const char* name;
    std::function<void()> fault; ///< thrown on the reading thread, or null
    std::string content;         ///< the file's content
    std::wstring message;        ///< after "Failed to load document content: "
};

void PrintTo(const reader_fault_case& c, std::ostream* os) { *os << c.name; }

class reader_faults : public background_fixture, public testing::WithParamInterface<reader_fault_case> {};

// A failure on the reading thread, running out of memory included, ends the
// load with one failure naming its reason.
TEST_P(reader_faults, end_the_load_with_the_reason)
{
    const reader_fault_case& c = GetParam();
    const auto path = dir() / "large.txt";
    write_file(path, c.content);
    if (c.fault) {
        background_text_read::set_step_hook([fault = c.fault](const std::stop_token&) { fault(); });
    }
    auto doc = open(path);
    ASSERT_TRUE(run_until_ended());
    std::wstring message = c.message;
    const std::wstring quoted = L"\"" + penwise::from_utf8_lossy(path.native()) + L"\"";
    if (const auto at = message.find(L"<path>"); at != std::wstring::npos) {
        message.replace(at, 6, quoted);
    }
    EXPECT_EQ(failures, std::vector<std::wstring>{L"Failed to load document content: " + message});
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(doc->document(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    loadable_file, reader_faults,
    testing::Values(
        reader_fault_case{"out_of_memory", [] { throw std::bad_alloc(); }, large_text(200'000),
                          L"Can't read file <path>: not enough memory"},
        reader_fault_case{"an_error_with_a_message", [] { throw std::runtime_error("the disk went away"); },
                          large_text(200'000), L"the disk went away"},
        reader_fault_case{"something_not_an_exception", [] { throw 42; }, large_text(200'000),
                          L"Can't read file <path>: unexpected error"},
        reader_fault_case{"bytes_not_utf8_far_in", nullptr, large_text(200'000) + "\xFF" + large_text(10),
                          L"Can't open file <path>: it is not UTF-8 text"}),
    case_name{});

struct stop_case {
    const char* name;
    double stop_from;     ///< progress answers false from the first share this large on
    std::string content;  ///< the file's content
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class read_stops : public background_fixture, public testing::WithParamInterface<stop_case> {};

// Progress is told at least once per run of a few megabytes of work, reading
// and checking and decoding alike, and the read ends at the first report
// answered false: nothing is told after it and no text is handed over. A stop
// before bytes that are not UTF-8 ends the read before it checks them.
TEST_P(read_stops, end_the_read_at_the_next_report)
{
    const stop_case& c = GetParam();
    const auto path = dir() / "large.txt";
    write_file(path, c.content);
    std::vector<double> shares;
    std::optional<std::size_t> stopped_at;
    penwise::loaded_text_file loaded = penwise::read_text_file(path, [&](double share) {
        shares.push_back(share);
        if (!stopped_at && share >= c.stop_from) {
            stopped_at = shares.size();
        }
        return !stopped_at;
    });

    ASSERT_TRUE(stopped_at) << "no report reached " << c.stop_from << ": " << testing::PrintToString(shares);
    EXPECT_EQ(shares.size(), *stopped_at) << "reports after the stop: " << testing::PrintToString(shares);
    EXPECT_EQ(loaded.model, nullptr);
    // Reading or decoding a run of the file stands for at most its share of the bytes.
    expect_rising_by_at_most(shares, static_cast<double>(penwise::read_progress_run) / static_cast<double>(c.content.size()));
}

/// About 9 MB: more than two runs to read, nine pieces to decode.
const std::string& text_of_runs()
{
    static const std::string text = large_text(350'000);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    reader, read_stops,
    testing::Values(stop_case{"while_reading", 0.05, text_of_runs()},
                    stop_case{"while_decoding", 0.5, text_of_runs()},
                    stop_case{"before_bytes_not_utf8", 0.5, text_of_runs() + "\xFF" + large_text(10)}),
    case_name{});

struct closing_case {
    const char* name;
    bool decoding; ///< closed while the text is decoded, else while the file is read
};

void PrintTo(const closing_case& c, std::ostream* os) { *os << c.name; }

class closing_while_reading : public background_fixture, public testing::WithParamInterface<closing_case> {};

// Closing the document while its file is still being read stops the reading
// thread and waits for it: the thread takes no step after the stop, and no
// thread, descriptor or report is left behind.
TEST_P(closing_while_reading, leaves_nothing_behind)
{
    const auto path = dir() / "large.txt";
    const std::string text = large_text(200'000);
    write_file(path, text);
    // A report follows each run read, then each piece decoded but the last.
    const std::size_t reading_steps = (text.size() + penwise::read_progress_run - 1) / penwise::read_progress_run;
    const std::size_t held_step = GetParam().decoding ? reading_steps + 2 : 1;
    std::mutex mutex;
    std::condition_variable_any changed;
    bool holding = false;
    bool stop_seen = false;
    std::size_t steps = 0;
    std::size_t steps_after_stop = 0;
    pid_t reader = 0;
    // The thread waits at the held step until asked to stop.
    background_text_read::set_step_hook([&](const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        reader = ::gettid();
        if (stop.stop_requested()) {
            ++steps_after_stop;
            return;
        }
        if (++steps < held_step) {
            return;
        }
        holding = true;
        changed.notify_all();
        changed.wait(lock, stop, [] { return false; });
        stop_seen = stop.stop_requested();
    });
    struct stat file_info {};
    ASSERT_EQ(::stat(path.c_str(), &file_info), 0);
    auto doc = open(path);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return holding; }));
    }
    queue.manual().advance(std::chrono::seconds(1));
    EXPECT_EQ(doc->document(), nullptr);
    EXPECT_EQ(loaded, 0);
    ASSERT_NE(reader, 0);
    EXPECT_NE(reader, ::gettid()) << "the file is read on a thread of its own";
    EXPECT_TRUE(thread_listed(reader));

    doc.reset();
    EXPECT_TRUE(stop_seen);
    EXPECT_EQ(steps_after_stop, 0u);
    EXPECT_TRUE(penwise::test::wait_until([&] { return !thread_listed(reader); })) << "the reading thread has ended";
    EXPECT_TRUE(penwise::test::wait_until([&] { return descriptors_on(file_info) == 0; }))
        << "no descriptor stays open on the file";
    queue.manual().advance(std::chrono::seconds(1));
    EXPECT_EQ(queue.pending_count(), 0u);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(failures, std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(loadable_file, closing_while_reading,
                         testing::Values(closing_case{"while_the_file_is_read", false},
                                         closing_case{"while_the_text_is_decoded", true}),
                         case_name{});

} // namespace

namespace {

/// Holds the thread that frees `text` at `gate` until released: a token freed
/// with the text passes it.
void hold_freeing(penwise::text::text_document& text, penwise::test::release_gate& gate)
{
    const std::shared_ptr<void> token(nullptr, [&gate](void*) { gate.pass(); });
    text.modified_changed.connect([token](bool) {});
}

struct late_close_case {
    const char* name;
    bool loaded; ///< closed once loaded, else while its last pieces are decoded
};

void PrintTo(const late_close_case& c, std::ostream* os) { *os << c.name; }

class closing_a_large_load : public background_fixture, public testing::WithParamInterface<late_close_case> {};

// A text of many lines takes long to free, each line an allocation of its own.
// Closing the document late in its load, or once loaded, stops the reading
// thread and returns while that text is still being freed, on another thread.
TEST_P(closing_a_large_load, does_not_wait_for_the_text_to_be_freed)
{
    const auto path = dir() / "large.txt";
    write_file(path, large_text(400'000));
    // The reports of a read of this file, the last one late in the decoding.
    std::size_t reports = 0;
    ASSERT_NE(penwise::read_text_file(path, [&](double) { return ++reports > 0; }).model, nullptr);

    std::mutex mutex;
    std::condition_variable_any changed;
    bool holding = false;
    std::size_t steps = 0;
    if (!GetParam().loaded) {
        // The thread waits at the last report until asked to stop.
        background_text_read::set_step_hook([&](const std::stop_token& stop) {
            std::unique_lock lock(mutex);
            if (++steps < reports) {
                return;
            }
            holding = true;
            changed.notify_all();
            changed.wait(lock, stop, [] { return false; });
        });
    }
    auto doc = open(path);
    penwise::test::release_gate gate;
    if (GetParam().loaded) {
        ASSERT_TRUE(run_until_ended());
        auto* file = dynamic_cast<penwise::file_ai_text_document*>(doc->document());
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->text_doc().model.line_count(), 400'001u);
        hold_freeing(file->text_doc(), gate);
    } else {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return holding; }));
        penwise::set_text_disposal_hook([&gate](penwise::text::text_document& text) { hold_freeing(text, gate); });
    }

    doc.reset();
    gate.release();
    ASSERT_TRUE(gate.wait_passed()) << "the text is freed in the end";
    EXPECT_TRUE(gate.released_first) << "the close waited for the text to be freed";
    EXPECT_NE(gate.passed_on, std::this_thread::get_id());
    EXPECT_EQ(loaded, GetParam().loaded ? 1 : 0);
    EXPECT_EQ(failures, std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(loadable_file, closing_a_large_load,
                         testing::Values(late_close_case{"late_in_the_decoding", false},
                                         late_close_case{"once_loaded", true}),
                         case_name{});

struct cut_end_case {
    const char* name;
    bool appended; ///< the rest of the last character arrives while the text is checked
};

void PrintTo(const cut_end_case& c, std::ostream* os) { *os << c.name; }

class last_character_cut_short : public storage_fixture, public testing::WithParamInterface<cut_end_case> {};

// A file whose last character is cut short, found not to have grown while it
// was read: when the writer of an append adds the rest while the text is still
// checked, the file opens with its text up to the last whole character, and the
// stamp it was read with no longer matches (a save asks); a file that truly ends
// inside a character is no UTF-8 text.
TEST_P(last_character_cut_short, opens_only_while_the_file_grows)
{
    const auto path = dir() / "growing.txt";
    // Over one piece, so that the check reports between pieces, after the read.
    const std::string whole(penwise::text_read_piece + 1000, 'w');
    write_file(path, whole + "\ncaf\xC3");
    std::size_t reports = 0;
    const auto read = [&] {
        return penwise::read_text_file(path, [&](double) {
            // The first report follows the read (one run), the second the first piece checked.
            if (++reports == 2 && GetParam().appended) {
                std::ofstream(path, std::ios::binary | std::ios::app) << "\xA9 au lait\n";
            }
            return true;
        });
    };
    if (!GetParam().appended) {
        try {
            read();
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't open file \"" + path.string() + "\": it is not UTF-8 text");
        }
        EXPECT_EQ(reports, 2u);
        return;
    }
    const penwise::loaded_text_file loaded = read();
    ASSERT_NE(loaded.model, nullptr);
    EXPECT_EQ(reports, 2u);
    EXPECT_TRUE(same_text(loaded.model->plain_text(), penwise::from_utf8_lossy(whole + "\ncaf")));
    EXPECT_NE(penwise::read_file_stamp(path), loaded.origin.stamp);
}

INSTANTIATE_TEST_SUITE_P(reader, last_character_cut_short,
                         testing::Values(cut_end_case{"rest_appended_meanwhile", true},
                                         cut_end_case{"file_ends_there", false}),
                         case_name{});

} // namespace

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

/// `lines` lines of `length` letters each, each ended by a line feed.
std::string letter_lines(std::size_t lines, std::size_t length)
{
    std::string line(length, 'w');
    line += '\n';
    std::string text;
    text.reserve(lines * line.size());
    for (std::size_t i = 0; i < lines; ++i) {
        text += line;
    }
    return text;
}

/// What the text of `bytes` takes once read: its model and the editor.
std::uint64_t exact_need(const std::string& bytes)
{
    const penwise::text::text_extent extent = penwise::utf8_text_extent(std::as_bytes(std::span(bytes)));
    return penwise::text_model_memory(extent) + penwise::editor_memory_need(extent);
}

struct extent_case {
    const char* name;
    std::string bytes;
};

void PrintTo(const extent_case& c, std::ostream* os) { *os << c.name; }

class utf8_extent : public testing::TestWithParam<extent_case> {};

// The extent counted off the bytes, before they are decoded, is the one the
// text model has once it holds them: line ends as the model takes them,
// characters above U+FFFF two units.
TEST_P(utf8_extent, is_that_of_the_decoded_text)
{
    const std::string& bytes = GetParam().bytes;
    penwise::text::text_document doc;
    doc.set_plain_text_in_pieces(penwise::text_pieces(std::as_bytes(std::span(bytes))));
    EXPECT_EQ(penwise::utf8_text_extent(std::as_bytes(std::span(bytes))), doc.extent());
}

INSTANTIATE_TEST_SUITE_P(
    table, utf8_extent,
    testing::Values(extent_case{"empty", ""}, extent_case{"one_line", "one line"},
                    extent_case{"line_feed_at_the_end", "a\nbc\n"}, extent_case{"empty_lines", "\n\n\n"},
                    extent_case{"cr_lf_pairs", "ab\r\ncde\r\n\r\nf"}, extent_case{"lone_crs", "ab\rc\r\rdef"},
                    extent_case{"cr_at_the_end", "ab\r"},
                    extent_case{"paragraph_separators", "a\xE2\x80\xA9" "bcd\xE2\x80\xA9"},
                    extent_case{"line_separator_is_no_break", "a\xE2\x80\xA8" "b"},
                    extent_case{"two_three_and_four_bytes", "\xC3\xA9t\xC3\xA9 \xE6\x9D\xB1\n\xF0\x9F\x98\x80\xF0\x9F\x98\x80x"},
                    extent_case{"control_characters_and_nul", std::string("a\tb\0c\x1B\n", 8)},
                    extent_case{"longest_two_lines", "abc\nabcdefg\nab\nabcdef\n"},
                    extent_case{"over_several_pieces", letter_lines(30'000, 70) + "\r\n" + letter_lines(3, 5)}),
    penwise::test::case_name());

struct weighing_case {
    const char* name;
    std::string (*content)();
    /// The memory available when the read starts, from the text's exact need once read.
    std::uint64_t (*available)(std::uint64_t exact);
    /// At each report, with its share: may change what is available or the file.
    void (*at_report)(double share, const penwise::test::memory_files& files, const std::filesystem::path& path);
    std::size_t most_reports;  ///< reports before the read was refused, at most
    double least_share;        ///< the largest share reported, at least
    double most_share;         ///< the largest share reported, at most
};

void PrintTo(const weighing_case& c, std::ostream* os) { *os << c.name; }

class read_weighing : public storage_fixture, public testing::WithParamInterface<weighing_case> {};

// The read weighs what the load will take against the memory the process may
// still take and refuses, with "not enough memory", what would not fit before
// taking it: before it reads anything, the least a file of its size takes;
// once the bytes are read, before they are decoded, what the text they hold
// takes; as the text is decoded, what is still to come; and as the file is
// read, again each time it has grown past what was weighed. Nothing it
// claimed stays claimed after it.
TEST_P(read_weighing, refuses_what_would_not_fit_before_taking_it)
{
    const weighing_case& c = GetParam();
    const auto path = dir() / "large.txt";
    const std::string content = c.content();
    write_file(path, content);
    const std::uint64_t claimed = penwise::memory_claimed();
    const penwise::test::memory_files files(c.available(exact_need(content)));
    std::vector<double> shares;
    try {
        const penwise::loaded_text_file loaded = penwise::read_text_file(path, [&](double share) {
            shares.push_back(share);
            if (c.at_report) {
                c.at_report(share, files, path);
            }
            return true;
        });
        ADD_FAILURE() << "read, " << loaded.model->model.line_count() << " lines";
    } catch (const std::bad_alloc&) {
    }
    EXPECT_LE(shares.size(), c.most_reports);
    const double largest = shares.empty() ? 0 : *std::max_element(shares.begin(), shares.end());
    EXPECT_GE(largest, c.least_share);
    EXPECT_LE(largest, c.most_share) << testing::PrintToString(shares);
    EXPECT_EQ(penwise::memory_claimed(), claimed);
}

/// The share of the reports that reading the bytes stands for: decoding is the rest.
constexpr double reading_share = 0.2;

INSTANTIATE_TEST_SUITE_P(
    reader, read_weighing,
    testing::Values(
        weighing_case{"before_anything_is_read", [] { return letter_lines(200'000, 99); },
                      [](std::uint64_t) { return 10 * mib; }, nullptr, 0, 0, 0},
        weighing_case{"once_read_for_the_text_the_bytes_hold", [] { return std::string(5'000'000, '\n'); },
                      [](std::uint64_t) { return 100 * mib; }, nullptr, 2, 0.1, reading_share},
        weighing_case{"as_it_is_decoded_for_what_is_still_to_come", [] { return letter_lines(20'000, 999); },
                      [](std::uint64_t exact) { return exact + 32 * mib; },
                      [](double share, const penwise::test::memory_files& files, const std::filesystem::path&) {
                          if (share > 0.3) {
                              files.set_available(0); // others took it meanwhile
                          }
                      },
                      100, 0.3, 0.99},
        weighing_case{"again_as_the_file_grows_while_it_is_read", [] { return letter_lines(500, 9999); },
                      [](std::uint64_t exact) { return exact + 8 * mib; },
                      [](double, const penwise::test::memory_files&, const std::filesystem::path& path) {
                          if (std::filesystem::file_size(path) < 10 * mib) {
                              std::ofstream(path, std::ios::binary | std::ios::app) << letter_lines(4000, 9999);
                          }
                      },
                      6, 0.1, reading_share}),
    penwise::test::case_name());

// A file that fits is read whole; what the editor is still to take for its
// text stays claimed with it, until it goes.
TEST_F(storage_fixture, a_read_that_fits_keeps_the_editors_need_claimed)
{
    const auto path = dir() / "large.txt";
    const std::string content = letter_lines(50'000, 99);
    write_file(path, content);
    const std::uint64_t claimed = penwise::memory_claimed();
    const penwise::test::memory_files files(exact_need(content) + 8 * mib);
    {
        const penwise::loaded_text_file loaded = penwise::read_text_file(path);
        ASSERT_NE(loaded.model, nullptr);
        ASSERT_NE(loaded.claim, nullptr);
        EXPECT_EQ(loaded.claim->bytes(), penwise::editor_memory_need(loaded.model->extent()));
        EXPECT_EQ(penwise::memory_claimed(), claimed + loaded.claim->bytes());
    }
    EXPECT_EQ(penwise::memory_claimed(), claimed);
}

struct own_memory_case {
    const char* name;
    std::size_t lines;
    bool data_limit; ///< under a data limit (far above what the process takes)
    bool own;
};

void PrintTo(const own_memory_case& c, std::ostream* os) { *os << c.name; }

class read_into_memory : public storage_fixture, public testing::WithParamInterface<own_memory_case> {};

// Under an address-space or data limit, the model of a large text read from a
// file is kept in memory of its own, which goes back whole when the text is
// freed; a small one, or any without such a limit, in the heap.
TEST_P(read_into_memory, of_its_own_for_a_large_text_under_a_limit)
{
    const own_memory_case& c = GetParam();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t{1} << 50;
    ASSERT_TRUE(!c.data_limit || setrlimit(RLIMIT_DATA, &lowered) == 0);
    const auto path = dir() / "text.txt";
    write_file(path, letter_lines(c.lines, 40));
    penwise::loaded_text_file loaded = penwise::read_text_file(path);
    setrlimit(RLIMIT_DATA, &saved);
    ASSERT_NE(loaded.model, nullptr);
    EXPECT_EQ(loaded.model->model.has_own_memory(), c.own);
    EXPECT_EQ(loaded.model->model.line_count(), c.lines + 1);
    EXPECT_EQ(loaded.model->model.line_length(c.lines - 1), 40u);
    // Edited and freed as any other.
    loaded.model->controller.insert_chars(std::wstring(L"typed\nin"));
    EXPECT_EQ(loaded.model->model.line_count(), c.lines + 2);
    penwise::dispose_text(std::move(loaded.model));
    EXPECT_TRUE(penwise::wait_for_text_disposal(std::chrono::minutes(2)));
}

INSTANTIATE_TEST_SUITE_P(
    table, read_into_memory,
    testing::Values(own_memory_case{"large_under_a_limit", 200'000, true, true},
                    own_memory_case{"small_under_a_limit", 1000, true, false},
                    own_memory_case{"large_without_a_limit", 200'000, false, false}),
    penwise::test::case_name());

// Through the document that loads the file on its reading thread: a file that
// would not fit is refused before the thread reads any of it, with the reason.
TEST_F(background_fixture, a_file_that_would_not_fit_is_refused_before_it_is_read)
{
    const auto path = dir() / "large.txt";
    write_file(path, letter_lines(200'000, 99));
    const penwise::test::memory_files files(10 * mib);
    int steps = 0;
    background_text_read::set_step_hook([&steps](const std::stop_token&) { ++steps; });
    auto doc = open(path);
    ASSERT_TRUE(run_until_ended());
    EXPECT_EQ(failures, std::vector<std::wstring>{L"Failed to load document content: Can't read file \"" +
                                                  penwise::from_utf8_lossy(path.native()) + L"\": not enough memory"});
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(doc->document(), nullptr);
}

} // namespace
