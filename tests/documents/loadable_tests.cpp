/*
 * Tests how a placeholder for a local file or a cloud entry turns into a loaded document with its
 * text and chat, or ends with a failure message. The shared fixture opens placeholders over a fake
 * backend and turns their signals into lines in `events`. A load moves on when a test drives the
 * queue, usually with `run()`, so checks made before that see the placeholder and checks after it
 * see the outcome. Parameterized tables feed in awkward bytes, paths and cloud texts, and the
 * results are compared with the files, settings and server records left behind.
 */
#include "ai_support.hpp"
#include "case_name.hpp"
#include "penwise/documents/cloud_ai_text_document.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/http/http_client.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "same_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

#include <sys/stat.h>

using penwise::loadable_cloud_ai_text_document;
using penwise::loadable_file_ai_text_document;
using namespace penwise::test;
using namespace std::string_literals;

namespace {

using strings = std::vector<std::string>;

// Tests compare `events` as a whole list, so an extra, missing or reordered signal fails them.
// Call `events.clear()` before a second phase whose signals are to be checked alone.
struct loading_fixture : ai_fixture {
    strings events;

    // Connects after construction, so a signal sent from inside a constructor would not be
    // recorded. The handlers capture the fixture, so a watched document must not outlive it; the
    // tests keep theirs in locals.
    template <class Doc>
    std::unique_ptr<Doc> watch(std::unique_ptr<Doc> doc)
    {
        doc->name_changed.connect([this](const std::wstring& n) { events.push_back("name " + penwise::string_to_utf8(n)); });
        doc->loaded.connect([this](penwise::document*) { events.push_back("loaded"); });
        doc->load_failed.connect([this](const std::wstring& e) { events.push_back("failed " + penwise::string_to_utf8(e)); });
        doc->chat_reset.connect([this] { events.push_back("chat reset"); });
        return doc;
    }
    // With `name` left empty the loaded document goes by its path; an empty path needs a name, as
    // for a new untitled document.
    std::unique_ptr<loadable_file_ai_text_document> open_file(const std::filesystem::path& path,
                                                              const std::wstring& name = L"")
    {
        return watch(std::make_unique<loadable_file_ai_text_document>(path, name, fake, queue, *settings, std::nullopt));
    }
    // The placeholder gets a raw pointer to an entry that the list owns. An index past the end
    // throws from `at()`.
    std::unique_ptr<loadable_cloud_ai_text_document> open_cloud(std::size_t index)
    {
        return watch(std::make_unique<loadable_cloud_ai_text_document>(fake, queue, list, list.items().at(index).get(),
                                                                       std::nullopt));
    }
    // Gives null both while nothing is loaded and when the loaded document is of another kind, so
    // tests assert on the result before they use it.
    static penwise::file_ai_text_document* file_doc(penwise::loadable_document& l)
    {
        return dynamic_cast<penwise::file_ai_text_document*>(l.document());
    }
    // Joins the native path unchanged. An absolute path brings its own leading slash, so
    // `/tmp/a.txt` gives `file_documents//tmp/a.txt/chat_id`.
    static std::string key_of(const std::filesystem::path& p) { return "file_documents/" + p.native() + "/chat_id"; }
};

TEST_F(loading_fixture, a_file_without_a_chat_gets_a_new_one_and_keeps_its_id)
{
    const auto path = dir() / "notes.txt";
    write_file(path, "line one\nline two");
    auto doc = open_file(path);
    EXPECT_EQ(doc->name(), L"notes.txt");
    // The name is known from the path at once, while the document exists only after the queue has
    // run.
    EXPECT_EQ(doc->document(), nullptr);
    run();
    EXPECT_EQ(events, (strings{"name notes.txt", "loaded"}));
    auto* loaded = file_doc(*doc);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->text_doc().plain_text(), L"line one\nline two");
    EXPECT_FALSE(loaded->is_modified());
    EXPECT_EQ(loaded->path, path);
    // The new chat's id is kept under the file's own key, which is how the second opening below
    // finds the same chat.
    const std::string stored = setting(key_of(path));
    EXPECT_TRUE(stored.starts_with("fake-chat-")) << stored;

    // Opened again: the stored chat is loaded with its history.
    events.clear();
    auto again = open_file(path);
    run();
    EXPECT_EQ(events, (strings{"name notes.txt", "loaded"}));
    EXPECT_EQ(log_lines(file_doc(*again)->chat()),
              (strings{"user: Hello, can you help me edit this document?",
                       "agent: Of course! I am your fake AI assistant. What would you like to do?"}));
    EXPECT_EQ(file_doc(*again)->messages().size(), 2u);
    // An unchanged id shows that the second load reused the chat and did not make another.
    EXPECT_EQ(setting(key_of(path)), stored);
}

TEST_F(loading_fixture, a_new_document_is_empty_and_stores_no_chat)
{
    // An empty path means there is no file to key a chat by, so the load has to succeed without
    // writing any setting.
    auto doc = open_file("", L"Untitled-4");
    EXPECT_EQ(doc->name(), L"Untitled-4");
    run();
    auto* loaded = file_doc(*doc);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->text_doc().plain_text(), L"");
    EXPECT_FALSE(loaded->is_modified());
    EXPECT_EQ(loaded->name(), L"Untitled-4");
    // Syncing first makes `childGroups()` reflect what was really stored. A key such as
    // `file_documents/x/chat_id` would show up there as the top-level group `file_documents`.
    settings->qt_settings().sync();
    EXPECT_FALSE(settings->qt_settings().childGroups().contains("file_documents"));
}

// Two names are in play: the placeholder shows the file name from the path, and the given name is
// handed on as the document's `fallback_name`.
TEST_F(loading_fixture, a_given_name_goes_to_the_document_but_the_path_names_the_placeholder)
{
    write_file(dir() / "f.txt", "");
    auto doc = open_file(dir() / "f.txt", L"Given");
    EXPECT_EQ(doc->name(), L"f.txt");
    run();
    EXPECT_EQ(file_doc(*doc)->fallback_name, L"Given");
    EXPECT_EQ(file_doc(*doc)->text_doc().plain_text(), L"") << "an empty file is an empty text";
}

TEST_F(loading_fixture, a_path_ending_in_a_separator_has_no_display_name)
{
    // `std::filesystem` gives an empty file name for a path that ends in a separator. The queue is
    // not run, because only the placeholder's name matters here.
    auto doc = open_file(dir().string() + "/sub/");
    EXPECT_EQ(doc->name(), L"");
}

// What the test puts at the path before opening it; `nothing` leaves the path absent.
enum class made { nothing, folder, fifo };

struct load_failure_case {
    const char* name;
    std::string file; // relative to the temporary folder
    made kind;
    std::string expected; // "<dir>" stands for the temporary folder
};

// The fixture is already a test class, so only the parameter interface is mixed in;
// `testing::TestWithParam` would bring in a second test base.
class file_load_failures : public loading_fixture, public testing::WithParamInterface<load_failure_case> {};

TEST_P(file_load_failures, end_the_load_with_one_message)
{
    const auto& c = GetParam();
    // Filled only for the fifo case, so the check after opening is skipped for the others.
    std::optional<fifo_release> watch;
    if (c.kind == made::folder) {
        std::filesystem::create_directories(dir() / c.file);
    } else if (c.kind == made::fifo) {
        // Opening a fifo for reading normally blocks until some process opens it for writing, so a
        // loader that opened the path blindly would hang here.
        ASSERT_EQ(::mkfifo((dir() / c.file).c_str(), 0600), 0);
        watch.emplace(dir() / c.file);
    }
    auto doc = open_file(dir() / c.file);
    if (watch) {
        EXPECT_FALSE(watch->release()) << "opening waited for a writer";
    }
    run();
    std::string expected = c.expected;
    // Swaps the five characters of `<dir>` for the real folder. Each expected text must contain
    // the mark, since `replace` throws `std::out_of_range` when `find` gives `npos`.
    expected.replace(expected.find("<dir>"), 5, dir().string());
    // The failure is the sole event: no name change or load is reported before it.
    EXPECT_EQ(events, strings{"failed " + expected});
    EXPECT_EQ(doc->document(), nullptr);
    EXPECT_FALSE(doc->is_modified());
}

// In the second case the name on disk is `a"b\c.txt`, and the message shows it as `a\"b\\c.txt`:
// quotes and backslashes inside the quoted path each get a backslash in front.
INSTANTIATE_TEST_SUITE_P(
    loadable_file, file_load_failures,
    testing::Values(
        load_failure_case{"missing_file", "missing.txt", made::nothing,
                          "Failed to load document content: Can't open file \"<dir>/missing.txt\": no such file or directory"},
        load_failure_case{"quotes_and_backslashes", "a\"b\\c.txt", made::nothing,
                          "Failed to load document content: Can't open file \"<dir>/a\\\"b\\\\c.txt\": no such file or directory"},
        load_failure_case{"a_folder", "folder", made::folder,
                          "Failed to load document content: Can't open file \"<dir>/folder\": is a directory"},
        load_failure_case{"a_fifo_nobody_writes_to", "pipe", made::fifo,
                          "Failed to load document content: Can't open file \"<dir>/pipe\": not a regular file"}),
    case_name{});

// Neither the settings key nor the error text turns a relative path into an absolute one; both
// carry it as it was given.
TEST_F(loading_fixture, the_chat_key_holds_a_relative_path_unchanged)
{
    const std::filesystem::path relative = "relative/dir/x.txt";
    settings->write_string(key_of(relative), "fake-chat-2");
    EXPECT_EQ(key_of(relative), "file_documents/relative/dir/x.txt/chat_id");
    auto doc = open_file(relative);
    run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with("failed Failed to load document content: Can't open file \"relative/dir/x.txt\": no such file or directory"));
}

TEST_F(loading_fixture, open_then_save_gives_back_the_same_bytes)
{
    // Covers text without a final line break, with one, with two-, three- and four-byte characters
    // around an empty line, and no text at all.
    for (const std::string& bytes : {std::string("plain"), std::string("two\nlines\n"),
                                    std::string("\xc3\xa9t\xc3\xa9\n\n\xe4\xb8\xad \xf0\x9f\x98\x80 end"), std::string()}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const auto path = dir() / "round.txt";
        write_file(path, bytes);
        auto doc = open_file(path);
        run();
        auto* loaded = file_doc(*doc);
        ASSERT_NE(loaded, nullptr);
        // Without this, a save that wrote nothing would still leave the expected bytes in the file
        // and pass.
        write_file(path, "scribbled over");
        loaded->accept_change_on_disk(); // as after the user's Overwrite
        // Stays empty if the callback never runs, which tells a missing report apart from a failed
        // save.
        std::optional<bool> saved;
        // The handle stays in scope across `run()`, so the save still has an owner when its result
        // arrives.
        auto handle = doc->save([&](const auto& r) { saved = r.value.has_value(); });
        run();
        EXPECT_EQ(saved, true);
        EXPECT_EQ(read_file(path), bytes);
    }
}

/// What opening a file shows and what saving it without an edit writes.
struct content_case {
    const char* name;
    std::string file;   // the bytes on disk
    std::wstring shown; // the opened text
    std::string saved;  // the bytes after a save; unused when refused
    bool refused = false;
};

// Wide counterpart of the byte-string `repeated`, for building the text that a long file should
// show. Zero `times` gives an empty string.
std::wstring wide_repeated(const std::wstring& piece, std::size_t times)
{
    std::wstring out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Cases below are sized from the writer's own constant, so they keep crossing the chunk boundary
// if it changes.
const std::size_t chunk = penwise::text_write_chunk;

// The table holds these rules: CR, CR LF and U+2029 each become one line feed, and a save writes
// the line feeds. One leading byte-order mark is hidden from the text and written back; a second
// one is text. Bytes that are not valid UTF-8 refuse the whole file, while a NUL byte alone does
// not.
std::vector<content_case> content_cases()
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::string grin = "\xF0\x9F\x98\x80"; // U+1F600, outside the BMP
    // In `mixed_line_ends`, `a\r\r\nb\rc\n\r` reads as CR, CR LF, CR, LF, CR, so five breaks: two
    // after `a`, one after `b`, two after `c`. The `s` suffix keeps bytes after an embedded NUL,
    // where a plain literal would stop. Some literals are split because a following letter such as
    // `b` or `E` would be read as part of the hex escape.
    std::vector<content_case> cases{
        {"empty", "", L"", ""},
        {"one_line", "one line", L"one line", "one line"},
        {"final_line_break", "a\nb\n", L"a\nb\n", "a\nb\n"},
        {"no_final_line_break", "a\nb", L"a\nb", "a\nb"},
        {"lone_cr", "one\rtwo\rthree", L"one\ntwo\nthree", "one\ntwo\nthree"},
        {"cr_lf", "a\r\nb\r\n", L"a\nb\n", "a\nb\n"},
        {"mixed_line_ends", "a\r\r\nb\rc\n\r", L"a\n\nb\nc\n\n", "a\n\nb\nc\n\n"},
        {"paragraph_separator", "a\xE2\x80\xA9" "b", L"a\nb", "a\nb"},
        {"byte_order_mark", bom + "\xC3\xA9t\xC3\xA9\n", L"\u00e9t\u00e9\n", bom + "\xC3\xA9t\xC3\xA9\n"},
        {"byte_order_mark_alone", bom, L"", bom},
        {"byte_order_mark_twice", bom + bom + "x", L"\ufeffx", bom + bom + "x"},
        {"latin1", "caf\xE9", L"", "", true},
        {"utf16_with_byte_order_mark", "\xFF\xFE" "a\0b\0"s, L"", "", true},
        {"nul_byte", "a\0b\n\0"s, L"a\0b\n\0"s, "a\0b\n\0"s},
        {"nul_byte_beside_bytes_that_are_not_utf8", "a\0caf\xE9"s, L"", "", true},
        {"overlong_slash", "a\xC0\xAF", L"", "", true},
        {"surrogate", "\xED\xA0\x80", L"", "", true},
        {"cut_short_at_the_end", "ab\xE2\x82", L"", "", true},
        {"binary", "\x7F" "ELF\x02\x01\x01\x00\x00\xB0\xFF\x00"s, L"", "", true},
    };
    // Longer than one chunk of the writer, on one line.
    cases.push_back({"line_longer_than_a_chunk", std::string(chunk + 1000, 'w'), std::wstring(chunk + 1000, L'w'),
                     std::string(chunk + 1000, 'w')});
    // A four-byte character whose bytes straddle the end of the first chunk.
    {
        // The four bytes take offsets chunk-2 to chunk+1, two on each side of the boundary. A
        // writer that encoded or cut each chunk by itself would damage the character.
        const std::string bytes = std::string(chunk - 2, 'a') + grin + "b\nnext";
        cases.push_back({"outside_the_bmp_across_a_chunk_end", bytes,
                         std::wstring(chunk - 2, L'a') + L"\U0001F600b\nnext", bytes});
    }
    // The same after a byte-order mark, which shifts every following byte.
    {
        // The mark takes 3 bytes, so 3 + (chunk - 5) = chunk - 2 puts the character at the same
        // file offset as in the case above.
        const std::string bytes = bom + std::string(chunk - 5, 'a') + grin + "b";
        cases.push_back({"outside_the_bmp_across_a_chunk_end_after_a_mark", bytes,
                         std::wstring(chunk - 5, L'a') + L"\U0001F600b", bytes});
    }
    // 350,000 times 3 bytes is 1,050,000 bytes read; dropping each CR leaves 700,000 bytes to
    // write.
    cases.push_back({"a_megabyte_of_cr_lf", repeated("x\r\n", 350'000), wide_repeated(L"x\n", 350'000),
                     repeated("x\n", 350'000)});
    // Each line is 16 bytes but 10 characters, which gives 3,200,000 bytes in all and keeps byte
    // and character counts well apart.
    cases.push_back({"many_lines_over_several_chunks", repeated("l\xC3\xADnea \xE4\xB8\xAD " + grin + "\n", 200'000),
                     wide_repeated(L"l\u00ednea \u4e2d \U0001F600\n", 200'000),
                     repeated("l\xC3\xADnea \xE4\xB8\xAD " + grin + "\n", 200'000)});
    return cases;
}

class file_contents : public loading_fixture, public testing::WithParamInterface<content_case> {};

// Follows one file through open, save, reopen and save again. The second round shows that the
// saved form is stable, even where the first save changed the line ends.
TEST_P(file_contents, open_as_shown_and_save_as_written)
{
    const content_case& c = GetParam();
    const auto path = dir() / "content.txt";
    write_file(path, c.file);
    auto doc = open_file(path);
    run();
    // A refused file must be left exactly as it was, so the test ends here without a save.
    if (c.refused) {
        EXPECT_EQ(events, strings{"failed Failed to load document content: Can't open file \"" + path.string() +
                                  "\": it is not UTF-8 text"});
        EXPECT_EQ(doc->document(), nullptr);
        EXPECT_EQ(read_file(path), c.file);
        return;
    }
    auto* loaded = file_doc(*doc);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(penwise::test::same_text(loaded->text_doc().plain_text(), c.shown)) << "opened text";
    std::optional<bool> saved;
    auto handle = doc->save([&](const auto& r) { saved = r.value.has_value(); });
    run();
    EXPECT_EQ(saved, true);
    const std::string written = read_file(path);
    EXPECT_TRUE(penwise::test::same_text(written, c.saved)) << "saved bytes";

    // What was written reads back as the same text and saves to the same bytes.
    doc.reset();
    // The first document is gone by now, so this text can come only from the file.
    auto again = open_file(path);
    run();
    ASSERT_NE(file_doc(*again), nullptr);
    EXPECT_TRUE(penwise::test::same_text(file_doc(*again)->text_doc().plain_text(), c.shown)) << "text read back";
    // An empty callback is allowed; the bytes in the file are what show that this save worked.
    handle = again->save({});
    run();
    EXPECT_TRUE(penwise::test::same_text(read_file(path), c.saved)) << "saved again";
}

INSTANTIATE_TEST_SUITE_P(loadable_file, file_contents, testing::ValuesIn(content_cases()), case_name{});

// Opening takes the file's state as the one to compare with. The texts are 9 and 26 bytes long, so
// they differ in size whatever the file's time stamp says.
TEST_F(loading_fixture, a_change_on_disk_after_opening_is_noticed)
{
    const auto path = dir() / "a.txt";
    write_file(path, "as opened");
    auto doc = open_file(path);
    run();
    ASSERT_NE(file_doc(*doc), nullptr);
    EXPECT_FALSE(file_doc(*doc)->changed_on_disk());
    write_file(path, "changed by another program");
    EXPECT_TRUE(file_doc(*doc)->changed_on_disk());
}

// Destroys the placeholder at two points: before any queue turn, and after one turn, when the
// content has arrived but the chat is not ready.
TEST_F(loading_fixture, destroying_the_placeholder_while_it_loads_ends_everything)
{
    write_file(dir() / "a.txt", "a");
    auto doc = open_file(dir() / "a.txt");
    doc.reset();
    run();
    auto second = open_file(dir() / "a.txt");
    queue.manual().run_once(); // content delivered, chat creation under way
    second.reset();
    run();
    // Not even a name change is reported, so an abandoned load is silent to its listeners.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(setting(key_of(dir() / "a.txt")), "<none>");
}

TEST_F(loading_fixture, a_cloud_document_loads_its_entry_and_its_chat)
{
    auto doc = open_cloud(1);
    EXPECT_EQ(doc->name(), L"Sample Notes");
    run();
    auto* loaded = dynamic_cast<penwise::cloud_ai_text_document*>(doc->document());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->text_doc().plain_text(), L"Sample notes content.\n\nLine 2.\nLine 3.\n");
    EXPECT_EQ(log_lines(loaded->chat()).size(), 2u);
    // The entry came with a chat, so loading keeps its id and does not store a new one.
    EXPECT_EQ(list.items()[1]->chat_id, "fake-chat-2");
}

TEST_F(loading_fixture, a_cloud_entry_without_a_chat_gets_one_stored_on_the_service)
{
    // `run()` has to finish the creation before the entry is looked up, as `back()` must be the
    // new one.
    auto create = list.create(L"Fresh", bytes_of("new doc"), [](const auto&) {});
    run();
    auto* entry = list.items().back().get();
    ASSERT_TRUE(entry->chat_id.empty());
    // Index 3 is the entry just created, behind the three that the fake service starts with.
    auto doc = open_cloud(3);
    run();
    ASSERT_NE(doc->document(), nullptr);
    EXPECT_TRUE(entry->chat_id.starts_with("fake-chat-"));
    EXPECT_EQ(entry->name, L"Fresh");
    // The service holds the id as wide text and the list entry holds it as UTF-8, so one side is
    // converted before they are compared.
    EXPECT_EQ(server_records().back().associated_chat_id.value_or(L""), penwise::string_from_utf8(entry->chat_id));
    EXPECT_TRUE(log_lines(dynamic_cast<penwise::ai_text_document*>(doc->document())->chat()).empty());
}

// A cloud text is taken as a local file's is: valid UTF-8 loads (a leading
// byte-order mark set aside), anything else fails, naming the document, before
// a chat is made or stored.
struct cloud_text_case {
    const char* name;
    std::string stored;
    std::optional<std::wstring> shown; ///< none: refused as not UTF-8 text
};

// GoogleTest finds this by argument lookup and prints the case name on a failure; without it the
// struct would be shown as raw bytes.
void PrintTo(const cloud_text_case& c, std::ostream* out) { *out << c.name; }

class cloud_texts : public loading_fixture, public testing::WithParamInterface<cloud_text_case> {};

TEST_P(cloud_texts, load_when_they_are_utf8_and_fail_naming_the_document_otherwise)
{
    auto create = list.create(L"Marked", bytes_of(GetParam().stored), [](const auto&) {});
    run();
    // The last index is worked out from the list, so the test does not depend on how many entries
    // the service starts with.
    auto doc = open_cloud(list.items().size() - 1);
    run();
    auto* loaded = dynamic_cast<penwise::cloud_ai_text_document*>(doc->document());
    if (GetParam().shown) {
        // When a load fails unexpectedly, the last event carries the reason into the test output.
        ASSERT_NE(loaded, nullptr) << (events.empty() ? "" : events.back());
        EXPECT_EQ(loaded->text_doc().plain_text(), *GetParam().shown);
        return;
    }
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(events,
              strings{"failed Failed to load document content: Can't open document \"Marked\": it is not UTF-8 text"});
    EXPECT_TRUE(list.items().back()->chat_id.empty()) << "no chat made for it";
    EXPECT_FALSE(server_records().back().associated_chat_id.has_value());
    // The refusal must not alter the stored text, so the service still has the original bytes.
    EXPECT_EQ(server_content(server_records().back().id), GetParam().stored);
}

// A mark is set aside only at the very start: `a` followed by a mark keeps it as U+FEFF. In the
// refused rows, `C0 AF` is an overlong slash, `ED A0 80` encodes the surrogate U+D800, `E2 82`
// lacks its third byte, and `EF BB` followed by `x` is a broken mark.
INSTANTIATE_TEST_SUITE_P(
    loadable_cloud, cloud_texts,
    testing::Values(cloud_text_case{"byte_order_mark", "\xEF\xBB\xBFnotes\n", L"notes\n"},
                    cloud_text_case{"byte_order_mark_alone", "\xEF\xBB\xBF", L""},
                    cloud_text_case{"byte_order_mark_twice", "\xEF\xBB\xBF\xEF\xBB\xBFx", L"\ufeffx"},
                    cloud_text_case{"inner_mark_kept", "a\xEF\xBB\xBF", L"a\ufeff"},
                    cloud_text_case{"cr_lf", "one\r\ntwo\r\n", L"one\ntwo\n"},
                    cloud_text_case{"nul", "a\0b"s, L"a\0b"s},
                    cloud_text_case{"four_byte_characters", "\xF0\x9F\x98\x80 \xF0\x90\x8D\x88", L"\U0001F600 \U00010348"},
                    cloud_text_case{"empty", "", L""},
                    cloud_text_case{"latin_1", "caf\xe9 latin\n", std::nullopt},
                    cloud_text_case{"lone_continuation_byte", "a\x80z", std::nullopt},
                    cloud_text_case{"truncated_last_character", "euro \xE2\x82", std::nullopt},
                    cloud_text_case{"overlong", "\xC0\xAF", std::nullopt},
                    cloud_text_case{"surrogate", "\xED\xA0\x80", std::nullopt},
                    cloud_text_case{"cut_short_mark", "\xEF\xBBx", std::nullopt}),
    case_name{});

TEST_F(loading_fixture, a_failed_cloud_load_says_which_step_failed)
{
    // Deletes the document behind entry 1 on the service alone. The list is not refreshed, so it
    // still offers the entry and the load meets the missing document.
    auto gone = fake.delete_document(2, [](const auto&) {});
    run();
    auto doc = open_cloud(1);
    run();
    EXPECT_EQ(events, strings{"failed Failed to load document content: Document not found"});
}

TEST_F(loading_fixture, a_chat_reset_stores_the_new_chat_and_gives_a_new_assistant)
{
    auto doc = open_cloud(1);
    run();
    auto* loaded = dynamic_cast<penwise::ai_text_document*>(doc->document());
    // Kept only to compare addresses; it must not be dereferenced after the reset, which replaces
    // the assistant.
    auto* old_agent = &loaded->chat();
    events.clear();
    doc->reset_chat();
    doc->reset_chat(); // replaces the first
    run();
    // Two requests give one event, because the second takes the place of the first before the
    // queue runs.
    EXPECT_EQ(events, strings{"chat reset"});
    EXPECT_NE(&loaded->chat(), old_agent);
    EXPECT_TRUE(log_lines(loaded->chat()).empty());
    EXPECT_TRUE(loaded->messages().empty());
    EXPECT_NE(list.items()[1]->chat_id, "fake-chat-2");
    // Checks that the list entry and the service agree on the new id, so a later opening finds the
    // new chat.
    EXPECT_EQ(server_records()[1].associated_chat_id.value_or(L""), penwise::string_from_utf8(list.items()[1]->chat_id));
}

// The load and the reset overlap here, and each must be reported exactly once. The order of the
// two events is left open.
TEST_F(loading_fixture, a_reset_before_the_load_ends_only_stores_the_chat)
{
    write_file(dir() / "a.txt", "a");
    auto doc = open_file(dir() / "a.txt");
    doc->reset_chat();
    run();
    EXPECT_EQ(std::count(events.begin(), events.end(), "chat reset"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "loaded"), 1);
    EXPECT_TRUE(setting(key_of(dir() / "a.txt")).starts_with("fake-chat-"));
}

/// A loadable document continuing a known OpenAI conversation.
class openai_loadable : public penwise::loadable_ai_document {
public:
    // The base class receives both a cloud chat id and the conversation `conv_1` with an OpenAI
    // configuration, so a test can see which of them is used.
    openai_loadable(penwise::net::cloud_client& client, penwise::async::event_queue& q, penwise::net::http_client& http,
                    const std::string& chat_id)
        : loadable_ai_document(L"Doc", client, q, chat_id, "conv_1", penwise::openai_config(http, L"key", L"model")),
          queue(q)
    {
    }
    // Hands the bytes straight to the step that follows reading, as a successful result, so no
    // file or service takes part.
    void deliver(const std::string& bytes) { on_document_loaded(penwise::async::async_result<std::vector<std::byte>>::success(bytes_of(bytes))); }
    int chat_id_updates = 0;

protected:
    // Builds a file document with an empty path, which is enough to look at its text and messages.
    std::unique_ptr<penwise::ai_document> create_document(std::unique_ptr<penwise::text::text_document>&& model,
                                                          std::unique_ptr<penwise::text::text_agent>&& agent,
                                                          history_type history) override
    {
        return std::make_unique<penwise::file_ai_text_document>("", L"Doc", queue, std::move(model), std::move(agent),
                                                                std::move(history));
    }
    // Counts requests to store a chat id and answers with an empty handle without calling back;
    // the test expects no such request.
    penwise::async::operation_handle update_chat_id(const std::wstring&,
                                                    const std::function<void(const penwise::async::async_result<bool>&)>&) override
    {
        ++chat_id_updates;
        return {};
    }

private:
    // Bound after the base class is built, which is why the constructor passes `q` to the base and
    // not this member.
    penwise::async::event_queue& queue;
};

TEST_F(loading_fixture, a_known_openai_conversation_attaches_at_once_and_ignores_the_cloud_chat)
{
    // Declared before `doc`, so it is destroyed after the document whose configuration refers to
    // it.
    penwise::net::http_client http{std::make_unique<penwise::net::qt_http_client_impl>()};
    openai_loadable doc(fake, queue, http, "fake-chat-1");
    // `run()` is deliberately absent: the document has to be attached by the time this call
    // returns.
    doc.deliver("from disk");
    ASSERT_NE(doc.document(), nullptr) << "attached in the same turn";
    EXPECT_EQ(queue.manual().immediate_count(), 0u) << "no request";
    auto* loaded = dynamic_cast<penwise::ai_text_document*>(doc.document());
    EXPECT_EQ(loaded->text_doc().plain_text(), L"from disk");
    // The cloud chat's history is not fetched even though its id was given, so there are no
    // messages to show.
    EXPECT_TRUE(loaded->messages().empty());
    EXPECT_EQ(doc.chat_id_updates, 0);
}

} // namespace
