// The text action list: the settings array read all or nothing, records read
// from the service's data objects, server-first changes against the in-memory
// fake backend, and the service's errors from the stand-in over HTTP.
#include "case_name.hpp"
#include "cloud_stand_in.hpp"
#include "manual_event_queue.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "penwise/ui/qt_settings_storage.hpp"
#include "temp_settings.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using penwise::app_icon;
using penwise::text_action;
using penwise::text_action_info;
using penwise::text_action_list;
using penwise::async::async_result;
using penwise::async::operation_handle;
using penwise::net::cloud_client;
using json = nlohmann::json;
using strings = std::vector<std::string>;

// The list holds wide text while settings and JSON hold UTF-8, so expectations are compared in
// UTF-8 and converted here.
std::string utf8(const std::wstring& text) { return penwise::string_to_utf8(text); }
std::wstring wide(const std::string& text) { return penwise::string_from_utf8(text); }

/// "id|name|prompt|base64/format or -|shortcut|toolbar 1 or 0"
std::string describe(const text_action& a)
{
    // An icon prints as base64/format even when both strings are empty, giving "/", so a dash can
    // stand for no icon at all. An entry with id 0, name N and prompt P and nothing else reads
    // "0|N|P|-||0".
    return std::to_string(a.id()) + "|" + utf8(a.name()) + "|" + utf8(a.prompt()) + "|" +
           (a.icon() ? a.icon()->base64() + "/" + a.icon()->format() : std::string("-")) + "|" +
           utf8(a.shortcut()) + "|" + (a.display_in_toolbar() ? "1" : "0");
}

// Keeps list order, so one comparison of the result checks count, order and content together.
strings describe(const text_action_list& list)
{
    strings out;
    for (const auto& a : list.actions()) {
        out.push_back(describe(*a));
    }
    return out;
}

// The prompt is derived from the name, so "Two" carries "Two prompt". The toolbar flag defaults to
// true even without an icon; such an info asks for the toolbar, yet the entry made from it reports
// 0.
text_action_info info(const std::wstring& name, std::optional<app_icon> icon = std::nullopt,
                      const std::wstring& shortcut = L"", bool toolbar = true)
{
    return text_action_info{name, name + L" prompt", std::move(icon), shortcut, toolbar};
}

const app_icon pen{"UEVO", "svg"};

// The cloud takes a reference to the queue, so the queue must be declared first and outlive it.
// The events log is shared by the changed signal and the tests' own callbacks, which lets a test
// check the order between them.
struct list_fixture : testing::Test {
    penwise::test::temporary_settings_location location;
    penwise::ui::qt_settings_storage settings;
    penwise::test::manual_event_queue queue;
    penwise::net::fake_cloud_client cloud{queue};
    strings events;

    // The constructor reads the settings, so a test has to write them before calling this. The
    // handler writes to the fixture's log, and a second call gives an independent list over the
    // same settings and cloud.
    std::unique_ptr<text_action_list> make_list()
    {
        auto list = std::make_unique<text_action_list>(cloud, settings);
        list->changed.connect([this] { events.push_back("changed"); });
        return list;
    }
    // Answers from the fake wait in the queue until this runs, so a test can look at the state
    // between a request and its answer.
    void run() { queue.manual().run_all(); }

    /// Writes one settings element; absent values are skipped.
    void store(int index, const std::vector<std::pair<std::string, std::string>>& values)
    {
        // Writes keys such as text_actions/0/name but not text_actions/size. The test sets the
        // count itself, which allows a count that disagrees with the elements.
        for (const auto& [key, value] : values) {
            settings.write_string("text_actions/" + std::to_string(index) + "/" + key, value);
        }
    }
    [[nodiscard]] std::string setting(const std::string& key) const
    {
        // The fallback text tells a key that was not written from one stored as an empty string.
        return settings.read<std::string>(key, "<absent>");
    }
    /// Replaces the fake service's actions with records carrying these data objects.
    void serve(const std::vector<json>& data)
    {
        // Record 0 is named A0 with prompt P0, record 1 A1 with P1, and so on. The queue is run
        // before returning, so the replacement is complete when the test creates its list.
        std::vector<cloud_client::user_action> records;
        for (std::size_t i = 0; i < data.size(); ++i) {
            records.push_back({0, L"A" + std::to_wstring(i), L"P" + std::to_wstring(i), data[i]});
        }
        operation_handle handle = cloud.update_actions_batch(records, [](const auto&) {});
        run();
    }
    /// The fake service's records, read directly.
    std::vector<cloud_client::user_action> served()
    {
        std::vector<cloud_client::user_action> out;
        // The callback writes into a local, so the queue has to run before the return. A failed
        // answer leaves the vector empty through value_or.
        operation_handle handle = cloud.list_actions([&](const auto& r) { out = r.value.value_or(out); });
        run();
        return out;
    }
};

// ---- settings array ----

struct settings_row {
    const char* name;
    std::string size; // empty: no count stored
    // Position in the outer vector is the element index; a key left out of the pairs is left out
    // of the settings too.
    std::vector<std::vector<std::pair<std::string, std::string>>> elements;
    strings expected;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const settings_row& row, std::ostream* out) { *out << row.name; }

struct settings_reading : list_fixture, testing::WithParamInterface<settings_row> {};

TEST_P(settings_reading, AllOrNothing)
{
    const settings_row& row = GetParam();
    // An empty size leaves the key unwritten, which is a different case from a stored count that
    // cannot be read.
    if (!row.size.empty()) {
        settings.write_string("text_actions/size", row.size);
    }
    for (std::size_t i = 0; i < row.elements.size(); ++i) {
        store(static_cast<int>(i), row.elements[i]);
    }
    auto list = make_list();
    EXPECT_EQ(describe(*list), row.expected);
    EXPECT_TRUE(events.empty());
    // The raw text is compared, so a malformed count such as "two" must still be there after the
    // read and not be normalised to 0.
    EXPECT_EQ(setting("text_actions/size"), row.size.empty() ? "<absent>" : row.size) << "reading writes nothing";
}

using kv = std::vector<std::pair<std::string, std::string>>;
// The smallest element that is accepted. With no id it reads as id 0, and with no icon its toolbar
// flag is 0.
const kv plain{{"name", "N"}, {"prompt", "P"}};

// Name and prompt are required, and one element lacking either empties the whole list: with count
// 3 and no prompt in element 1, the complete elements 0 and 2 are lost too. Other keys fall back
// one by one: id "seven" becomes 0, a missing format becomes empty, and flag "yes" counts as shown
// because an icon exists. An empty icon_base64 means no icon, which forces the flag to 0 even
// where "1" is stored.
const settings_row settings_rows[] = {
    {"missing_count", "", {plain}, {}},
    {"malformed_count", "two", {plain, plain}, {}},
    {"negative_count", "-1", {plain}, {}},
    {"zero_count", "0", {plain}, {}},
    {"element_without_prompt_drops_all", "3",
     {plain, {{"name", "B"}}, plain}, {}},
    {"element_without_name_drops_all", "1", {{{"prompt", "P"}}}, {}},
    {"every_key",
     "1",
     {{{"id", "7"}, {"name", "N"}, {"prompt", "P"}, {"icon_base64", "UEVO"}, {"icon_format", "svg"},
       {"shortcut", "Ctrl+G"}, {"display_in_toolbar", "0"}}},
     {"7|N|P|UEVO/svg|Ctrl+G|0"}},
    {"toolbar_flag_needs_an_icon", "1",
     {{{"name", "N"}, {"prompt", "P"}, {"icon_base64", ""}, {"icon_format", "svg"}, {"display_in_toolbar", "1"}}},
     {"0|N|P|-||0"}},
    {"icon_without_flag_is_shown", "1", {{{"name", "N"}, {"prompt", "P"}, {"icon_base64", "UEVO"}, {"icon_format", "svg"}}},
     {"0|N|P|UEVO/svg||1"}},
    {"unreadable_id_and_flag_fall_back", "1",
     {{{"id", "seven"}, {"name", "N"}, {"prompt", "P"}, {"icon_base64", "UEVO"}, {"display_in_toolbar", "yes"}}},
     {"0|N|P|UEVO/||1"}},
    {"count_bounds_the_read", "1", {plain, {{"id", "9"}, {"name", "X"}, {"prompt", "Y"}}}, {"0|N|P|-||0"}},
};

INSTANTIATE_TEST_SUITE_P(text_actions, settings_reading, testing::ValuesIn(settings_rows),
                         penwise::test::case_name{});

TEST_F(list_fixture, WrittenArrayReadsBackTheSameList)
{
    auto list = make_list();
    // The second info asks for the toolbar without an icon, and the third has an icon but declines
    // the toolbar, so both ways of reaching flag 0 go through the round trip.
    operation_handle save = list->save_actions(
        {info(L"Ä One", pen, L"Ctrl+1", true), info(L"Two", std::nullopt, L"", true), info(L"Three", pen, L"", false)},
        {});
    run();
    const strings saved = describe(*list);
    ASSERT_EQ(saved.size(), 3U);
    EXPECT_EQ(setting("text_actions/size"), "3");
    // The flag is written as the entry holds it, not as the info asked for it.
    EXPECT_EQ(setting("text_actions/1/display_in_toolbar"), "0");
    EXPECT_EQ(setting("text_actions/1/icon_base64"), "");
    EXPECT_EQ(setting("text_actions/0/id"), std::to_string(list->actions()[0]->id()));

    // A second list built from the same settings has to match the first, ids included.
    auto reread = make_list();
    EXPECT_EQ(describe(*reread), saved);
    // The id is assigned by the service, so the text before the first bar is cut off before
    // comparing.
    EXPECT_EQ(saved[1].substr(saved[1].find('|')), "|Two|Two prompt|-||0");
}

// Saving three entries over five rewrites elements 0 to 2 and the count, while elements 3 and 4
// keep "d" and "e". The count alone marks where the array ends, so a reader must not probe for
// further elements.
TEST_F(list_fixture, ShrinkingLeavesTheOldElementsBehindTheCount)
{
    auto list = make_list();
    operation_handle five =
        list->save_actions({info(L"a"), info(L"b"), info(L"c"), info(L"d"), info(L"e")}, {});
    run();
    operation_handle three = list->save_actions({info(L"x"), info(L"y"), info(L"z")}, {});
    run();
    EXPECT_EQ(setting("text_actions/size"), "3");
    EXPECT_EQ(setting("text_actions/2/name"), "z");
    EXPECT_EQ(setting("text_actions/3/name"), "d");
    EXPECT_EQ(setting("text_actions/4/name"), "e");
    // A fresh list stops at the count and does not pick up the leftovers.
    EXPECT_EQ(make_list()->actions().size(), 3U);
}

// ---- service records ----

struct record_row {
    const char* name;
    json data;
    std::string expected; // icon|shortcut|flag
};

void PrintTo(const record_row& row, std::ostream* out) { *out << row.name; }

// The record path has its own fallback rules, checked here through a sync from the fake and not by
// calling a parser directly.
struct record_reading : list_fixture, testing::WithParamInterface<record_row> {};

TEST_P(record_reading, FallsBackOnWrongTypes)
{
    // The records must be in the fake before the sync is requested, and the second run delivers
    // the sync's answer.
    serve({GetParam().data});
    auto list = make_list();
    list->sync_from_server({});
    run();
    ASSERT_EQ(list->actions().size(), 1U);
    const std::string d = describe(*list->actions()[0]);
    // Cuts the varying id and the fixed name and prompt. From "4|A0|P0|-||0" the search finds
    // "|P0|", and skipping its four characters leaves "-||0".
    EXPECT_EQ(d.substr(d.find("|P0|") + 4), GetParam().expected);
}

const json icon_object = {{"base64", "UEVO"}, {"format", "svg"}};

// Icon rules differ from the settings array. Here both base64 and format must be strings, so a
// missing format means no icon, yet two empty strings still make one, printed "/". In settings an
// empty base64 means no icon and a missing format is tolerated. A flag that is not a boolean, such
// as "no", falls back to shown if there is an icon, and without an icon the result is 0 even for
// true.
const record_row record_rows[] = {
    {"null_data", nullptr, "-||0"},
    {"array_data", json::array({1, 2}), "-||0"},
    {"icon_and_flag_false", {{"icon", icon_object}, {"display_in_toolbar", false}}, "UEVO/svg||0"},
    {"icon_without_flag_is_shown", {{"icon", icon_object}}, "UEVO/svg||1"},
    {"icon_with_string_flag_is_shown", {{"icon", icon_object}, {"display_in_toolbar", "no"}}, "UEVO/svg||1"},
    {"flag_true_without_icon_is_hidden", {{"display_in_toolbar", true}}, "-||0"},
    {"numeric_base64_is_no_icon", {{"icon", {{"base64", 5}, {"format", "svg"}}}}, "-||0"},
    {"icon_without_format_is_no_icon", {{"icon", {{"base64", "UEVO"}}}}, "-||0"},
    {"icon_as_string_is_no_icon", {{"icon", "UEVO"}}, "-||0"},
    {"empty_icon_strings_still_make_an_icon", {{"icon", {{"base64", ""}, {"format", ""}}}}, "/||1"},
    {"utf8_shortcut", {{"icon", icon_object}, {"shortcut", "Ctrl+\xc3\x84"}}, "UEVO/svg|Ctrl+\xc3\x84|1"},
    {"numeric_shortcut_is_empty", {{"shortcut", 7}}, "-||0"},
};

INSTANTIATE_TEST_SUITE_P(text_actions, record_reading, testing::ValuesIn(record_rows), penwise::test::case_name{});

// ---- sync ----

TEST_F(list_fixture, SyncReplacesTheCachedListWritesItAndThenCallsBack)
{
    settings.write_string("text_actions/size", "1");
    // Id 99 marks the cached entry, so the lookup at the end can prove that it was replaced and
    // not merged.
    store(0, {{"id", "99"}, {"name", "Cached"}, {"prompt", "P"}});
    auto list = make_list();
    ASSERT_EQ(describe(*list), (strings{"99|Cached|P|-||0"}));

    list->sync_from_server([this] { events.push_back("done"); });
    EXPECT_TRUE(events.empty()) << "never inside the call";
    run();
    // The signal comes before the completion callback, so a callback that reads the list sees the
    // new entries.
    EXPECT_EQ(events, (strings{"changed", "done"}));
    // No records were served in this test, so these three are the ones the fake starts with.
    ASSERT_EQ(list->actions().size(), 3U);
    EXPECT_EQ(list->actions()[0]->name(), L"Check Grammar");
    EXPECT_TRUE(list->actions()[0]->display_in_toolbar());
    EXPECT_EQ(setting("text_actions/size"), "3");
    EXPECT_EQ(setting("text_actions/2/name"), "Enrich Text");
    // The lookup returns a pointer to the list's own entry, and null for an id that the sync
    // removed.
    EXPECT_EQ(list->find_action(list->actions()[1]->id()), list->actions()[1].get());
    EXPECT_EQ(list->find_action(99), nullptr);
}

TEST_F(list_fixture, EmptyServerListEmptiesTheListOnce)
{
    // Clears the records the fake starts with. An empty answer is a valid one and must not be
    // taken for a failure that keeps the cache.
    serve({});
    settings.write_string("text_actions/size", "1");
    store(0, plain);
    auto list = make_list();
    list->sync_from_server([this] { events.push_back("done"); });
    run();
    EXPECT_TRUE(list->actions().empty());
    // The count is written as 0; left at 1, the next start would bring the cached entry back.
    EXPECT_EQ(setting("text_actions/size"), "0");
    EXPECT_EQ(events, (strings{"changed", "done"}));
}

TEST_F(list_fixture, SecondSyncCancelsTheFirst)
{
    auto list = make_list();
    list->sync_from_server([this] { events.push_back("first"); });
    // Both syncs are requested before the queue runs. The first callback is dropped for good, not
    // called late, and the single signal shows that one answer was applied.
    list->sync_from_server([this] { events.push_back("second"); });
    run();
    EXPECT_EQ(events, (strings{"changed", "second"}));
}

TEST_F(list_fixture, DestroyedListNeverCallsBack)
{
    auto list = make_list();
    list->sync_from_server([this] { events.push_back("done"); });
    // The answer is still queued when the list goes away, so running the queue afterwards must
    // reach neither the list nor the callback.
    list.reset();
    run();
    EXPECT_TRUE(events.empty());
}

// ---- changes against the fake ----

TEST_F(list_fixture, AddSendsTheDataObjectAndAppendsWithTheServiceId)
{
    auto list = make_list();
    // Fills the list with the fake's three entries first, so that the added one has to land at
    // index 3. The log is then cleared of the sync's own signal.
    list->sync_from_server({});
    run();
    events.clear();

    // The outer optional tells whether the callback ran at all; the value inside the result tells
    // success from failure.
    std::optional<async_result<text_action*>> answer;
    operation_handle handle =
        list->add_action(info(L"Shorten", pen, L"Ctrl+Ä", true), [&](const auto& r) { answer = r; });
    run();
    ASSERT_TRUE(answer && answer->value);
    ASSERT_EQ(list->actions().size(), 4U);
    // The caller gets a pointer to the entry the list owns, not a separate object.
    EXPECT_EQ(*answer->value, list->actions().back().get());
    EXPECT_NE((*answer->value)->id(), 0);
    EXPECT_EQ(describe(**answer->value).substr(describe(**answer->value).find('|')),
              "|Shorten|Shorten prompt|UEVO/svg|Ctrl+Ä|1");
    EXPECT_EQ(events, (strings{"changed"}));
    EXPECT_EQ(setting("text_actions/size"), "4");
    EXPECT_EQ(setting("text_actions/3/shortcut"), "Ctrl+Ä");

    const auto records = served();
    ASSERT_EQ(records.size(), 4U);
    // JSON objects compare without regard to member order, but an extra or missing member makes
    // them unequal, so this pins the exact set that is sent.
    EXPECT_EQ(records.back().data, (json{{"icon", {{"base64", "UEVO"}, {"format", "svg"}}},
                                         {"display_in_toolbar", true},
                                         {"shortcut", "Ctrl+Ä"}}));
}

TEST_F(list_fixture, DataObjectWithoutIconStillCarriesFlagAndShortcut)
{
    auto list = make_list();
    operation_handle handle = list->add_action(info(L"Plain", std::nullopt, L"", true), {});
    run();
    // The service receives the flag as requested, true, while the local entry reports false
    // because it has no icon. The icon member is left out entirely and the empty shortcut is still
    // sent.
    EXPECT_EQ(served().back().data, (json{{"display_in_toolbar", true}, {"shortcut", ""}}));
    EXPECT_FALSE(list->actions().back()->display_in_toolbar());
}

TEST_F(list_fixture, UpdateReplacesInPlaceAndSendsNoForeignMembers)
{
    // The extra member stands for data written by some other client. The update builds its data
    // object from the info alone, so neither this member nor the old icon is in the record
    // afterwards.
    serve({{{"icon", icon_object}, {"added_by_another_client", 1}}});
    auto list = make_list();
    list->sync_from_server({});
    run();
    // Taken before the update to check that the same object is changed in place, which keeps
    // pointers held by callers valid.
    text_action* held = list->actions()[0].get();
    events.clear();

    std::optional<async_result<text_action*>> answer;
    operation_handle handle = list->update_action(held, info(L"Renamed", std::nullopt, L"Ctrl+R", true),
                                                  [&](const auto& r) { answer = r; });
    run();
    ASSERT_TRUE(answer && answer->value);
    EXPECT_EQ(*answer->value, held);
    EXPECT_EQ(held->name(), L"Renamed");
    EXPECT_FALSE(held->icon());
    EXPECT_FALSE(held->display_in_toolbar());
    EXPECT_EQ(held->shortcut(), L"Ctrl+R");
    EXPECT_EQ(events, (strings{"changed"}));
    EXPECT_EQ(setting("text_actions/0/name"), "Renamed");
    EXPECT_EQ(served()[0].data, (json{{"display_in_toolbar", true}, {"shortcut", "Ctrl+R"}}));
}

TEST_F(list_fixture, FailedUpdatePassesTheErrorOnAndChangesNothing)
{
    settings.write_string("text_actions/size", "1");
    // Id 999 exists in the settings but not in the fake, so the update is refused. The change goes
    // to the service first, so a refusal leaves nothing to roll back locally.
    store(0, {{"id", "999"}, {"name", "Local"}, {"prompt", "P"}});
    auto list = make_list();
    std::optional<async_result<text_action*>> answer;
    operation_handle handle =
        list->update_action(list->actions()[0].get(), info(L"X"), [&](const auto& r) { answer = r; });
    run();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->value);
    EXPECT_EQ(answer->error, L"Action not found");
    EXPECT_EQ(describe(*list), (strings{"999|Local|P|-||0"}));
    EXPECT_TRUE(events.empty());
}

TEST_F(list_fixture, DeleteRemovesEveryEntryWithThatId)
{
    settings.write_string("text_actions/size", "3");
    store(0, {{"id", "1"}, {"name", "A"}, {"prompt", "P"}});
    store(1, {{"id", "2"}, {"name", "B"}, {"prompt", "P"}});
    store(2, {{"id", "1"}, {"name", "C"}, {"prompt", "P"}});
    auto list = make_list();
    std::optional<async_result<bool>> answer;
    // The entry passed in is the third, but removal goes by its id: entries 0 and 2 both carry id
    // 1 and both go, leaving "2|B|P|-||0".
    operation_handle handle = list->delete_action(list->actions()[2].get(), [&](const auto& r) { answer = r; });
    run();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->succeeded());
    EXPECT_EQ(describe(*list), (strings{"2|B|P|-||0"}));
    EXPECT_EQ(events, (strings{"changed"}));
    EXPECT_EQ(setting("text_actions/size"), "1");
}

TEST_F(list_fixture, SaveActionsTakesTheServiceIdsAndHandsOutTheNewEntries)
{
    auto list = make_list();
    std::optional<async_result<std::vector<text_action*>>> answer;
    operation_handle handle =
        list->save_actions({info(L"First", pen), info(L"Second")}, [&](const auto& r) { answer = r; });
    run();
    ASSERT_TRUE(answer && answer->value);
    ASSERT_EQ(answer->value->size(), 2U);
    EXPECT_EQ((*answer->value)[0], list->actions()[0].get());
    EXPECT_EQ((*answer->value)[1], list->actions()[1].get());
    const auto records = served();
    ASSERT_EQ(records.size(), 2U);
    // The infos carry no id; entries take theirs from the service's answer, so they must match the
    // records read back.
    EXPECT_EQ(list->actions()[0]->id(), records[0].id);
    EXPECT_EQ(list->actions()[1]->name(), L"Second");
    EXPECT_EQ(events, (strings{"changed"}));

    // Emptied so that the first answer cannot satisfy the checks on the second save.
    answer.reset();
    // Saving no infos is a real request that clears both the account and the list. It succeeds
    // with an empty vector, not with an error.
    handle = list->save_actions({}, [&](const auto& r) { answer = r; });
    run();
    ASSERT_TRUE(answer && answer->value);
    EXPECT_TRUE(answer->value->empty());
    EXPECT_TRUE(list->actions().empty());
    EXPECT_TRUE(served().empty());
}

TEST_F(list_fixture, DroppedHandleSilencesTheCallerButTheAnswerIsApplied)
{
    auto list = make_list();
    bool called = false;
    // The returned handle is discarded, so it dies at the end of this statement, before the queue
    // delivers the answer. That cancels the caller's callback but not the request: the entry is
    // still added, signalled and written, otherwise the list would drift from the account.
    list->add_action(info(L"Kept"), [&](const auto&) { called = true; });
    run();
    EXPECT_FALSE(called);
    ASSERT_EQ(list->actions().size(), 1U);
    EXPECT_EQ(list->actions()[0]->name(), L"Kept");
    EXPECT_EQ(events, (strings{"changed"}));
    EXPECT_EQ(setting("text_actions/size"), "1");
    EXPECT_EQ(served().back().name, L"Kept") << "the account and the list agree";

    // The same rule holds for deletion: the callback stays silent while the entry and the stored
    // count go.
    list->delete_action(list->actions()[0].get(), [&](const auto&) { called = true; });
    run();
    EXPECT_FALSE(called);
    EXPECT_TRUE(list->actions().empty());
    EXPECT_EQ(setting("text_actions/size"), "0");
}

TEST_F(list_fixture, DestroyedListCancelsItsRequests)
{
    auto list = make_list();
    bool called = false;
    operation_handle handle = list->add_action(info(L"Late"), [&](const auto&) { called = true; });
    // Unlike a dropped handle, a destroyed list silences the callback even though the caller still
    // holds its handle.
    list.reset();
    run();
    EXPECT_FALSE(called);
    // The handle outlives the list that issued it, and releasing it afterwards must still work.
    handle.reset();
}

// ---- comparison ----

struct compare_row {
    const char* name;
    std::vector<text_action_info> infos;
    // The expected result: true if the infos differ from the stored pair in content, order or
    // count.
    bool changed;
};

void PrintTo(const compare_row& row, std::ostream* out) { *out << row.name; }

struct comparing : list_fixture, testing::WithParamInterface<compare_row> {};

TEST_P(comparing, ComparesContentInOrder)
{
    settings.write_string("text_actions/size", "2");
    // No flag is stored for either entry. The first has an icon and so counts as shown; the second
    // has none and so counts as hidden. The unchanged row therefore passes true for a and false
    // for b.
    store(0, {{"id", "1"}, {"name", "a"}, {"prompt", "a prompt"}, {"icon_base64", "UEVO"}, {"icon_format", "svg"},
              {"shortcut", "Ctrl+A"}});
    store(1, {{"id", "2"}, {"name", "b"}, {"prompt", "b prompt"}});
    auto list = make_list();
    EXPECT_EQ(list->are_actions_changed(GetParam().infos), GetParam().changed);
}

// Apart from the swapped and shorter lists, a row differs from the stored pair in one field, so a
// comparison that skips that field fails under its name. The icon format is compared with case, so
// "SVG" differs from "svg". Ids play no part, since an info has none.
const compare_row compare_rows[] = {
    {"same_content", {info(L"a", pen, L"Ctrl+A", true), info(L"b", std::nullopt, L"", false)}, false},
    {"swapped", {info(L"b", std::nullopt, L"", false), info(L"a", pen, L"Ctrl+A", true)}, true},
    {"fewer", {info(L"a", pen, L"Ctrl+A", true)}, true},
    {"icon_format_case", {info(L"a", app_icon("UEVO", "SVG"), L"Ctrl+A", true), info(L"b", std::nullopt, L"", false)},
     true},
    {"icon_added", {info(L"a", pen, L"Ctrl+A", true), info(L"b", pen, L"", false)}, true},
    {"toolbar_flag", {info(L"a", pen, L"Ctrl+A", false), info(L"b", std::nullopt, L"", false)}, true},
    {"shortcut", {info(L"a", pen, L"Ctrl+B", true), info(L"b", std::nullopt, L"", false)}, true},
    {"prompt", {text_action_info{L"a", L"other", pen, L"Ctrl+A", true}, info(L"b", std::nullopt, L"", false)}, true},
};

INSTANTIATE_TEST_SUITE_P(text_actions, comparing, testing::ValuesIn(compare_rows), penwise::test::case_name{});

TEST_F(list_fixture, EmptyListEqualsNoInfos)
{
    // With no count stored the list starts empty, and two empty sequences count as equal.
    EXPECT_FALSE(make_list()->are_actions_changed({}));
}

// ---- service errors over HTTP ----

struct rest_list_test : list_fixture {
    penwise::test::cloud_stand_in service;
    penwise::net::http_client http{std::make_unique<penwise::net::qt_http_client_impl>()};
    penwise::net::http_cloud_client rest{http};
    std::unique_ptr<text_action_list> list;

    rest_list_test()
    {
        rest.set_url(wide(service.base_url()));
        const std::string key = service.add_user("ann@example.com", "pw-1", "Ann");
        rest.set_user(L"ann@example.com");
        rest.set_api_key(wide(key));
        // The cached entry has to be stored before the list is built. Its id 1 is also the one in
        // the injected request paths below.
        settings.write_string("text_actions/size", "1");
        store(0, {{"id", "1"}, {"name", "Cached"}, {"prompt", "P"}});
        list = std::make_unique<text_action_list>(rest, settings);
        list->changed.connect([this] { events.push_back("changed"); });
    }
    ~rest_list_test() override
    {
        // The list goes first, so that events still pending are processed while the HTTP client
        // and the service exist but no list is left to receive them.
        list.reset();
        penwise::test::process_pending_events();
    }
};

TEST_F(rest_list_test, FailedSyncKeepsTheCachedListAndStillCallsBack)
{
    service.inject("GET", "/api/actions", penwise::test::cloud_reply{500, R"({"message":"down"})"});
    bool done = false;
    // The callback takes no result, so a caller learns that the sync has ended but not whether it
    // worked; the unchanged list and count are the evidence here.
    list->sync_from_server([&] { done = true; });
    // Answers arrive through the event loop, so this waits for them where the fake's tests would
    // run the manual queue.
    ASSERT_TRUE(penwise::test::wait_until([&] { return done; }));
    EXPECT_EQ(describe(*list), (strings{"1|Cached|P|-||0"}));
    EXPECT_EQ(setting("text_actions/size"), "1");
    EXPECT_TRUE(events.empty());
}

TEST_F(rest_list_test, UpdateAnsweredForAnotherIdReplacesNothingButSucceeds)
{
    // The request is for id 1 but the answer describes id 77, which the list does not hold.
    service.inject("PUT", "/api/actions/1",
                   penwise::test::cloud_reply{200, R"({"id":77,"orderIndex":0,"name":"Other","prompt":"Q","data":null})"});
    std::optional<async_result<text_action*>> answer;
    operation_handle handle =
        list->update_action(list->actions()[0].get(), info(L"New"), [&](const auto& r) { answer = r; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->value);
    // Success with a null pointer: the result has a value, but no entry matched the answered id.
    // Callers need to check the pointer as well as the value before using it. The changed signal
    // still fires although the content is the same.
    EXPECT_EQ(*answer->value, nullptr);
    EXPECT_EQ(describe(*list), (strings{"1|Cached|P|-||0"}));
    EXPECT_EQ(events, (strings{"changed"}));
}

TEST_F(rest_list_test, FailedChangesPassTheServiceTextOn)
{
    service.inject("POST", "/api/actions", penwise::test::cloud_reply{500, R"({"message":"no add"})"});
    service.inject("DELETE", "/api/actions/1", penwise::test::cloud_reply{500, R"({"message":"no delete"})"});
    service.inject("PUT", "/api/actions/batch", penwise::test::cloud_reply{500, R"({"message":"no batch"})"});
    std::vector<std::wstring> errors;
    // All three requests are in flight together, and their handles stay alive until the wait ends
    // so that the callbacks are not silenced.
    operation_handle add = list->add_action(info(L"X"), [&](const auto& r) { errors.push_back(r.error); });
    operation_handle del = list->delete_action(list->actions()[0].get(), [&](const auto& r) {
        EXPECT_FALSE(r.value);
        errors.push_back(r.error);
    });
    operation_handle batch = list->save_actions({info(L"Y")}, [&](const auto& r) { errors.push_back(r.error); });
    ASSERT_TRUE(penwise::test::wait_until([&] { return errors.size() == 3; }));
    // The answers may arrive in any order, so the texts are sorted before comparing.
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::wstring>{L"no add", L"no batch", L"no delete"}));
    // None of the three failures leaves a trace: the cached entry stays and no signal fires.
    EXPECT_EQ(describe(*list), (strings{"1|Cached|P|-||0"}));
    EXPECT_TRUE(events.empty());
}

} // namespace
