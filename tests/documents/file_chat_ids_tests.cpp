/*
 * Checks that the settings keep chat ids for at most kept_file_chat_ids files, letting the least
 * recently stored go first but sparing the manager's recent files. The tests fill the settings
 * past that limit, then count the entries and read single ids back, in two cases through a newly
 * opened settings object. The last test reaches the same limit by opening a real file, whose new
 * chat id is stored while it loads.
 */
#include "ai_support.hpp"
#include "penwise/documents/file_chat_ids.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "scripted_ui.hpp"

#include <gtest/gtest.h>

using penwise::kept_file_chat_ids;
using penwise::read_file_chat_id;
using penwise::store_file_chat_id;
using penwise::test::write_file;

namespace {

using path = std::filesystem::path;

struct chat_ids_fixture : penwise::test::ai_fixture {
    penwise::test::scripted_ui ui{queue};
    /// Keeps the recent files, whose chat ids it keeps in the settings.
    penwise::multi_document_manager manager{list, queue, ui, *settings, nullptr};

    // Builds the settings key by hand, so a test can write an entry without store_file_chat_id and
    // thus without recording its use.
    static std::string key_of(const path& p) { return "file_documents/" + p.native() + "/chat_id"; }
    [[nodiscard]] path file(std::size_t i, const char* prefix = "f") const
    {
        return dir() / (prefix + std::to_string(i) + ".txt");
    }
    [[nodiscard]] std::size_t stored_count() const { return settings->count_keys_below("file_documents"); }
    /// The settings as the next run reads them.
    void reopen_settings()
    {
        // Sync comes first because the new object reads only what was written out. If it fails,
        // the assertion leaves this helper and the old object stays in place.
        ASSERT_TRUE(settings->sync());
        settings.reset();
        settings = std::make_unique<penwise::ui::qt_settings_storage>();
    }
    /// Ids "id-<prefix><i>" for files 0 to count - 1, the first stored first.
    void store(std::size_t count, const char* prefix = "f")
    {
        // The order matters: file 0 becomes the oldest entry and so the first to be dropped.
        for (std::size_t i = 0; i < count; ++i) {
            store_file_chat_id(*settings, file(i, prefix), "id-" + std::string(prefix) + std::to_string(i));
        }
    }
};

TEST_F(chat_ids_fixture, only_the_most_recently_used_files_keep_their_chat_ids)
{
    // Five more than fit, so files 0 to 4 are pushed out and file 5 is the oldest left.
    store(kept_file_chat_ids + 5);
    EXPECT_EQ(stored_count(), kept_file_chat_ids);
    // Stored again, an early one becomes the most recent.
    store_file_chat_id(*settings, file(5), "id-again");
    // File 5 has just been renewed, so this new entry takes the place of file 6.
    store_file_chat_id(*settings, file(kept_file_chat_ids + 5), "id-last");
    reopen_settings();
    EXPECT_EQ(stored_count(), kept_file_chat_ids);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(read_file_chat_id(*settings, file(i)), "") << i;
    }
    EXPECT_EQ(read_file_chat_id(*settings, file(5)), "id-again");
    EXPECT_EQ(read_file_chat_id(*settings, file(6)), "") << "the oldest of the others went for the last one";
    EXPECT_EQ(read_file_chat_id(*settings, file(7)), "id-f7");
    EXPECT_EQ(read_file_chat_id(*settings, file(kept_file_chat_ids + 5)), "id-last");
}

TEST_F(chat_ids_fixture, recent_files_keep_their_chat_ids)
{
    store(10);
    // A recent file without a chat id takes no place.
    manager.set_recent_files({file(1), dir() / "no-chat.txt"});
    // Adds file 0 to the recent files while file 1 remains one of them, so both are protected.
    manager.record_recent_file(file(0));
    // With the first 10 this makes kept_file_chat_ids + 8 entries, so 8 must go. Files 0 and 1 are
    // the oldest but recent, which leaves files 2 to 9.
    store(kept_file_chat_ids - 2, "n");
    EXPECT_EQ(stored_count(), kept_file_chat_ids);
    EXPECT_EQ(read_file_chat_id(*settings, file(0)), "id-f0");
    EXPECT_EQ(read_file_chat_id(*settings, file(1)), "id-f1");
    for (std::size_t i = 2; i < 10; ++i) {
        EXPECT_EQ(read_file_chat_id(*settings, file(i)), "") << i;
    }
    EXPECT_EQ(read_file_chat_id(*settings, dir() / "no-chat.txt"), "");
}

// Entries written before their use was recorded: they stay while there are few,
// and all but the recent files' go once there are too many.
TEST_F(chat_ids_fixture, unrecorded_entries_go_once_there_are_too_many)
{
    for (std::size_t i = 0; i < 5; ++i) {
        settings->write_string(key_of(file(i, "old")), "old");
    }
    store(1);
    EXPECT_EQ(stored_count(), 6u);
    EXPECT_EQ(read_file_chat_id(*settings, file(4, "old")), "old");

    // Starts at 5 because the first five exist already, giving twice the limit in unrecorded
    // entries. No store_file_chat_id follows, so the cleanup must not depend on one.
    for (std::size_t i = 5; i < 2 * kept_file_chat_ids; ++i) {
        settings->write_string(key_of(file(i, "old")), "old");
    }
    // Bytes that are no UTF-8, an escape character, a space.
    const path recent = dir() / "r%41 \xc3\xa4\xff.txt";
    settings->write_string(key_of(recent), "id-recent");
    manager.set_recent_files({recent});
    reopen_settings();
    // The two left are the recent file and file 0, whose use was recorded by store(1).
    EXPECT_EQ(stored_count(), 2u);
    EXPECT_EQ(read_file_chat_id(*settings, recent), "id-recent");
    EXPECT_EQ(read_file_chat_id(*settings, file(0)), "id-f0");
    EXPECT_EQ(read_file_chat_id(*settings, file(4, "old")), "");
}

TEST_F(chat_ids_fixture, a_new_chat_of_an_opened_file_drops_the_oldest_chat_id)
{
    // Fills the settings exactly to the limit, so the single id added by opening a file must push
    // out file 0 and nothing else.
    store(kept_file_chat_ids);
    const path opened = dir() / "opened.txt";
    write_file(opened, "text");
    auto doc = std::make_unique<penwise::loadable_file_ai_text_document>(opened, L"", fake, queue, *settings,
                                                                        std::nullopt);
    run();
    ASSERT_NE(doc->document(), nullptr);
    // Only the prefix is compared, as it is enough to show that the id came from the fake client.
    EXPECT_TRUE(read_file_chat_id(*settings, opened).starts_with("fake-chat-"));
    EXPECT_EQ(stored_count(), kept_file_chat_ids);
    EXPECT_EQ(read_file_chat_id(*settings, file(0)), "");
    EXPECT_EQ(read_file_chat_id(*settings, file(1)), "id-f1");
}

} // namespace
