/*
 * Exercises an AI text document kept in a local file and one kept in a cloud list, by editing real
 * text models and then checking the flag, the stored bytes and the signals. A fixture builds the
 * document from a model and an assistant, a test types or lets the assistant rewrite a range, and
 * the outcome shows once the queue is run or its manual clock is advanced. Save reports arrive on
 * a later turn, so a test keeps the returned handle alive until the queue has run, unless dropping
 * it is the point. The cloud tests build up from autosave timing, through saves that overlap, to
 * answers about pending edits held by a close flow.
 */
#include "ai_support.hpp"
#include "case_name.hpp"
#include "penwise/documents/cloud_ai_text_document.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "same_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using penwise::cloud_ai_text_document;
using penwise::file_ai_text_document;
using penwise::async::async_result;
using namespace penwise::test;
using namespace std::chrono_literals;

namespace {

using strings = std::vector<std::string>;
using history = std::vector<penwise::net::cloud_client::chat_message>;

// ---------------------------------------------------------------------------
// The AI text document part.

struct history_case {
    const char* name;
    history messages;
    strings expected;
};

class history_replay : public ai_fixture, public testing::WithParamInterface<history_case> {};

TEST_P(history_replay, fills_the_chat_log_in_order)
{
    auto p = make_parts();
    // The assistant was built over this model by reference, so both go to the document together.
    // Moving the unique_ptr leaves the model at its address, and the reference stays good.
    file_ai_text_document doc("", L"Untitled-1", queue, std::move(p.model), std::move(p.agent), GetParam().messages);
    EXPECT_EQ(log_lines(doc.chat()), GetParam().expected);
    EXPECT_EQ(doc.messages().size(), GetParam().messages.size());
    // Both accessors have to lead to the same object, or the chat and the text actions would work
    // on different assistants.
    EXPECT_EQ(&doc.chat(), &doc.text_agent());
}

// Two spellings, "user" and "USER", count as the user. "User" falls to the assistant, so the
// comparison does not simply ignore case, and an unknown or empty role is never dropped from the
// log.
INSTANTIATE_TEST_SUITE_P(
    ai_text_document, history_replay,
    testing::Values(history_case{"user_then_assistant", {{L"user", L"Hi"}, {L"assistant", L"Hello"}}, {"user: Hi", "agent: Hello"}},
                    history_case{"upper_case_user", {{L"USER", L"a"}}, {"user: a"}},
                    history_case{"mixed_case_is_the_assistant", {{L"User", L"b"}}, {"agent: b"}},
                    history_case{"empty_role_is_the_assistant", {{L"", L"c"}}, {"agent: c"}},
                    history_case{"empty", {}, {}}),
    case_name{});

TEST_F(ai_fixture, the_models_modified_flag_is_the_documents)
{
    auto p = make_parts(L"text");
    file_ai_text_document doc("", L"Untitled-1", queue, std::move(p.model), std::move(p.agent), {});
    strings flips;
    doc.modified_changed.connect([&](bool m) { flips.push_back(m ? "true" : "false"); });
    EXPECT_FALSE(doc.is_modified());
    doc.text_doc().controller.insert_chars(std::wstring(L"a"));
    doc.text_doc().controller.insert_chars(std::wstring(L"b"));
    EXPECT_TRUE(doc.is_modified());
    doc.text_doc().controller.undo();
    // Two insertions need two undos to get back to the unmodified state. The signal tells of flips
    // and not of edits, so four steps give two entries: true at the first insertion, false at the
    // last undo.
    doc.text_doc().controller.undo();
    EXPECT_FALSE(doc.is_modified());
    EXPECT_EQ(flips, (strings{"true", "false"}));
}

TEST_F(ai_fixture, replacing_the_assistant_keeps_the_text_and_its_state)
{
    auto p = make_parts(L"text");
    // The history starts with one message so that the empty log and message list after the
    // exchange prove something.
    file_ai_text_document doc("", L"Untitled-1", queue, std::move(p.model), std::move(p.agent), {{L"user", L"old"}});
    doc.text_doc().controller.insert_chars(std::wstring(L"x"));
    auto* old_agent = &doc.chat();
    // The new assistant has to be built over the model the document already owns, because the text
    // stays and the assistant alone is exchanged.
    auto fresh = make_agent(doc.text_doc());
    // Taken before the move below, which leaves the unique_ptr empty.
    auto* fresh_ptr = fresh.get();
    doc.replace_agent(std::move(fresh), {});
    EXPECT_NE(fresh_ptr, old_agent);
    EXPECT_EQ(&doc.chat(), fresh_ptr);
    EXPECT_EQ(&doc.text_agent(), fresh_ptr);
    EXPECT_TRUE(log_lines(doc.chat()).empty());
    EXPECT_TRUE(doc.messages().empty());
    EXPECT_TRUE(doc.is_modified());
    // The caret starts at the beginning of the text, so the typed "x" stands before "text". Edit
    // and flag both survive the exchange.
    EXPECT_EQ(doc.text_doc().plain_text(), L"xtext");
}

// ---------------------------------------------------------------------------
// The file AI text document.

struct file_doc_fixture : ai_fixture {
    // Builds a document from the given text without reading or creating the file at the path. The
    // signal is connected after construction, so flips holds changes made from here on.
    std::unique_ptr<file_ai_text_document> open(const std::filesystem::path& path, const std::wstring& text)
    {
        auto p = make_parts(text);
        auto doc = std::make_unique<file_ai_text_document>(path, L"Untitled-1", queue, std::move(p.model),
                                                           std::move(p.agent), history{});
        doc->modified_changed.connect([this](bool m) { flips.push_back(m ? "true" : "false"); });
        return doc;
    }
    void edit(file_ai_text_document& doc, const std::wstring& text)
    {
        doc.text_doc().controller.insert_chars(text);
    }
    // Saves to the target and waits for the report. If none arrives, the result is a failure with
    // the text "<no report>", so a check for success fails instead of reading an empty optional.
    async_result<bool> save_to(file_ai_text_document& doc, const std::filesystem::path& target)
    {
        std::optional<async_result<bool>> out;
        // The handle has to live past run(), since a dropped handle silences the report.
        auto handle = doc.save_file(target, [&](const async_result<bool>& r) { out = r; });
        EXPECT_FALSE(out) << "reported on a later turn";
        run();
        return out.value_or(async_result<bool>::failure(L"<no report>"));
    }
    strings flips;
};

TEST_F(file_doc_fixture, text_is_stored_as_utf8_lines_joined_by_line_feeds)
{
    auto doc = open(dir() / "a.txt", L"a\nb");
    EXPECT_TRUE(save_to(*doc, dir() / "a.txt").value);
    EXPECT_EQ(read_file(dir() / "a.txt"), "a\nb");
    auto other = open(dir() / "u.txt", L"\u00e9t\u00e9 \u4e2d\U0001F600");
    EXPECT_TRUE(save_to(*other, dir() / "u.txt").value);
    // Accented letters take two bytes, the Chinese character three and the last one, beyond the
    // 16-bit range, four. With the plain "t" and the space that makes 13 bytes, and a byte-order
    // mark would add three more.
    EXPECT_EQ(read_file(dir() / "u.txt"), "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xf0\x9f\x98\x80") << "no byte-order mark";
}

TEST_F(file_doc_fixture, a_successful_save_clears_the_flag_once_and_reports_later)
{
    auto doc = open(dir() / "a.txt", L"a");
    edit(*doc, L"x");
    // Forgets the "true" from the edit, so that what follows comes from the save alone.
    flips.clear();
    bool reported = false;
    auto handle = doc->save([&](const async_result<bool>& r) { reported = r.value && *r.value; });
    // The flag is cleared before save() returns, while the report still waits for the queue. Code
    // that reacts to the flag therefore runs ahead of the callback.
    EXPECT_FALSE(doc->is_modified());
    EXPECT_EQ(flips, strings{"false"});
    EXPECT_FALSE(reported);
    run();
    EXPECT_TRUE(reported);
}

TEST_F(file_doc_fixture, dropping_the_handle_still_writes_but_never_reports)
{
    auto doc = open(dir() / "a.txt", L"a");
    edit(*doc, L"x");
    bool reported = false;
    // Dropping the handle at once cancels the report and not the write: the file still gets its
    // text and the flag is still cleared.
    doc->save([&](const async_result<bool>&) { reported = true; }).reset();
    run();
    EXPECT_EQ(read_file(dir() / "a.txt"), "xa");
    EXPECT_FALSE(doc->is_modified());
    EXPECT_FALSE(reported);
}

struct disk_change_case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change; // what another program does to the saved file
    // What changed_on_disk() must answer after the change. A removed file counts as unchanged, as
    // there is no foreign content a save could destroy.
    bool noticed;
};

class disk_changes : public file_doc_fixture, public testing::WithParamInterface<disk_change_case> {};

TEST_P(disk_changes, are_noticed_by_size_or_time_until_the_next_save)
{
    const auto path = dir() / "a.txt";
    auto doc = open(path, L"text");
    EXPECT_FALSE(doc->changed_on_disk()) << "nothing read or written here yet";
    ASSERT_TRUE(save_to(*doc, path).value);
    EXPECT_FALSE(doc->changed_on_disk());
    GetParam().change(path);
    EXPECT_EQ(doc->changed_on_disk(), GetParam().noticed);
    // Saving through save_file() with a named target goes through even after a noticed change. A
    // plain save() is refused in that state, as the test with two instances shows.
    ASSERT_TRUE(save_to(*doc, path).value);
    EXPECT_FALSE(doc->changed_on_disk()) << "the save is the state now";
}

void set_modification_time(const std::filesystem::path& path, std::time_t seconds)
{
    // The first entry is the access time and the second the modification time, both in whole
    // seconds.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

INSTANTIATE_TEST_SUITE_P(
    file_ai_text_document, disk_changes,
    testing::Values(disk_change_case{"untouched", [](const std::filesystem::path&) {}, false},
                    disk_change_case{"rewritten_longer", [](const auto& p) { write_file(p, "longer text"); }, true},
                    disk_change_case{"same_size_other_time",
                                     [](const auto& p) {
                                         // Four bytes, just like the saved "text", so the size
                                         // gives nothing away.
                                         write_file(p, "TEXT");
                                         // Setting a fixed past time makes the difference certain,
                                         // even if the write falls into the same clock tick as the
                                         // save.
                                         set_modification_time(p, 1'000'000'000);
                                     },
                                     true},
                    disk_change_case{"only_touched",
                                     [](const auto& p) { set_modification_time(p, 1'000'000'000); }, true},
                    disk_change_case{"same_size_with_its_time_restored",
                                     [](const auto& p) {
                                         // Here the size and the modification time both end up as
                                         // they were, yet the change must be noticed. The status
                                         // change time still differs, because utimensat updates it
                                         // and offers no way to set it back.
                                         struct stat old {};
                                         ::stat(p.c_str(), &old);
                                         write_file(p, "TEXT");
                                         const timespec times[2] = {old.st_atim, old.st_mtim};
                                         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
                                     },
                                     true},
                    disk_change_case{"removed", [](const auto& p) { std::filesystem::remove(p); }, false}),
    case_name{});

// Two instances with the same file open: the save of the one that comes
// second replaces nothing, until its user accepts the other's change.
TEST_F(file_doc_fixture, a_save_over_another_instances_save_waits_for_acceptance)
{
    const auto path = dir() / "a.txt";
    write_file(path, "text");
    const auto make = [&] {
        auto p = make_parts(L"text");
        // The stamp read here is the state the document compares the disk with. Both instances
        // take it before either saves, so they start from the same content.
        return std::make_unique<file_ai_text_document>(path, L"a.txt", queue, std::move(p.model), std::move(p.agent),
                                                       history{},
                                                       penwise::file_origin{false, penwise::read_file_stamp(path)});
    };
    auto first = make();
    auto second = make();
    edit(*first, L"1");
    edit(*second, L"2");
    // Uses save() and not save_file(), because the refusal under test belongs to the plain save.
    const auto save = [this](file_ai_text_document& doc) {
        std::optional<async_result<bool>> out;
        auto handle = doc.save([&](const async_result<bool>& r) { out = r; });
        run();
        return out.value_or(async_result<bool>::failure(L"<no report>"));
    };
    EXPECT_TRUE(save(*first).succeeded());
    EXPECT_FALSE(first->changed_on_disk());
    EXPECT_TRUE(second->changed_on_disk());
    // The second instance still holds the stamp of "text" while the file now reads "1text". The
    // save must fail without touching the file, the flag or the folder.
    const auto refused = save(*second);
    EXPECT_EQ(penwise::string_to_utf8(refused.error), path.string() + " has been changed on disk by another program");
    EXPECT_EQ(read_file(path), "1text");
    EXPECT_TRUE(second->is_modified());
    EXPECT_TRUE(second->changed_on_disk());
    EXPECT_EQ(folder_entries(dir()), strings{"a.txt"});

    // Accepting takes the present file as the new point of comparison. The next save then replaces
    // "1text" with "2text" as a whole; nothing is merged, and now the first instance sees a
    // foreign change.
    second->accept_change_on_disk();
    EXPECT_FALSE(second->changed_on_disk());
    EXPECT_TRUE(save(*second).succeeded());
    EXPECT_EQ(read_file(path), "2text");
    EXPECT_FALSE(second->is_modified());
    EXPECT_TRUE(first->changed_on_disk());
}

struct save_fault_case {
    const char* name;
    std::string target; // relative to the temporary folder unless absolute; empty for none
    // Largest file size in bytes while the save is started; 0 sets no limit.
    rlim_t size_limit;
    // Compared with the whole error text and not just with its start.
    std::string expected_prefix; // "<path>" is replaced by the target
    mode_t existing_mode = 0644;  // of "existing.txt"
};

class save_faults : public file_doc_fixture, public testing::WithParamInterface<save_fault_case> {};

TEST_P(save_faults, leave_the_old_content_and_the_document_modified)
{
    const save_fault_case& c = GetParam();
    // Present in all cases, also where the target is another path, so that damage to a
    // neighbouring file would show as well.
    write_file(dir() / "existing.txt", "original");
    std::filesystem::permissions(dir() / "existing.txt", std::filesystem::perms(c.existing_mode));
    std::filesystem::create_directories(dir() / "folder");
    // An empty target has to stay an empty path. Joined to the folder it would name the folder
    // itself and test a different fault.
    const std::filesystem::path target = c.target.empty()       ? std::filesystem::path()
                                         : c.target.starts_with("/") ? std::filesystem::path(c.target)
                                                                     : dir() / c.target;
    auto doc = open(target, L"replacement text that is long");
    edit(*doc, L"!");
    std::optional<async_result<bool>> out;
    penwise::async::operation_handle handle;
    {
        // The limit ends with this block, before the queue runs, so a write that fails because of
        // it took place inside save() itself. The text with its "!" has 30 bytes against a limit
        // of 8.
        std::optional<file_size_limit> limit;
        if (c.size_limit != 0) {
            limit.emplace(c.size_limit);
        }
        handle = doc->save([&](const async_result<bool>& r) { out = r; });
    }
    run();
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->value);
    std::string expected = c.expected_prefix;
    if (auto at = expected.find("<path>"); at != std::string::npos) {
        // Puts the target in place of the six characters of "<path>". Messages without the mark
        // are compared as they stand.
        expected.replace(at, 6, target.string());
    }
    EXPECT_EQ(penwise::string_to_utf8(out->error), expected);
    EXPECT_TRUE(doc->is_modified());
    // Matters most for the size limit, where the failure comes while writing: the eight bytes of
    // "original" must survive a save that broke off.
    EXPECT_EQ(read_file(dir() / "existing.txt"), "original");
    EXPECT_EQ(folder_entries(dir()), (strings{"existing.txt", "folder"})) << "no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(
    file_ai_text_document, save_faults,
    testing::Values(
        save_fault_case{"missing_folder", "missing/a.txt", 0,
                        "Can't open file <path> for writing: no such file or directory"},
        save_fault_case{"no_path", "", 0, "Can't open file  for writing: no such file or directory"},
        save_fault_case{"a_folder", "folder", 0, "Can't open file <path> for writing: is a directory"},
        save_fault_case{"device", "/dev/full", 0, "Can't open file /dev/full for writing: not a regular file"},
        save_fault_case{"file_size_limit", "existing.txt", 8, "Can't write file <path>: file too large"},
        save_fault_case{"read_only_file", "existing.txt", 0, "Can't open file <path> for writing: permission denied",
                        0444}),
    case_name{});

// ---------------------------------------------------------------------------
// The cloud AI text document.

struct cloud_doc_fixture : ai_fixture {
    // The base constructor has already run the queue, so the list is filled when this member is
    // initialised. The list owns the item; this is a plain pointer to it.
    penwise::cloud_document_list_item* item = list.items().at(1).get(); // "Sample Notes", id 2
    // The text differs on purpose from what the service holds for this entry, so the server
    // content tells whether a save has taken place.
    std::unique_ptr<cloud_ai_text_document> doc = open(L"stored");
    strings events;

    std::unique_ptr<cloud_ai_text_document> open(const std::wstring& text)
    {
        auto p = make_parts(text);
        auto d = std::make_unique<cloud_ai_text_document>(list, item, queue, std::move(p.model), std::move(p.agent),
                                                          history{});
        d->autosave_started.connect([this] { events.push_back("autosave started"); });
        d->autosave_finished.connect([this] { events.push_back("autosave finished"); });
        d->modified_changed.connect([this](bool m) { events.push_back(m ? "modified" : "clean"); });
        return d;
    }
    // Types at the caret, which a freshly opened document has at the start: "a" gives "astored".
    void type(const std::wstring& text) { doc->text_doc().controller.insert_chars(text); }
};

TEST_F(cloud_doc_fixture, autosaves_once_ten_seconds_after_the_last_change)
{
    type(L"a");
    queue.manual().advance(1000ms);
    type(L"b");
    queue.manual().advance(1000ms);
    type(L"c");
    // Each change starts the ten seconds anew. The last one came at 2000 ms, so at 11999 ms
    // nothing may have happened, and the next millisecond completes the delay.
    queue.manual().advance(9999ms);
    EXPECT_EQ(events, strings{"modified"});
    queue.manual().advance(1ms);
    EXPECT_EQ(events, (strings{"modified", "autosave started", "clean", "autosave finished"}));
    EXPECT_EQ(server_content(2), "abcstored");
    queue.manual().advance(60000ms);
    // A minute without changes adds no event, so a finished autosave does not schedule another.
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(cloud_doc_fixture, an_unchanged_document_is_never_autosaved)
{
    queue.manual().advance(60000ms);
    EXPECT_TRUE(events.empty());
}

TEST_F(cloud_doc_fixture, undo_back_to_the_stored_text_still_autosaves)
{
    type(L"a");
    doc->text_doc().controller.undo();
    queue.manual().advance(10000ms);
    // The countdown follows changes and not the flag. The undo already reported "clean", so the
    // autosave runs without a second one between its start and finish.
    EXPECT_EQ(events, (strings{"modified", "clean", "autosave started", "autosave finished"}));
}

TEST_F(cloud_doc_fixture, a_failed_autosave_leaves_the_document_modified)
{
    // Deleted at the service directly and not through the list, so the document keeps its item,
    // the save is attempted and the service refuses it.
    auto gone = fake.delete_document(2, [](const auto&) {});
    run();
    type(L"a");
    queue.manual().advance(10000ms);
    // No "clean" comes between start and finish, yet the finish is announced, so whoever shows
    // progress is released after a failure too.
    EXPECT_EQ(events, (strings{"modified", "autosave started", "autosave finished"}));
    EXPECT_TRUE(doc->is_modified());
}

TEST_F(cloud_doc_fixture, destroying_the_document_stops_the_countdown)
{
    type(L"a");
    doc.reset();
    queue.manual().advance(20000ms);
    EXPECT_EQ(events, strings{"modified"});
    // The content the service started with, neither "stored" nor the typed text: nothing was
    // uploaded.
    EXPECT_EQ(server_content(2), "Sample notes content.\n\nLine 2.\nLine 3.\n");
}

TEST_F(cloud_doc_fixture, an_explicit_save_announces_the_item_then_the_flag_then_reports)
{
    list.item_changed.connect([this](auto*) { events.push_back("item changed"); });
    type(L"x");
    events.clear();
    auto handle = doc->save([&](const async_result<bool>& r) { events.push_back(r.value ? "saved" : "failed"); });
    EXPECT_EQ(doc->name(), L"Sample Notes");
    run();
    // When the report arrives, the list entry and the flag are already up to date, so a callback
    // may read both.
    EXPECT_EQ(events, (strings{"item changed", "clean", "saved"}));
    EXPECT_EQ(server_content(2), "xstored");
}

TEST_F(cloud_doc_fixture, edits_during_a_save_stay_unsaved)
{
    type(L"1");
    auto handle = doc->save({});
    type(L"2"); // while the save is under way
    run();
    EXPECT_TRUE(doc->is_modified());
    // The save took its text when it started. The "2" came later, so it is missing at the service
    // and keeps the document modified.
    EXPECT_EQ(server_content(2), "1stored");
}

TEST_F(cloud_doc_fixture, saves_run_one_after_another_and_the_newest_text_lands_last)
{
    type(L"1");
    strings reports;
    auto first = doc->save([&](const auto&) { reports.push_back("first"); });
    type(L"2");
    auto second = doc->save([&](const auto&) { reports.push_back("second"); });
    EXPECT_EQ(queue.manual().immediate_count(), 1u) << "the second save waits for the first";
    run();
    EXPECT_EQ(reports, (strings{"first", "second"}));
    // If both ran at once, "1stored" could arrive last and overwrite the newer text.
    EXPECT_EQ(server_content(2), "12stored");
    EXPECT_FALSE(doc->is_modified());
}

// While a close flow holds the answer Reject All, every save stores the text
// with the assistant's pending edits rejected; the text shown, its edits and
// its history stay. The document then reads as modified, and the rejection,
// once made, leaves it clean. A later save of the text shown makes that stored
// rejection stale. The autosave waits while the flow holds an answer.
struct held_rejection : cloud_doc_fixture {
    /// The assistant's rewrite of "stored", saved.
    void assistant_edit_stored()
    {
        // Selects the six characters of "stored"; a position is line, then column.
        doc->text_doc().selection.set_pos_and_anchor({0, 0}, {0, 6});
        doc->text_agent().start_action(L"Fix");
        run();
        // ASSERT leaves this helper and not the test that called it, and it compiles here because
        // the function returns void.
        ASSERT_TRUE(doc->has_pending_edits());
        shown = doc->text_doc().plain_text();
        auto save = doc->save({});
        run();
        ASSERT_EQ(server_content(2), penwise::string_to_utf8(shown));
        // Saving does not settle the edits. From here the service holds the shown text, the edits
        // are pending and the flag is clear.
        ASSERT_FALSE(doc->is_modified());
        undo_steps = doc->text_doc().history.undo_list().size();
    }
    /// Holds one answer of `flow` about every edit arrived so far.
    void hold(const std::shared_ptr<int>& flow, bool reject)
    {
        // The count limits the answer to edits that have arrived by now; a later one is not
        // covered.
        doc->hold_answers(flow, {{doc->edits_arrived(), reject}});
    }
    std::wstring shown;
    // Length of the undo list after the set-up, to show that a save under a held answer adds no
    // step.
    std::size_t undo_steps = 0;
};

TEST_F(held_rejection, saves_store_the_users_text_and_the_rejection_finds_it_stored)
{
    assistant_edit_stored();
    // Its lifetime alone counts: releasing this last pointer ends the flow, so the document must
    // not keep it alive.
    auto flow = std::make_shared<int>();
    hold(flow, true);
    // The flag is clear, but the text to store is now "stored" while the service holds the
    // rewrite. This call compares what a save would write, the flag what is shown.
    EXPECT_TRUE(doc->has_changes_to_store());
    auto save = doc->save({});
    run();
    EXPECT_EQ(server_content(2), "stored");
    EXPECT_EQ(doc->text_doc().plain_text(), shown);
    EXPECT_TRUE(doc->has_pending_edits());
    EXPECT_EQ(doc->text_doc().history.undo_list().size(), undo_steps);
    EXPECT_TRUE(doc->is_modified()) << "the text shown is not the one stored";
    EXPECT_FALSE(doc->has_changes_to_store());

    // Moves the caret behind the rewrite, so that the "!" is an edit of the user's own and
    // survives the rejection.
    const tmvc::position end = doc->text_doc().model.end_position();
    doc->text_doc().selection.set_pos_and_anchor(end, end);
    type(L"!");
    EXPECT_TRUE(doc->has_changes_to_store()) << "a change after the save is not stored";
    save = doc->save({});
    run();
    EXPECT_EQ(server_content(2), "stored!");
    EXPECT_FALSE(doc->has_changes_to_store());

    // Carries out the held rejection in the text. The result "stored!" is what the last save
    // wrote, so the document turns clean without another save.
    doc->settle_pending_edits();
    EXPECT_EQ(doc->text_doc().plain_text(), L"stored!");
    EXPECT_FALSE(doc->is_modified());
}

TEST_F(held_rejection, stores_the_whole_text_of_many_lines_with_the_edit_rejected)
{
    std::wstring text;
    for (int i = 0; i < 9000; ++i) {
        text += L"line " + std::to_wstring(i) + L"\n";
    }
    doc = open(text);
    doc->text_doc().selection.set_pos_and_anchor({4095, 2}, {4096, 3}); // across lines, as pieces are copied
    doc->text_agent().start_action(L"Fix");
    run();
    ASSERT_TRUE(doc->has_pending_edits());
    // Without a real change by the assistant the final comparison would pass even if no rejection
    // took place.
    ASSERT_FALSE(same_text(doc->text_doc().plain_text(), text));
    auto flow = std::make_shared<int>();
    hold(flow, true);
    auto save = doc->save({});
    run();
    EXPECT_TRUE(same_text(server_content(2), penwise::string_to_utf8(text)));
}

TEST_F(held_rejection, ends_with_its_flow_and_a_save_of_the_text_shown_makes_it_stale)
{
    assistant_edit_stored();
    auto flow = std::make_shared<int>();
    hold(flow, true);
    auto save = doc->save({});
    run();
    ASSERT_EQ(server_content(2), "stored");

    // Releasing the flow withdraws its answer. What a save would store is the shown text again,
    // and the service still holds "stored".
    flow.reset(); // the flow is over without going on
    EXPECT_TRUE(doc->has_changes_to_store()) << "the text shown is not stored";
    save = doc->save({});
    run();
    EXPECT_EQ(server_content(2), penwise::string_to_utf8(shown));
    EXPECT_FALSE(doc->is_modified());

    auto next_flow = std::make_shared<int>();
    hold(next_flow, true);
    EXPECT_TRUE(doc->has_changes_to_store()) << "the stored rejection was replaced";
    // The service now holds the shown text, so rejecting the edits moves the document away from
    // what is stored and leaves it modified.
    doc->settle_pending_edits();
    EXPECT_TRUE(doc->is_modified());
}

struct held_answer_case {
    const char* name;
    bool reject;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const held_answer_case& c, std::ostream* out) { *out << c.name; }

class autosave_under_a_held_answer : public held_rejection, public testing::WithParamInterface<held_answer_case> {};

TEST_P(autosave_under_a_held_answer, waits_until_the_flow_ends_and_then_stores_the_text_shown)
{
    assistant_edit_stored();
    auto flow = std::make_shared<int>();
    hold(flow, GetParam().reject);
    const tmvc::position end = doc->text_doc().model.end_position();
    doc->text_doc().selection.set_pos_and_anchor(end, end);
    type(L"!");
    events.clear();
    // Three full delays pass without an upload, for an acceptance as well as for a rejection.
    queue.manual().advance(cloud_ai_text_document::autosave_delay * 3);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(server_content(2), penwise::string_to_utf8(shown));

    flow.reset();
    queue.manual().advance(cloud_ai_text_document::autosave_delay);
    EXPECT_EQ(events, (strings{"autosave started", "clean", "autosave finished"}));
    // The answer ended with its flow, so the rewrite is stored with the "!" even in the reject
    // case, and the edits remain pending.
    EXPECT_EQ(server_content(2), penwise::string_to_utf8(shown) + "!");
    EXPECT_TRUE(doc->has_pending_edits());
}

INSTANTIATE_TEST_SUITE_P(held_rejection, autosave_under_a_held_answer,
                         testing::Values(held_answer_case{"accept_all", false}, held_answer_case{"reject_all", true}),
                         case_name{});

// A flow that asked again about an edit that arrived after its first answer:
// each answer settles the edits it was given about, in what a save stores and
// in the text once the flow goes on.
struct two_answers_case {
    const char* name;
    // Answer to the edit that had arrived when the flow first asked.
    bool first_rejects;
    // Answer to the edit that arrived after that.
    bool again_rejects;
};

void PrintTo(const two_answers_case& c, std::ostream* out) { *out << c.name; }

class asked_again : public held_rejection, public testing::WithParamInterface<two_answers_case> {
protected:
    /// The assistant's rewrite of the range: the text it put in.
    std::wstring assistant_edit(tmvc::position from, tmvc::position to)
    {
        doc->text_doc().selection.set_pos_and_anchor(from, to);
        doc->text_agent().start_action(L"Fix");
        run();
        // The newest popup is the edit just made. Another kind of popup gives a null pointer and
        // the text "<no edit>", which fails the comparison of the whole text later.
        const auto* edit = dynamic_cast<const penwise::text::text_modification*>(doc->text_doc().popups.back().get());
        return edit != nullptr ? edit->new_text : L"<no edit>";
    }
};

TEST_P(asked_again, each_answer_settles_the_edits_it_was_given_about)
{
    const two_answers_case& c = GetParam();
    doc = open(L"stored words");
    const std::wstring first = assistant_edit({0, 0}, {0, 6});
    auto flow = std::make_shared<int>();
    // Read before the second edit arrives, as it marks where the first answer ends.
    const std::uint64_t first_seen = doc->edits_arrived();
    hold(flow, c.first_rejects);
    // Skips the first rewrite and the space to reach "words". A rewrite of six characters would
    // put it at columns 7 to 12.
    const std::size_t at = first.size() + 1;
    const std::wstring second = assistant_edit({0, at}, {0, at + 5});
    ASSERT_EQ(doc->text_doc().plain_text(), first + L" " + second);
    // The answers are ordered by their counts: the first reaches up to first_seen, the second
    // covers what came after it. Reject, then accept, settles to "stored" and the second rewrite.
    doc->hold_answers(flow, {{first_seen, c.first_rejects}, {doc->edits_arrived(), c.again_rejects}});
    const std::wstring settled = (c.first_rejects ? L"stored" : first) + L" " + (c.again_rejects ? L"words" : second);

    EXPECT_TRUE(doc->has_changes_to_store());
    auto save = doc->save({});
    run();
    EXPECT_EQ(server_content(2), penwise::string_to_utf8(settled));
    EXPECT_FALSE(doc->has_changes_to_store());
    EXPECT_EQ(doc->text_doc().plain_text(), first + L" " + second) << "the text shown waits for the flow";

    doc->settle_pending_edits();
    EXPECT_EQ(doc->text_doc().plain_text(), settled);
    EXPECT_FALSE(doc->has_pending_edits());
    EXPECT_FALSE(doc->is_modified()) << "what it shows is stored";
}

// All four combinations. The mixed ones show whether an answer spills over to the other edit.
INSTANTIATE_TEST_SUITE_P(held_rejection, asked_again,
                         testing::Values(two_answers_case{"reject_then_accept", true, false},
                                         two_answers_case{"accept_then_reject", false, true},
                                         two_answers_case{"reject_then_reject", true, true},
                                         two_answers_case{"accept_then_accept", false, false}),
                         case_name{});

TEST_F(cloud_doc_fixture, a_save_that_stored_the_text_stops_the_pending_autosave)
{
    type(L"a");
    queue.manual().advance(5000ms);
    auto handle = doc->save({});
    run();
    // The countdown had 5000 ms left, so an autosave that was not stopped would have shown up well
    // within this time.
    queue.manual().advance(20000ms);
    EXPECT_EQ(events, (strings{"modified", "clean"})) << "no second upload of the same text";

    // A change made while a save runs is left to the autosave.
    type(L"b");
    handle = doc->save({});
    // Typed after the save took "abstored", so that save does not hold the newest text and must
    // leave the countdown running.
    type(L"c");
    run();
    EXPECT_EQ(server_content(2), "abstored");
    events.clear();
    queue.manual().advance(10000ms);
    EXPECT_EQ(events, (strings{"autosave started", "clean", "autosave finished"}));
    EXPECT_EQ(server_content(2), "abcstored");
}

TEST_F(cloud_doc_fixture, after_a_failed_save_no_text_counts_as_stored)
{
    type(L"a");
    auto gone = fake.delete_document(2, [](const auto&) {});
    run();
    auto handle = doc->save({});
    run();
    EXPECT_TRUE(doc->is_modified());
    doc->text_doc().controller.undo();
    // The undo restores the text the document was opened with. After a failed save it no longer
    // counts as known to be stored, so the flag stays set.
    EXPECT_TRUE(doc->is_modified()) << "the service may hold the text of the failed save";
    EXPECT_EQ(doc->text_doc().plain_text(), L"stored");
}

TEST_F(cloud_doc_fixture, a_cancelled_waiting_save_is_skipped)
{
    type(L"1");
    bool second_reported = false;
    auto first = doc->save({});
    // Cancelled while still waiting behind the first save. The text has not changed since, so the
    // first save alone leaves the document clean.
    doc->save([&](const auto&) { second_reported = true; }).reset();
    run();
    EXPECT_FALSE(second_reported);
    EXPECT_FALSE(doc->is_modified());
}

TEST_F(cloud_doc_fixture, a_document_whose_entry_is_gone_cannot_be_saved)
{
    type(L"x");
    // Deleted through the list, which removes the entry as well; the document then has no item but
    // keeps its name.
    auto deletion = list.delete_document(item, [](const auto&) {});
    run();
    EXPECT_EQ(doc->item, nullptr);
    EXPECT_EQ(doc->name(), L"Sample Notes");
    std::optional<async_result<bool>> out;
    auto handle = doc->save([&](const async_result<bool>& r) { out = r; });
    // Even a failure that is certain from the start is reported on a later turn, so callers never
    // get the callback inside save().
    EXPECT_FALSE(out);
    run();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->error, L"Document not found");
    EXPECT_TRUE(doc->is_modified());
}

TEST_F(cloud_doc_fixture, a_save_under_way_outlives_the_document)
{
    type(L"late");
    std::optional<async_result<bool>> out;
    // Lets the operation go on without a handle. Otherwise the temporary would be destroyed at the
    // end of this statement and cancel the report.
    doc->save([&](const async_result<bool>& r) { out = r; }).detach()->release_operation();
    doc.reset();
    run();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->value);
    EXPECT_EQ(server_content(2), "latestored");
}

TEST_F(cloud_doc_fixture, save_handles_may_outlive_the_document)
{
    type(L"late");
    std::optional<async_result<bool>> running_out;
    std::optional<async_result<bool>> waiting_out;
    auto running = doc->save([&](const async_result<bool>& r) { running_out = r; });
    auto waiting = doc->save([&](const async_result<bool>& r) { waiting_out = r; });
    // Both handles stay behind. The running save has its text and finishes, while the waiting one
    // is dropped with the document.
    doc.reset();
    run();
    ASSERT_TRUE(running_out) << "a save under way still reports";
    EXPECT_TRUE(running_out->value);
    EXPECT_FALSE(waiting_out) << "a save not yet started never reports";
    // Releasing the handles, the waiting one first, must not reach into the destroyed document.
    waiting.reset();
    running.reset();
}

} // namespace
