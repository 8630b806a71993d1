/*
 * Checks a document store that turns a cloud client's records into storage items, and a document
 * list that shows cached items at once and then reconciles them with the server. Requests answer
 * through the fixture's queue, so a test starts one, keeps its handle, runs the queue and only
 * then looks at the result, the recorded signals and the cache in the settings. Dropping a handle
 * early silences its callback. Most tests use an in-memory client; some put a filesystem store in
 * the cloud's place, and one sends a real request to a closed port.
 */
#include "completion_recorder.hpp"
#include "case_name.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/http/http_client.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "test_support.hpp"
#include "wait.hpp"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

using penwise::cloud_document_list;
using penwise::cloud_document_list_item;
using penwise::cloud_document_storage;
using penwise::document_storage_item;
using penwise::async::async_result;
using namespace penwise::test;

namespace {

using item_list = std::vector<document_storage_item>;
using record = penwise::net::cloud_client::document;

template <class T>
using outcome = penwise::test::completion_recorder<T>;

// ---------------------------------------------------------------------------
// The cloud store over the in-memory backend.

struct cloud_storage_fixture : storage_fixture {
    penwise::net::fake_cloud_client fake{queue};
    std::unique_ptr<cloud_document_storage> store = std::make_unique<cloud_document_storage>(fake);

    // Runs one request to its end. The callback must not fire before the queue runs, and must fire
    // exactly once after it. The handle stays in scope across run(), since dropping it would
    // cancel the callback. A request that never answers comes back as a failure, so callers can
    // read the result without a check of their own.
    template <class T, class Start>
    async_result<T> call(Start&& start)
    {
        outcome<T> out;
        auto handle = start(out.callback());
        EXPECT_EQ(out.calls, 0) << "never inside the call";
        run();
        EXPECT_EQ(out.calls, 1);
        return out.result.value_or(async_result<T>::failure(L"<no result>"));
    }
    // A failed request yields an empty list here too, so a test that must tell the two apart goes
    // through call itself.
    item_list list()
    {
        return call<item_list>([&](auto cb) { return store->get_list(cb); }).value.value_or(item_list{});
    }
    // Asks the backend directly, past the store, to show what items leave out, such as the content
    // type.
    std::vector<record> server_records()
    {
        outcome<std::vector<record>> out;
        auto handle = fake.get_documents(out.callback());
        run();
        return *out.result->value;
    }
};

TEST_F(cloud_storage_fixture, get_list_turns_records_into_items_in_service_order)
{
    EXPECT_EQ(list(), (item_list{{L"1", L"Welcome Document", 0, "fake-chat-1"},
                                 {L"2", L"Sample Notes", 0, "fake-chat-2"},
                                 {L"3", L"Project Ideas", 0, "fake-chat-3"}}));
    // Deletes the three documents the fake starts with, to get an empty service.
    for (const wchar_t* id : {L"1", L"2", L"3"}) {
        call<bool>([&](auto cb) { return store->delete_document(id, cb); });
    }
    // Keeps the whole result: list() would let a failure pass for an empty list.
    const auto empty = call<item_list>([&](auto cb) { return store->get_list(cb); });
    ASSERT_TRUE(empty.value);
    EXPECT_TRUE(empty.value->empty());
}

// One record's varying fields and the item it must become. The chat id is a wide string in the
// record and UTF-8 in the item.
struct record_case {
    const char* name;
    std::int32_t id;
    const wchar_t* doc_name;
    std::optional<std::wstring> chat;
    document_storage_item expected;
};

class record_conversion : public testing::TestWithParam<record_case> {};

TEST_P(record_conversion, keeps_id_name_and_chat_only)
{
    record r;
    r.id = GetParam().id;
    r.name = GetParam().doc_name;
    // None of these three may reach the item. They are set to values that would show: with 12345
    // seconds here, the expected modification time is still 0.
    r.content_type = "text/html";
    r.size_bytes = 99;
    r.updated_at = decltype(r.updated_at)(std::chrono::seconds(12345));
    r.associated_chat_id = GetParam().chat;
    EXPECT_EQ(cloud_document_storage::item_from_document(r), GetParam().expected);
}

// In the last case U+00E9 becomes the bytes C3 A9 and U+4E2D becomes E4 B8 AD, five bytes for two
// characters.
INSTANTIATE_TEST_SUITE_P(
    cloud_storage, record_conversion,
    testing::Values(record_case{"plain", 42, L"Notes", std::nullopt, {L"42", L"Notes", 0, ""}},
                    record_case{"negative_id", -7, L"N", std::nullopt, {L"-7", L"N", 0, ""}},
                    record_case{"non_ascii_chat", 1, L"N", L"\u00e9\u4e2d", {L"1", L"N", 0, "\xc3\xa9\xe4\xb8\xad"}}),
    case_name{});

struct id_case {
    const char* name;
    const wchar_t* id;
    // Without a value, the conversion must throw std::invalid_argument.
    std::optional<int> expected;
};

class id_conversion : public testing::TestWithParam<id_case> {};

TEST_P(id_conversion, reads_signed_decimal_within_32_bits)
{
    const id_case& c = GetParam();
    if (c.expected) {
        EXPECT_EQ(cloud_document_storage::int_id_from_document_id(c.id), *c.expected);
    } else {
        EXPECT_THROW(cloud_document_storage::int_id_from_document_id(c.id), std::invalid_argument);
    }
}

// The limits are those of a signed 32-bit number: 2147483647 is read and 2147483648 refused. The
// twenty nines would overflow 64 bits as well. The minimum is written as -2147483647 - 1 because
// the literal 2147483648 does not fit an int. A leading blank is refused, not skipped.
INSTANTIATE_TEST_SUITE_P(cloud_storage, id_conversion,
                         testing::Values(id_case{"positive", L"42", 42}, id_case{"negative", L"-7", -7},
                                         id_case{"maximum", L"2147483647", 2147483647},
                                         id_case{"minimum", L"-2147483648", -2147483647 - 1},
                                         id_case{"too_large", L"2147483648", std::nullopt},
                                         id_case{"far_too_large", L"99999999999999999999", std::nullopt},
                                         id_case{"empty", L"", std::nullopt}, id_case{"sign_only", L"-", std::nullopt},
                                         id_case{"letters", L"abc", std::nullopt},
                                         id_case{"blank", L" 1", std::nullopt},
                                         id_case{"uuid", L"0e5a4b2c-1111-4222-8333-444455556666", std::nullopt}),
                         case_name{});

// An id that is no number is reported through the callback like any other failure; call checks
// that this does not happen inside the request itself.
TEST_F(cloud_storage_fixture, an_id_the_service_cannot_know_fails_later)
{
    const auto loaded = call<std::vector<std::byte>>([&](auto cb) { return store->load(L"notes", cb); });
    EXPECT_FALSE(loaded.value);
    EXPECT_EQ(loaded.error, L"invalid document id");
    EXPECT_FALSE(call<bool>([&](auto cb) { return store->save(L"x", L"N", {}, cb); }).value);
    EXPECT_FALSE(call<bool>([&](auto cb) { return store->update({L"x", L"N", 0, ""}, cb); }).value);
    EXPECT_FALSE(call<bool>([&](auto cb) { return store->delete_document(L"x", cb); }).value);
    EXPECT_EQ(list().size(), 3u) << "nothing changed on the service";
}

// An empty chat id means "leave the link as it is", not "remove it": document 1 keeps fake-chat-1.
// The time 5 sent with it is not kept and reads back as 0.
TEST_F(cloud_storage_fixture, update_sends_the_chat_id_only_when_there_is_one)
{
    auto updated = call<bool>([&](auto cb) { return store->update({L"1", L"Renamed", 5, ""}, cb); });
    EXPECT_TRUE(updated.value && *updated.value);
    updated = call<bool>([&](auto cb) { return store->update({L"2", L"Other", 0, "\xc3\xa9-chat"}, cb); });
    EXPECT_TRUE(updated.value && *updated.value);
    const auto items = list();
    EXPECT_EQ(items[0], (document_storage_item{L"1", L"Renamed", 0, "fake-chat-1"})) << "chat link left alone, no time";
    EXPECT_EQ(items[1], (document_storage_item{L"2", L"Other", 0, "\xc3\xa9-chat"}));
    EXPECT_EQ(server_records()[1].associated_chat_id, std::optional<std::wstring>(L"\u00e9-chat"));
}

// Relies on the fake giving the first document created the id 10; the later steps address it by
// that id.
TEST_F(cloud_storage_fixture, create_save_and_load_round_trip_plain_text)
{
    const auto created = call<document_storage_item>([&](auto cb) { return store->create(L"New", bytes_of("a"), cb); });
    ASSERT_TRUE(created.value);
    EXPECT_EQ(*created.value, (document_storage_item{L"10", L"New", 0, ""}));
    EXPECT_EQ(server_records().back().content_type, "text/plain");

    // A save carries the name along with the content, so it renames the document too.
    const auto saved = call<bool>([&](auto cb) { return store->save(L"10", L"New name", bytes_of("b\nc"), cb); });
    EXPECT_TRUE(saved.value && *saved.value);
    EXPECT_EQ(server_records().back().name, L"New name");
    const auto loaded = call<std::vector<std::byte>>([&](auto cb) { return store->load(L"10", cb); });
    ASSERT_TRUE(loaded.value);
    EXPECT_EQ(text_of(*loaded.value), "b\nc");
}

TEST_F(cloud_storage_fixture, service_errors_pass_through_unchanged)
{
    const auto loaded = call<std::vector<std::byte>>([&](auto cb) { return store->load(L"77", cb); });
    EXPECT_EQ(loaded.error, L"Document not found");
    const auto saved = call<bool>([&](auto cb) { return store->save(L"77", L"N", {}, cb); });
    EXPECT_FALSE(saved.value);
    EXPECT_EQ(saved.error, L"Document not found");
}

// The store goes while its request is still queued, so completing the request must not depend on
// the store. The client and the handle stay alive.
TEST_F(cloud_storage_fixture, results_reach_callers_after_the_store_is_gone)
{
    outcome<item_list> out;
    auto handle = store->get_list(out.callback());
    store.reset();
    run();
    EXPECT_TRUE(out.ok());
}

// ---------------------------------------------------------------------------
// The cloud document list.

const std::wstring id1 = L"11111111-1111-4111-8111-111111111111";
const std::wstring id2 = L"22222222-2222-4222-8222-222222222222";
const std::wstring id3 = L"33333333-3333-4333-8333-333333333333";
const std::wstring id4 = L"44444444-4444-4444-8444-444444444444";

// Records the list's signals as text, in the order they arrive. The handlers write to events,
// which is declared before list so that it is destroyed after it.
struct list_fixture : storage_fixture {
    std::vector<std::string> events;
    std::unique_ptr<cloud_document_list> list;

    /// A list whose "cloud" store is a filesystem store with this server list.
    void make_list_over(const item_list& server, std::unique_ptr<penwise::document_storage> cloud = nullptr)
    {
        // Written before the list is built, because the filesystem store finds its documents under
        // this settings key. A store passed in by the caller does not use it.
        settings->write("server", server);
        if (!cloud) {
            cloud = std::make_unique<penwise::filesystem_document_storage>(dir() / "server", *settings, queue, "server");
        }
        list = std::make_unique<cloud_document_list>(
            queue, *settings, std::move(cloud),
            std::make_unique<penwise::filesystem_document_storage>(dir() / "local", *settings, queue, "local"));
        // Building the list already starts the fetch, but nothing is delivered until the queue
        // runs, so handlers connected here miss no signal.
        list->item_added.connect([this](cloud_document_list_item* i) { events.push_back("added " + name_of(i)); });
        // Handlers may still look the item up while it is being removed. The suffix makes a
        // comparison with a plain "removed One" fail if the item had left the list before the
        // signal.
        list->item_removed.connect([this](cloud_document_list_item* i) {
            const bool listed = std::any_of(list->items().begin(), list->items().end(),
                                            [i](const auto& e) { return e.get() == i; });
            events.push_back("removed " + name_of(i) + (listed ? "" : " (unlisted)"));
        });
        list->item_changed.connect([this](cloud_document_list_item* i) { events.push_back("changed " + name_of(i)); });
        list->load_failed.connect([this](const std::wstring& e) { events.push_back("failed " + penwise::string_to_utf8(e)); });
    }
    static std::string name_of(const cloud_document_list_item* i) { return penwise::string_to_utf8(i->name); }

    std::vector<std::wstring> names() const
    {
        std::vector<std::wstring> out;
        for (const auto& e : list->items()) {
            out.push_back(e->name);
        }
        return out;
    }
    // The fallback item tells a cache that was never written from one holding an empty list.
    item_list cache() const { return settings->read("document_list", item_list{{L"<none>", L"", 0, ""}}); }
    cloud_document_list_item* item(std::size_t i) const { return list->items().at(i).get(); }
    /// Marks the cache so that any rewrite shows: an unparsable time reads as 0 but is rewritten as "0".
    void mark_cache() { settings->write_string("document_list/0/modification_time", "marker"); }
    // Means something only after mark_cache; a stored value other than the marker counts as a
    // rewrite.
    bool cache_rewritten() const { return setting("document_list/0/modification_time") != "marker"; }
};

// Removals are announced first, then additions, then changes, whatever the server's order. Items
// that stay keep their cached places and new ones go to the end: the server's Three, Four, Two
// becomes Two, Three, Four. Three is unchanged and gets no signal.
TEST_F(list_fixture, reconciles_the_cache_with_the_server_by_id)
{
    settings->write("document_list", item_list{{id1, L"One", 0, ""}, {id2, L"Two", 0, ""}, {id3, L"Three", 0, ""}});
    make_list_over({{id3, L"Three", 0, ""}, {id4, L"Four", 0, ""}, {id2, L"Two renamed", 0, ""}});
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"One", L"Two", L"Three"})) << "the cache shows at once";
    EXPECT_TRUE(events.empty());

    run();
    EXPECT_EQ(events, (std::vector<std::string>{"removed One", "added Four", "changed Two renamed"}));
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Two renamed", L"Three", L"Four"}));
    EXPECT_EQ(cache(), (item_list{{id2, L"Two renamed", 0, ""}, {id3, L"Three", 0, ""}, {id4, L"Four", 0, ""}}));
}

TEST_F(list_fixture, an_empty_cache_takes_the_whole_server_list)
{
    item_list server;
    for (int i = 0; i < 5; ++i) {
        server.push_back({L"id" + std::to_wstring(i), L"N" + std::to_wstring(i), 0, ""});
    }
    make_list_over(server);
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"added N0", "added N1", "added N2", "added N3", "added N4"}));
    EXPECT_EQ(cache(), server);
}

// The names match on both sides, so only the chat id of One and the time of Two, 0 against 3, can
// cause the signals.
TEST_F(list_fixture, a_changed_chat_id_or_time_changes_the_item)
{
    settings->write("document_list", item_list{{id1, L"One", 0, ""}, {id2, L"Two", 0, "c"}});
    make_list_over({{id1, L"One", 0, "chat"}, {id2, L"Two", 3, "c"}});
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"changed One", "changed Two"}));
    EXPECT_EQ(item(0)->chat_id, "chat");
    EXPECT_EQ(item(1)->modification_time, 3);
}

TEST_F(list_fixture, a_failed_fetch_keeps_the_cached_items)
{
    settings->write("document_list", item_list{{id1, L"One", 0, ""}});
    mark_cache();
    // The REST client against a port where nothing listens.
    QTcpServer probe;
    // Listening without a port number lets the system pick a free one. Once the probe is closed, a
    // connection to that port is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const auto port = probe.serverPort();
    probe.close();
    penwise::net::http_client http{std::make_unique<penwise::net::qt_http_client_impl>()};
    penwise::net::http_cloud_client rest{http};
    rest.set_url(L"http://127.0.0.1:" + std::to_wstring(port));
    make_list_over({}, std::make_unique<cloud_document_storage>(rest));
    // The failure comes from a real connection attempt, not from the fake, so the test waits for
    // the signal.
    ASSERT_TRUE(wait_until([&] { return !events.empty(); }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with("failed ")) << events[0];
    // "failed " is seven characters long, so anything longer has a message after it.
    EXPECT_GT(events[0].size(), 7u) << "carries the error text";
    EXPECT_EQ(names(), std::vector<std::wstring>{L"One"});
    EXPECT_FALSE(cache_rewritten());
    // The list's store works on rest and http, which end with this test, while the list belongs to
    // the fixture and would outlive them.
    list.reset();
    process_pending_events();
}

// No cache existed beforehand, so a missing size entry shows that the abandoned fetch wrote none.
TEST_F(list_fixture, destroying_the_list_during_the_fetch_ends_it_silently)
{
    make_list_over({{id1, L"One", 0, ""}});
    list.reset();
    run();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(has_setting("document_list/size"));
}

// Starts each test after the first fetch: the fake's three documents are items 0 to 2, and their
// "added" signals are cleared away.
struct list_over_fake : list_fixture {
    penwise::net::fake_cloud_client fake{queue};
    void SetUp() override
    {
        make_list_over({}, std::make_unique<cloud_document_storage>(fake));
        run();
        events.clear();
    }
};

TEST_F(list_over_fake, create_appends_announces_and_caches_before_the_callback)
{
    outcome<cloud_document_list_item*> out;
    // Logs into events rather than only recording the result, so that the order of signal and
    // callback can be compared.
    auto handle = list->create(L"Fresh", bytes_of("x"), [&](const auto& r) {
        events.push_back("callback");
        out.result = r;
    });
    run();
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out.result->value, item(3));
    EXPECT_EQ(events, (std::vector<std::string>{"added Fresh", "callback"}));
    EXPECT_EQ(cache().back(), (document_storage_item{L"10", L"Fresh", 0, ""}));
}

// New content changes none of the fields the cache holds, so the item is announced as changed but
// the cache is left unwritten.
TEST_F(list_over_fake, save_announces_the_change_without_touching_the_cache)
{
    mark_cache();
    outcome<bool> out;
    auto handle = list->save(item(1), bytes_of("new"), out.callback());
    run();
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(events, std::vector<std::string>{"changed Sample Notes"});
    EXPECT_FALSE(cache_rewritten());
}

TEST_F(list_over_fake, delete_announces_the_item_while_it_is_listed_and_then_drops_it)
{
    cloud_document_list_item* doomed = item(0);
    // Starts as true so that the test also fails if the callback never runs.
    bool listed_in_callback = true;
    auto handle = list->delete_document(doomed, [&](const async_result<bool>& r) {
        EXPECT_TRUE(r.value);
        // Compares addresses only, as the item may already be destroyed here.
        listed_in_callback = std::any_of(list->items().begin(), list->items().end(),
                                         [doomed](const auto& e) { return e.get() == doomed; });
    });
    run();
    EXPECT_EQ(events, std::vector<std::string>{"removed Welcome Document"});
    EXPECT_FALSE(listed_in_callback);
    EXPECT_EQ(cache().size(), 2u);
}

TEST_F(list_over_fake, update_sets_all_fields_and_caches_them)
{
    outcome<bool> out;
    auto handle = list->update(item(0), item(0)->name, "new-chat", out.callback());
    run();
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(events, std::vector<std::string>{"changed Welcome Document"});
    EXPECT_EQ(cache().front(), (document_storage_item{L"1", L"Welcome Document", 0, "new-chat"}));
}

TEST_F(list_over_fake, load_delivers_the_content_and_changes_nothing)
{
    outcome<std::vector<std::byte>> out;
    auto handle = list->load(item(1), out.callback());
    run();
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(text_of(*out.result->value), "Sample notes content.\n\nLine 2.\nLine 3.\n");
    EXPECT_TRUE(events.empty());
}

TEST_F(list_over_fake, failures_reach_only_the_callback)
{
    mark_cache();
    outcome<bool> deleted_on_server;
    // Deletes document 2 behind the list's back: the list still shows it, but requests for it now
    // fail.
    auto handle = fake.delete_document(2, deleted_on_server.callback());
    run();
    outcome<bool> saved;
    outcome<bool> updated;
    auto h1 = list->save(item(1), bytes_of("x"), saved.callback());
    auto h2 = list->update(item(1), L"New", "", updated.callback());
    run();
    EXPECT_EQ(saved.result->error, L"Document not found");
    EXPECT_EQ(updated.result->error, L"Document not found");
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(cache_rewritten());
    // The new name is taken over only once the service has accepted it.
    EXPECT_EQ(item(1)->name, L"Sample Notes");
}

// The returned handle is reset at once, before the queue runs, which cancels the completion.
TEST_F(list_over_fake, dropping_a_handle_keeps_list_and_callback_out_of_it)
{
    bool called = false;
    list->update(item(0), L"Quiet", "", [&](const auto&) { called = true; }).reset();
    run();
    EXPECT_FALSE(called);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(item(0)->name, L"Welcome Document");
}

// Both requests are still pending when the fetch removes their item, so their completions must
// cope with an item that no longer exists. The filesystem store saves content even for an id
// missing from its list, but refuses to update one, hence the two different results.
TEST_F(list_fixture, a_completion_for_an_item_gone_meanwhile_only_calls_back)
{
    settings->write("document_list", item_list{{id1, L"One", 0, ""}, {id2, L"Two", 0, ""}});
    make_list_over({{id2, L"Two", 0, ""}});
    mark_cache();
    outcome<bool> saved;
    outcome<bool> updated;
    auto h1 = list->save(item(0), bytes_of("x"), saved.callback());
    auto h2 = list->update(item(0), L"Renamed", "", updated.callback());
    run(); // the fetch is delivered first and drops the item
    EXPECT_EQ(events, std::vector<std::string>{"removed One"});
    EXPECT_TRUE(saved.ok());
    EXPECT_EQ(updated.result->error, L"document is not found");
    EXPECT_EQ(cache(), (item_list{{id2, L"Two", 0, ""}}));
}

TEST_F(list_over_fake, a_request_outliving_the_list_calls_nothing)
{
    bool called = false;
    // Unlike a reset handle, a released operation runs on without an owner, so here only the
    // destruction of the list can keep the callback from being called.
    list->save(item(0), bytes_of("x"), [&](const auto&) { called = true; }).detach()->release_operation();
    list.reset();
    run();
    EXPECT_FALSE(called);
}

} // namespace
