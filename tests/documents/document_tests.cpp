/*
 * Checks how a file document takes its name from its path, what a save_as changes and when, how a
 * cloud document reads its name through its list item, and how a loading placeholder stands in for
 * a document attached later. File saves and the placeholder's own save report through a manual
 * event queue, so a test can look at the state before and after run_all(). The fixtures write
 * signals and callbacks as strings into one events vector, so a single comparison covers both what
 * was reported and in which order.
 */
#include "case_name.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>

using penwise::async::async_result;
using penwise::async::operation_handle;
using namespace penwise::test;

namespace {

/// A file document whose writes report a result chosen by the test.
class scripted_file_document : public penwise::file_document {
public:
    scripted_file_document(penwise::async::event_queue& q, std::filesystem::path p, std::wstring fallback)
        : file_document(std::move(p), std::move(fallback)), queue(q)
    {
    }
    bool is_modified() const override { return false; }
    operation_handle save(const save_callback& callback) override { return save_file(path, callback); }
    // Notes the target at once but leaves the report to the queue, so a test can inspect the
    // document between request and result. No file is written.
    operation_handle save_file(const std::filesystem::path& target, const save_callback& callback) override
    {
        written.push_back(target);
        // The action holds copies of the callback and the result and doesn't capture this, so it
        // can still run after the document is destroyed.
        return queue.post_action([callback, r = next_result] {
            if (callback) {
                callback(r);
            }
        });
    }

    // Held by reference: the queue must be declared before the document so that it outlives it.
    penwise::async::event_queue& queue;
    // Copied when save_file is called, so a test must set it before it starts the save.
    async_result<bool> next_result = async_result<bool>::success(true);
    std::vector<std::filesystem::path> written;
};

struct name_case {
    const char* name;
    const char* path;
    const wchar_t* fallback;
    const wchar_t* expected;
};

class file_document_names : public testing::TestWithParam<name_case> {};

TEST_P(file_document_names, follow_the_path)
{
    manual_event_queue queue;
    scripted_file_document doc(queue, GetParam().path, GetParam().fallback);
    EXPECT_EQ(doc.name(), GetParam().expected);
}

// Any non-empty path decides the name. "/home/user/" has no last component, so the whole path is
// shown and "Untitled-1" is ignored; only the empty path falls back, to "Untitled-3". The bytes
// \xc3\xa9 are UTF-8 for U+00E9, so the last row also checks the conversion to a wide string.
INSTANTIATE_TEST_SUITE_P(
    file_document, file_document_names,
    testing::Values(name_case{"file_name", "/home/user/notes.txt", L"Untitled-1", L"notes.txt"},
                    name_case{"no_path", "", L"Untitled-3", L"Untitled-3"},
                    name_case{"trailing_separator", "/home/user/", L"Untitled-1", L"/home/user/"},
                    name_case{"utf8_name", "/tmp/\xc3\xa9t\xc3\xa9.txt", L"", L"\u00e9t\u00e9.txt"}),
    case_name{});

// watch() and recorder() append to the same vector, which is what makes the order of a rename and
// its save callback visible. Both capture the fixture, which outlives the documents local to each
// test.
struct save_as_fixture : testing::Test {
    manual_event_queue queue;
    std::vector<std::string> events;

    void watch(penwise::document& doc)
    {
        doc.name_changed.connect([this](const std::wstring& n) { events.push_back("name " + penwise::string_to_utf8(n)); });
    }
    penwise::document::save_callback recorder()
    {
        return [this](const async_result<bool>& r) {
            events.push_back(r.value ? "saved" : "failed " + penwise::string_to_utf8(r.error));
        };
    }
};

// Going from /b/notes.txt to /a/notes.txt changes the directory but not the last component, so
// "saved" is expected with no name event before it.
TEST_F(save_as_fixture, same_file_name_adopts_the_path_silently)
{
    scripted_file_document doc(queue, "/b/notes.txt", L"");
    watch(doc);
    auto handle = doc.save_as("/a/notes.txt", recorder());
    EXPECT_EQ(doc.path, "/b/notes.txt") << "the path changes only when the save reports";
    queue.manual().run_all();
    EXPECT_EQ(doc.path, "/a/notes.txt");
    // The save goes straight to the new target, although path still holds the old one at that
    // time.
    EXPECT_EQ(doc.written, std::vector<std::filesystem::path>{"/a/notes.txt"});
    EXPECT_EQ(events, std::vector<std::string>{"saved"});
}

// The name goes from "Untitled-1" to "x.txt" before the callback runs, so a callback already sees
// the document under its new name. The fallback stays stored, but the path now takes precedence.
TEST_F(save_as_fixture, untitled_document_is_renamed_before_the_callback)
{
    scripted_file_document doc(queue, "", L"Untitled-1");
    watch(doc);
    auto handle = doc.save_as("/a/x.txt", recorder());
    queue.manual().run_all();
    EXPECT_EQ(events, (std::vector<std::string>{"name x.txt", "saved"}));
    EXPECT_EQ(doc.name(), L"x.txt");
    EXPECT_EQ(doc.fallback_name, L"Untitled-1");
}

// The new path is adopted only on success, so a failed save gives no name event, just the error
// text.
TEST_F(save_as_fixture, failure_keeps_path_and_name)
{
    scripted_file_document doc(queue, "/b/old.txt", L"");
    doc.next_result = async_result<bool>::failure(L"disk on fire");
    watch(doc);
    auto handle = doc.save_as("/a/new.txt", recorder());
    queue.manual().run_all();
    EXPECT_EQ(doc.path, "/b/old.txt");
    EXPECT_EQ(doc.name(), L"old.txt");
    EXPECT_EQ(events, std::vector<std::string>{"failed disk on fire"});
}

TEST_F(save_as_fixture, report_after_the_document_is_gone_touches_nothing)
{
    auto doc = std::make_unique<scripted_file_document>(queue, "", L"Untitled-1");
    // Detaching the handle and releasing its operation keeps the report pending without an owner.
    // The document is then destroyed before the queue runs, while the recorder stays valid because
    // it belongs to the fixture.
    doc->save_as("/a/x.txt", recorder()).detach()->release_operation();
    doc.reset();
    queue.manual().run_all();
    EXPECT_EQ(events, std::vector<std::string>{"saved"});
}

// ---------------------------------------------------------------------------

TEST(cloud_document, name_is_read_from_the_item_at_each_call)
{
    temporary_settings_location location;
    penwise::ui::qt_settings_storage settings;
    manual_event_queue queue;
    // Must be written before the list is constructed: the list takes its first items from this
    // entry, and items().front() is used below before the queue has run.
    settings.write("document_list", std::vector<penwise::document_storage_item>{{L"1", L"Notes", 0, ""}});
    penwise::cloud_document_list list(
        queue, settings, std::make_unique<penwise::filesystem_document_storage>("/nonexistent", settings, queue, "cloud"),
        std::make_unique<penwise::filesystem_document_storage>("/nonexistent", settings, queue, "local"));

    struct plain_cloud_document : penwise::cloud_document {
        using cloud_document::cloud_document;
        bool is_modified() const override { return false; }
        operation_handle save(const save_callback&) override { return {}; }
    } doc(list, list.items().front().get());
    int renames = 0;
    doc.name_changed.connect([&](const std::wstring&) { ++renames; });
    EXPECT_EQ(doc.name(), L"Notes");
    // Changing the item directly fires no signal, yet name() follows, which shows that the
    // document holds no copy of its own while the item exists.
    list.items().front()->name = L"Renamed";
    EXPECT_EQ(doc.name(), L"Renamed");
    EXPECT_EQ(renames, 0);

    // Dropped from the list (here by a fetch that does not know it): the last name stays.
    queue.manual().run_all();
    EXPECT_TRUE(list.items().empty());
    // The list owned the item, so the document's pointer has to be cleared when the item goes;
    // otherwise name() would read freed memory.
    EXPECT_EQ(doc.item, nullptr);
    EXPECT_EQ(doc.name(), L"Renamed");
}

// ---------------------------------------------------------------------------
// The loading placeholder.

class test_loadable : public penwise::loadable_document {
public:
    using loadable_document::loadable_document;
    void attach(std::unique_ptr<penwise::document> doc) { set_loaded_document(std::move(doc)); }
};

/// A document whose state the test sets directly.
class plain_document : public penwise::document {
public:
    explicit plain_document(std::wstring n) : doc_name(std::move(n)) {}
    std::wstring name() const override { return doc_name; }
    bool is_modified() const override { return modified; }
    // Counts the call and keeps the callback instead of calling it, so the test decides when the
    // save reports.
    operation_handle save(const save_callback& callback) override
    {
        ++saves;
        last_callback = callback;
        return {};
    }
    std::wstring doc_name;
    bool modified = false;
    int saves = 0;
    save_callback last_callback;
};

// Listeners are connected in the constructor, so events also holds whatever attaching a document
// announces.
struct loadable_fixture : testing::Test {
    manual_event_queue queue;
    test_loadable loadable{L"Loading name", queue};
    std::vector<std::string> events;

    loadable_fixture()
    {
        loadable.name_changed.connect([this](const std::wstring& n) { events.push_back("name " + penwise::string_to_utf8(n)); });
        loadable.modified_changed.connect([this](bool m) { events.push_back(m ? "modified" : "clean"); });
        loadable.autosave_started.connect([this] { events.push_back("autosave started"); });
        loadable.autosave_finished.connect([this] { events.push_back("autosave finished"); });
        loadable.loaded.connect([this](penwise::document* d) {
            // When loaded fires, document() must already return the attached document, and the
            // signal must carry that one rather than the placeholder.
            events.push_back(d == loadable.document() && d != &loadable ? "loaded" : "loaded wrong");
        });
    }
};

TEST_F(loadable_fixture, before_attachment_it_is_clean_and_named_by_its_constructor)
{
    EXPECT_EQ(loadable.name(), L"Loading name");
    EXPECT_FALSE(loadable.is_modified());
    EXPECT_FALSE(loadable.modified());
    EXPECT_EQ(loadable.document(), nullptr);
    test_loadable unnamed(L"", queue);
    EXPECT_EQ(unnamed.name(), L"");
}

TEST_F(loadable_fixture, save_before_attachment_reports_later_that_nothing_was_stored)
{
    std::optional<async_result<bool>> result;
    auto handle = loadable.save([&](const async_result<bool>& r) { result = r; });
    EXPECT_FALSE(result);
    queue.manual().run_all();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->error.empty());
    // A value of false with an empty error tells "nothing was stored" apart from a failure, which
    // carries a message.
    EXPECT_EQ(result->value, false);

    auto quiet = loadable.save({});
    queue.manual().run_all(); // an empty callback is simply not called

    result.reset();
    loadable.save([&](const async_result<bool>& r) { result = r; }).reset();
    queue.manual().run_all();
    EXPECT_FALSE(result) << "dropping the handle cancels the report";
}

// No "clean" event is expected, because the placeholder was unmodified already.
TEST_F(loadable_fixture, attaching_a_clean_document_announces_name_then_loaded)
{
    loadable.attach(std::make_unique<plain_document>(L"Real"));
    EXPECT_EQ(events, (std::vector<std::string>{"name Real", "loaded"}));
    EXPECT_EQ(loadable.name(), L"Real");
}

// The attached document has the same name as the placeholder, and the name is still announced: the
// signal doesn't depend on a difference.
TEST_F(loadable_fixture, attaching_a_modified_document_announces_that_first)
{
    auto doc = std::make_unique<plain_document>(L"Loading name");
    doc->modified = true;
    loadable.attach(std::move(doc));
    EXPECT_EQ(events, (std::vector<std::string>{"modified", "name Loading name", "loaded"}));
    EXPECT_TRUE(loadable.is_modified());
}

TEST_F(loadable_fixture, relays_the_attached_documents_signals_and_save)
{
    auto owned = std::make_unique<plain_document>(L"Real");
    // Stays valid after the move, since the placeholder then owns the document.
    plain_document* doc = owned.get();
    loadable.attach(std::move(owned));
    events.clear();
    doc->autosave_started();
    doc->modified_changed(true);
    // Setting the field signals nothing by itself; it is set first so that name() already agrees
    // with the signal fired next.
    doc->doc_name = L"Other";
    doc->name_changed(L"Other");
    doc->autosave_finished();
    EXPECT_EQ(events,
              (std::vector<std::string>{"autosave started", "modified", "name Other", "autosave finished"}));
    EXPECT_EQ(loadable.name(), L"Other");

    bool called = false;
    auto handle = loadable.save([&](const async_result<bool>&) { called = true; });
    EXPECT_EQ(doc->saves, 1);
    // The queue is not run here: once a document is attached, its own report reaches the caller
    // directly.
    doc->last_callback(async_result<bool>::success(true));
    EXPECT_TRUE(called);
}

} // namespace
