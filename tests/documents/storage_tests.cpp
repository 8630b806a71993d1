#include "completion_recorder.hpp"
#include "case_name.hpp"
#include "penwise/core/utf8.hpp"
#include "manager_support.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/documents/text_file_read.hpp"
#include "penwise/net/cloud_agent_impl.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "same_text.hpp"
#include "test_support.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

using penwise::document_storage_item;
using penwise::filesystem_document_storage;
using penwise::async::async_result;
using namespace penwise::test;

namespace {

using item_list = std::vector<document_storage_item>;

// ---------------------------------------------------------------------------
// The settings layout of item lists.

struct layout_fixture : storage_fixture {
    const item_list fallback{{L"fallback", L"F", 0, ""}};
    item_list read_list(const std::string& key = "K") const { return settings->read(key, fallback); }
};

TEST_F(layout_fixture, writes_every_key_and_reads_the_list_back)
{
    const item_list items{{L"1", L"One", -5, "chat-\xc3\xa9"}, {L"2", L"Two", 1234567, ""}};
    settings->write("K", items);
    EXPECT_EQ(setting("K/size"), "2");
    EXPECT_EQ(setting("K/0/modification_time"), "-5");
    EXPECT_EQ(setting("K/1/modification_time"), "1234567");
    EXPECT_EQ(setting("K/0/chat_id"), "chat-\xc3\xa9");
    EXPECT_TRUE(has_setting("K/1/chat_id")) << "an empty chat id is written as an empty value";
    EXPECT_EQ(setting("K/1/chat_id"), "");
    EXPECT_EQ(settings->read<std::wstring>("K/1/name", L""), L"Two");
    EXPECT_EQ(read_list(), items);
}

TEST_F(layout_fixture, a_shorter_list_leaves_old_entries_unread)
{
    settings->write("K", item_list{{L"a", L"A", 0, ""}, {L"b", L"B", 0, ""}, {L"c", L"C", 0, ""}});
    settings->write("K", item_list{{L"z", L"Z", 0, ""}});
    EXPECT_EQ(setting("K/size"), "1");
    EXPECT_TRUE(has_setting("K/2/id"));
    EXPECT_EQ(read_list(), (item_list{{L"z", L"Z", 0, ""}}));
}

TEST_F(layout_fixture, size_zero_is_an_empty_list_and_a_missing_size_is_the_default)
{
    settings->write_string("K/size", "0");
    EXPECT_EQ(read_list(), item_list{});
    EXPECT_EQ(read_list("missing"), fallback);
}

struct entry_case {
    const char* name;
    std::optional<std::string> time;    // value of "modification_time", or absent
    std::optional<std::string> chat_id; // value of "chat_id", or absent
    std::int64_t expected_time;
    std::string expected_chat_id;
};

void PrintTo(const entry_case& c, std::ostream* os) { *os << c.name; }

class entry_fields : public layout_fixture, public testing::WithParamInterface<entry_case> {};

TEST_P(entry_fields, optional_fields_read_leniently)
{
    const entry_case& c = GetParam();
    settings->write_string("K/size", "1");
    settings->write_wstring("K/0/id", L"7");
    settings->write_wstring("K/0/name", L"Seven");
    if (c.time) {
        settings->write_string("K/0/modification_time", *c.time);
    }
    if (c.chat_id) {
        settings->write_string("K/0/chat_id", *c.chat_id);
    }
    EXPECT_EQ(read_list(), (item_list{{L"7", L"Seven", c.expected_time, c.expected_chat_id}}));
}

INSTANTIATE_TEST_SUITE_P(
    layout, entry_fields,
    testing::Values(entry_case{"time_not_a_number", "abc", "c", 0, "c"},
                    entry_case{"time_missing", std::nullopt, "c", 0, "c"},
                    entry_case{"time_negative", "-5", "c", -5, "c"},
                    entry_case{"time_with_plus", "+12", "c", 12, "c"},
                    entry_case{"time_with_trailing_text", "12s", "c", 0, "c"},
                    entry_case{"time_out_of_range", "9223372036854775808", "c", 0, "c"},
                    entry_case{"time_minimum", "-9223372036854775808", "c", INT64_MIN, "c"},
                    entry_case{"chat_id_missing", "3", std::nullopt, 3, ""}),
    case_name{});

struct broken_list_case {
    const char* name;
    const char* size;
    bool drop_name_of_second;
    bool drop_id_of_second;
};

void PrintTo(const broken_list_case& c, std::ostream* os) { *os << c.name; }

class broken_lists : public layout_fixture, public testing::WithParamInterface<broken_list_case> {};

TEST_P(broken_lists, read_as_the_default)
{
    const broken_list_case& c = GetParam();
    settings->write("K", item_list{{L"a", L"A", 0, ""}, {L"b", L"B", 0, ""}, {L"c", L"C", 0, ""}});
    settings->write_string("K/size", c.size);
    if (c.drop_name_of_second) {
        settings->qt_settings().remove("K/1/name");
    }
    if (c.drop_id_of_second) {
        settings->qt_settings().remove("K/1/id");
    }
    EXPECT_EQ(read_list(), fallback);
}

INSTANTIATE_TEST_SUITE_P(layout, broken_lists,
                         testing::Values(broken_list_case{"size_with_trailing_text", "2x", false, false},
                                         broken_list_case{"size_with_leading_blank", " 2", false, false},
                                         broken_list_case{"size_negative", "-1", false, false},
                                         broken_list_case{"size_empty", "", false, false},
                                         broken_list_case{"size_beyond_entries", "4", false, false},
                                         broken_list_case{"entry_without_name", "3", true, false},
                                         broken_list_case{"entry_without_id", "3", false, true}),
                         case_name{});

TEST_F(layout_fixture, size_may_carry_a_plus_sign)
{
    settings->write("K", item_list{{L"a", L"A", 0, ""}});
    settings->write_string("K/size", "+1");
    EXPECT_EQ(read_list(), (item_list{{L"a", L"A", 0, ""}}));
}

// ---------------------------------------------------------------------------
// The filesystem storage.

const std::string key = "document_list_settings/local_documents";

struct fs_storage_fixture : storage_fixture {
    std::filesystem::path root() const { return dir() / "local"; }
    std::unique_ptr<filesystem_document_storage> store = make_store();

    std::unique_ptr<filesystem_document_storage> make_store()
    {
        return std::make_unique<filesystem_document_storage>(root(), *settings, queue, key);
    }

    item_list stored_list() const { return settings->read(key, item_list{{L"<unreadable>", L"", 0, ""}}); }

    template <class T>
    using outcome = penwise::test::completion_recorder<T>;

    document_storage_item create(const std::string& content, const std::wstring& name = L"Doc")
    {
        outcome<document_storage_item> out;
        auto handle = store->create(name, bytes_of(content), out.callback());
        run();
        EXPECT_TRUE(out.result && out.result->value) << (out.result ? std::string(out.result->error.begin(), out.result->error.end()) : "");
        return out.result && out.result->value ? *out.result->value : document_storage_item{};
    }

    item_list list()
    {
        outcome<item_list> out;
        auto handle = store->get_list(out.callback());
        run();
        return out.result->value.value_or(item_list{});
    }

    template <class T, class Call>
    async_result<T> call(Call&& start)
    {
        outcome<T> out;
        auto handle = start(out.callback());
        EXPECT_EQ(out.calls, 0) << "never inside the call";
        run();
        EXPECT_EQ(out.calls, 1);
        return out.result.value_or(async_result<T>::failure(L"<no result>"));
    }
};

TEST_F(fs_storage_fixture, create_writes_the_file_and_lists_the_item_before_delivering)
{
    std::optional<async_result<document_storage_item>> delivered;
    auto handle = store->create(L"Notes", bytes_of("hello\n"), [&](const auto& r) { delivered = r; });

    const item_list listed = stored_list();
    ASSERT_EQ(listed.size(), 1u) << "the settings list the item when create returns";
    EXPECT_EQ(listed[0].name, L"Notes");
    EXPECT_EQ(listed[0].modification_time, 0);
    EXPECT_EQ(listed[0].chat_id, "");
    EXPECT_EQ(read_file(root() / std::filesystem::path(listed[0].id)), "hello\n");
    EXPECT_FALSE(delivered);

    run();
    ASSERT_TRUE(delivered && delivered->value);
    EXPECT_EQ(*delivered->value, listed[0]);
    EXPECT_EQ(folder_entries(root()).size(), 1u) << "no temporary file stays behind";
}

TEST_F(fs_storage_fixture, ids_are_distinct_random_uuids)
{
    const auto a = create("a");
    const auto b = create("b");
    EXPECT_NE(a.id, b.id);
    // 36 characters from 1: lower-case hex in groups 8-4-4-4-12, 4 at 15, one of 8 9 a b at 20.
    for (const std::wstring& id : {a.id, b.id}) {
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(id[i], L'-');
            } else {
                EXPECT_NE(std::wstring(L"0123456789abcdef").find(id[i]), std::wstring::npos) << i;
            }
        }
        EXPECT_EQ(id[14], L'4');
        EXPECT_NE(std::wstring(L"89ab").find(id[19]), std::wstring::npos);
    }
    EXPECT_EQ(list(), (item_list{a, b}));
}

TEST_F(fs_storage_fixture, create_that_cannot_make_the_folder_reports_why_and_unlists_the_item)
{
    write_file(dir() / "plain", "x");
    store = std::make_unique<filesystem_document_storage>(dir() / "plain" / "local", *settings, queue, key);
    const auto result = call<document_storage_item>([&](auto cb) { return store->create(L"N", bytes_of("x"), cb); });
    ASSERT_FALSE(result.value);
    EXPECT_NE(result.error.find(L"Not a directory"), std::wstring::npos) << std::string(result.error.begin(), result.error.end());
    EXPECT_EQ(stored_list(), item_list{});
    EXPECT_EQ(list(), item_list{});
}

TEST_F(fs_storage_fixture, create_that_cannot_write_reports_it_and_unlists_the_item)
{
    const auto kept = create("kept");
    std::optional<async_result<document_storage_item>> delivered;
    penwise::async::operation_handle handle;
    {
        file_size_limit limit(4);
        handle = store->create(L"Big", bytes_of("more than four bytes"), [&](const auto& r) { delivered = r; });
    }
    run();
    ASSERT_TRUE(delivered);
    EXPECT_FALSE(delivered->value);
    EXPECT_EQ(delivered->error, L"failed to write document file");
    EXPECT_EQ(stored_list(), item_list{kept});
    EXPECT_EQ(folder_entries(root()), std::vector<std::string>{penwise::string_to_utf8(kept.id)});
}

TEST_F(fs_storage_fixture, save_replaces_any_file_and_leaves_the_list_alone)
{
    const auto item = create("first");
    const std::wstring unlisted = L"0e5a4b2c-1111-4222-8333-444455556666";
    auto saved = call<bool>([&](auto cb) { return store->save(unlisted, L"ignored", bytes_of("loose"), cb); });
    EXPECT_TRUE(saved.value && *saved.value);
    EXPECT_EQ(read_file(root() / penwise::string_to_utf8(unlisted)), "loose");
    EXPECT_EQ(list(), item_list{item});

    saved = call<bool>([&](auto cb) { return store->save(item.id, L"New name", {}, cb); });
    EXPECT_TRUE(saved.value && *saved.value);
    EXPECT_EQ(read_file(root() / penwise::string_to_utf8(item.id)), "") << "empty content truncates";
    EXPECT_EQ(list(), item_list{item}) << "the name argument changes nothing";
}

TEST_F(fs_storage_fixture, a_failed_save_keeps_the_old_content)
{
    const auto item = create("old content");
    async_result<bool> saved;
    {
        file_size_limit limit(8);
        saved = call<bool>([&](auto cb) { return store->save(item.id, L"", bytes_of("new content, too long"), cb); });
    }
    EXPECT_FALSE(saved.value);
    EXPECT_EQ(saved.error, L"failed to write document file");
    EXPECT_EQ(read_file(root() / penwise::string_to_utf8(item.id)), "old content");
    EXPECT_EQ(folder_entries(root()).size(), 1u) << "the temporary file is removed";
}

TEST_F(fs_storage_fixture, load_reads_exactly_the_stored_bytes)
{
    std::string binary("a\0b\r\n\xff", 6);
    const auto item = create(binary);
    auto loaded = call<std::vector<std::byte>>([&](auto cb) { return store->load(item.id, cb); });
    ASSERT_TRUE(loaded.value);
    EXPECT_EQ(text_of(*loaded.value), binary);

    const auto empty = create("");
    loaded = call<std::vector<std::byte>>([&](auto cb) { return store->load(empty.id, cb); });
    ASSERT_TRUE(loaded.value);
    EXPECT_TRUE(loaded.value->empty());
}

TEST_F(fs_storage_fixture, load_failures_are_errors)
{
    const std::wstring missing = L"0e5a4b2c-1111-4222-8333-444455556666";
    auto loaded = call<std::vector<std::byte>>([&](auto cb) { return store->load(missing, cb); });
    EXPECT_FALSE(loaded.value);
    EXPECT_EQ(loaded.error, L"failed to open document file");

    std::filesystem::create_directories(root() / penwise::string_to_utf8(missing));
    loaded = call<std::vector<std::byte>>([&](auto cb) { return store->load(missing, cb); });
    EXPECT_FALSE(loaded.value) << "a folder is no document";
    EXPECT_EQ(loaded.error, L"failed to open document file");
}

TEST_F(fs_storage_fixture, update_replaces_the_listed_item)
{
    auto item = create("x");
    item.name = L"Renamed";
    item.chat_id = "chat-1";
    item.modification_time = 99;
    auto updated = call<bool>([&](auto cb) { return store->update(item, cb); });
    EXPECT_TRUE(updated.value && *updated.value);
    EXPECT_EQ(list(), item_list{item});
    EXPECT_EQ(stored_list(), item_list{item});
}

TEST_F(fs_storage_fixture, update_of_an_unknown_id_fails_and_writes_nothing)
{
    auto updated = call<bool>([&](auto cb) { return store->update({L"nope", L"N", 0, ""}, cb); });
    EXPECT_FALSE(updated.value);
    EXPECT_EQ(updated.error, L"document is not found");
    EXPECT_FALSE(has_setting(key + "/size"));
}

TEST_F(fs_storage_fixture, dropping_the_update_handle_cancels_only_the_delivery)
{
    auto item = create("x");
    item.name = L"Quiet";
    bool called = false;
    store->update(item, [&](const auto&) { called = true; }).reset();
    run();
    EXPECT_FALSE(called);
    EXPECT_EQ(stored_list(), item_list{item});
}

TEST_F(fs_storage_fixture, delete_removes_file_and_entry_and_tolerates_missing_ones)
{
    const auto a = create("a");
    const auto b = create("b");
    auto deleted = call<bool>([&](auto cb) { return store->delete_document(a.id, cb); });
    EXPECT_TRUE(deleted.value && *deleted.value);
    EXPECT_FALSE(std::filesystem::exists(root() / penwise::string_to_utf8(a.id)));
    EXPECT_EQ(list(), item_list{b});

    std::filesystem::remove(root() / penwise::string_to_utf8(b.id));
    deleted = call<bool>([&](auto cb) { return store->delete_document(b.id, cb); });
    EXPECT_TRUE(deleted.value) << "a listed id without file";
    EXPECT_EQ(stored_list(), item_list{});

    deleted = call<bool>([&](auto cb) { return store->delete_document(L"0e5a4b2c-1111-4222-8333-444455556666", cb); });
    EXPECT_TRUE(deleted.value) << "neither listed nor stored";
}

TEST_F(fs_storage_fixture, get_list_delivers_the_list_of_the_call)
{
    const auto a = create("a");
    std::optional<item_list> delivered;
    auto handle = store->get_list([&](const auto& r) { delivered = *r.value; });
    auto second = store->create(L"late", {}, [](const auto&) {});
    run();
    EXPECT_EQ(delivered, item_list{a});
}

TEST_F(fs_storage_fixture, an_unreadable_stored_list_starts_empty)
{
    settings->write(key, item_list{{L"0e5a4b2c-1111-4222-8333-444455556666", L"A", 0, ""}, {L"b", L"B", 0, ""}});
    settings->qt_settings().remove(QString::fromStdString(key + "/1/name"));
    store = make_store();
    EXPECT_EQ(list(), item_list{});
    const auto item = create("x");
    EXPECT_EQ(setting(key + "/size"), "1");
    EXPECT_EQ(stored_list(), item_list{item});
}

TEST_F(fs_storage_fixture, the_list_survives_a_new_store)
{
    const auto a = create("a");
    store = make_store();
    EXPECT_EQ(list(), item_list{a});
}

struct bad_id_case {
    const char* name;
    const wchar_t* id;
};

void PrintTo(const bad_id_case& c, std::ostream* os) { *os << c.name; }

class bad_ids : public fs_storage_fixture, public testing::WithParamInterface<bad_id_case> {};

TEST_P(bad_ids, never_reach_the_file_system)
{
    const std::wstring id = GetParam().id;
    std::filesystem::create_directories(root());
    write_file(dir() / "outside", "precious");
    settings->write(key, item_list{{id, L"Evil", 0, ""}});
    store = make_store();

    auto saved = call<bool>([&](auto cb) { return store->save(id, L"", bytes_of("overwritten"), cb); });
    EXPECT_FALSE(saved.value);
    auto loaded = call<std::vector<std::byte>>([&](auto cb) { return store->load(id, cb); });
    EXPECT_FALSE(loaded.value);
    auto deleted = call<bool>([&](auto cb) { return store->delete_document(id, cb); });
    EXPECT_FALSE(deleted.value);
    EXPECT_EQ(deleted.error, L"invalid document id");

    EXPECT_EQ(read_file(dir() / "outside"), "precious");
    EXPECT_TRUE(std::filesystem::exists(root()));
    EXPECT_EQ(folder_entries(root()), std::vector<std::string>{});
    EXPECT_EQ(list().size(), 1u) << "the entry stays listed";
}

INSTANTIATE_TEST_SUITE_P(fs_storage, bad_ids,
                         testing::Values(bad_id_case{"parent_file", L"../outside"},
                                         bad_id_case{"absolute", L"/tmp/outside-0000-4000-8000-000000000000"},
                                         bad_id_case{"empty", L""},
                                         bad_id_case{"dot", L"."},
                                         bad_id_case{"dot_dot", L".."},
                                         bad_id_case{"uuid_with_slash", L"0e5a4b2c-1111-4222-8333-44445555/666"},
                                         bad_id_case{"uuid_with_dots", L"0e5a4b2c-1111-4222-8333-..4455556666"},
                                         bad_id_case{"not_a_uuid", L"notes"}),
                         case_name{});

// ---------------------------------------------------------------------------
// Replacing a file's content.

struct writer_fixture : storage_fixture {
    static penwise::file_write_status write(const std::filesystem::path& path, const std::string& content)
    {
        const auto bytes = bytes_of(content);
        return penwise::replace_file_content(path, bytes).status;
    }
    static mode_t mode_of(const std::filesystem::path& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
};

TEST_F(writer_fixture, a_new_file_gets_the_usual_permissions)
{
    const mode_t mask = ::umask(022);
    ASSERT_EQ(write(dir() / "new.txt", "abc"), penwise::file_write_status::ok);
    ::umask(mask);
    EXPECT_EQ(read_file(dir() / "new.txt"), "abc");
    EXPECT_EQ(mode_of(dir() / "new.txt"), 0644u);
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"new.txt"});
}

TEST_F(writer_fixture, an_existing_file_keeps_its_permissions)
{
    write_file(dir() / "f.txt", "old");
    std::filesystem::permissions(dir() / "f.txt", std::filesystem::perms(0640));
    ASSERT_EQ(write(dir() / "f.txt", "new"), penwise::file_write_status::ok);
    EXPECT_EQ(read_file(dir() / "f.txt"), "new");
    EXPECT_EQ(mode_of(dir() / "f.txt"), 0640u);
}

TEST_F(writer_fixture, a_symbolic_link_stays_and_its_target_is_replaced)
{
    std::filesystem::create_directories(dir() / "real");
    write_file(dir() / "real" / "t.txt", "old");
    std::filesystem::create_symlink(dir() / "real" / "t.txt", dir() / "link.txt");
    ASSERT_EQ(write(dir() / "link.txt", "new"), penwise::file_write_status::ok);
    EXPECT_TRUE(std::filesystem::is_symlink(dir() / "link.txt"));
    EXPECT_EQ(read_file(dir() / "real" / "t.txt"), "new");
}

struct write_fault_case {
    const char* name;
    std::string target;      // relative to the temporary folder unless absolute
    rlim_t size_limit;       // 0: none
    penwise::file_write_status expected;
    int reason;              // the errno the result carries
};

void PrintTo(const write_fault_case& c, std::ostream* os) { *os << c.name; }

class write_faults : public writer_fixture, public testing::WithParamInterface<write_fault_case> {};

TEST_P(write_faults, fail_without_touching_the_old_content)
{
    const write_fault_case& c = GetParam();
    write_file(dir() / "existing.txt", "old content");
    std::filesystem::create_directories(dir() / "folder");
    const std::filesystem::path target = c.target.starts_with("/") ? std::filesystem::path(c.target) : dir() / c.target;
    penwise::file_write_result result;
    {
        std::optional<file_size_limit> limit;
        if (c.size_limit != 0) {
            limit.emplace(c.size_limit);
        }
        result = penwise::replace_file_content(target, bytes_of("new content that is longer"));
    }
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(result.error, c.reason) << result;
    EXPECT_EQ(read_file(dir() / "existing.txt"), "old content");
    EXPECT_EQ(folder_entries(dir()), (std::vector<std::string>{"existing.txt", "folder"})) << "no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(
    writer, write_faults,
    testing::Values(
        write_fault_case{"missing_folder", "missing/x.txt", 0, penwise::file_write_status::open_failed, ENOENT},
        write_fault_case{"folder", "folder", 0, penwise::file_write_status::open_failed, EISDIR},
        write_fault_case{"empty_name", "folder/", 0, penwise::file_write_status::open_failed, EISDIR},
        write_fault_case{"empty_name_of_a_missing_folder", "missing/", 0, penwise::file_write_status::open_failed,
                         ENOENT},
        write_fault_case{"size_limit", "existing.txt", 5, penwise::file_write_status::write_failed, EFBIG}),
    case_name{});

struct permission_case {
    const char* name;
    mode_t folder_mode;
    mode_t file_mode; // 0: no file there yet
    penwise::file_write_status expected;
    bool owned_by_another_user = false; // than the one who writes
};

void PrintTo(const permission_case& c, std::ostream* os) { *os << c.name; }

class permission_faults : public writer_fixture, public testing::WithParamInterface<permission_case> {};

// Run as an unprivileged user, as permissions do not hold for the superuser.
TEST_P(permission_faults, refuse_without_touching_the_file)
{
    const permission_case& c = GetParam();
    if (c.owned_by_another_user && ::geteuid() != 0) {
        GTEST_SKIP() << "the file is this user's own";
    }
    const reachable_folder shared;
    ASSERT_FALSE(shared.path().empty());
    const auto folder = shared.path() / "folder";
    const auto file = folder / "f.txt";
    std::filesystem::create_directories(folder);
    if (c.file_mode != 0) {
        write_file(file, "old content");
        std::filesystem::permissions(file, std::filesystem::perms(c.file_mode));
    }
    std::filesystem::permissions(folder, std::filesystem::perms(c.folder_mode));
    const std::string status = as_unprivileged_user(
        [&] { return std::to_string(static_cast<int>(write(file, "new content that is longer"))); });
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    EXPECT_EQ(status, std::to_string(static_cast<int>(c.expected)));
    const bool written = c.expected == penwise::file_write_status::ok;
    if (c.file_mode != 0) {
        EXPECT_EQ(read_file(file), written ? "new content that is longer" : "old content");
        EXPECT_EQ(mode_of(file), c.file_mode);
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"f.txt"}) << "no temporary file stays";
    } else {
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    writer, permission_faults,
    testing::Values(permission_case{"read_only_file", 0777, 0444, penwise::file_write_status::open_failed},
                    permission_case{"file_of_another_user", 0777, 0644, penwise::file_write_status::open_failed, true},
                    permission_case{"read_only_folder", 0555, 0666, penwise::file_write_status::ok},
                    permission_case{"new_file_in_read_only_folder", 0555, 0, penwise::file_write_status::open_failed},
                    permission_case{"writable_file_and_folder", 0777, 0666, penwise::file_write_status::ok}),
    case_name{});

TEST_F(writer_fixture, a_file_without_any_write_bit_is_refused_to_every_user)
{
    write_file(dir() / "f.txt", "old");
    std::filesystem::permissions(dir() / "f.txt", std::filesystem::perms(0444));
    EXPECT_EQ(write(dir() / "f.txt", "new"), penwise::file_write_status::open_failed);
    EXPECT_EQ(read_file(dir() / "f.txt"), "old");
    const auto saved = penwise::save_text_file(dir() / "f.txt", L"new");
    EXPECT_EQ(penwise::string_to_utf8(saved.error),
              "Can't open file " + (dir() / "f.txt").string() + " for writing: permission denied");
}

#if defined(__x86_64__)
constexpr __u32 native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 native_arch = AUDIT_ARCH_AARCH64;
#else
#error "the system call numbers of this architecture are not known here"
#endif

/// A seccomp filter that takes the action `action` on every call of the
/// system calls `numbers` and lets every other call through.
std::vector<sock_filter> call_filter(const std::vector<long>& numbers, __u32 action)
{
    // A call of another architecture's numbering (a 32-bit one) is let through.
    std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                                     BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
                                     BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                     BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long number : numbers) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return program;
}

/// Makes the kernel answer `error` to every call of the `numbers` of this
/// process from now on, as the file system or a sandbox would; false when it
/// could not. For a forked child only: it cannot be undone.
bool answer_calls_with(const std::vector<long>& numbers, int error)
{
    std::vector<sock_filter> program =
        call_filter(numbers, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

/// `answer_calls_with` as the preparation of `in_forked_child`.
std::function<std::string()> calls_answered_with(std::vector<long> numbers, int error)
{
    return [numbers = std::move(numbers), error] {
        return answer_calls_with(numbers, error) ? std::string() : std::string("<could not confine>");
    };
}

/// A confinement for `as_unprivileged_user` under which fallocate() answers
/// `error`; none for 0.
std::function<bool()> fallocate_answering(int error)
{
    if (error == 0) {
        return {};
    }
    return [error] { return answer_calls_with({__NR_fallocate}, error); };
}

struct read_only_case {
    const char* name;
    bool existing;            // a file is there already
    std::vector<long> calls;  // answered EROFS, as on a read-only mount
};

void PrintTo(const read_only_case& c, std::ostream* os) { *os << c.name; }

class read_only_file_systems : public writer_fixture, public testing::WithParamInterface<read_only_case> {};

// A file system mounted read-only refuses the check of an existing file's
// write permission and the creation of a new file alike: the save says so.
TEST_P(read_only_file_systems, refuse_a_save_with_the_reason)
{
    const read_only_case& c = GetParam();
    const auto file = dir() / "f.txt";
    if (c.existing) {
        write_file(file, "old");
    }
    const std::string error = in_forked_child(
        [&] { return penwise::string_to_utf8(penwise::save_text_file(file, L"new").error); },
        calls_answered_with(c.calls, EROFS));
    EXPECT_EQ(error, "Can't open file " + file.string() + " for writing: read-only file system");
    EXPECT_EQ(folder_entries(dir()), c.existing ? std::vector<std::string>{"f.txt"} : std::vector<std::string>{});
    if (c.existing) {
        EXPECT_EQ(read_file(file), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    writer, read_only_file_systems,
    testing::Values(read_only_case{"existing_file", true, {__NR_access, __NR_faccessat, __NR_faccessat2}},
                    read_only_case{"new_file", false, {__NR_open, __NR_openat, __NR_openat2}}),
    case_name{});

/// Makes every write() of exactly `count` bytes take nothing (answer 0) from
/// now on, as a broken file system may; false when it could not. For a forked
/// child only: it cannot be undone.
bool writes_taking_nothing(std::size_t count)
{
    const auto low = static_cast<__u32>(count);
    const auto high = static_cast<__u32>(static_cast<std::uint64_t>(count) >> 32);
    // The count is the third argument; little-endian, its low half first.
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

/// A writable file "f.txt" in a folder that takes no new file, saved by an
/// unprivileged user, so that the save goes in place.
struct in_place_file {
    const reachable_folder shared;
    const std::filesystem::path folder = shared.path() / "locked";
    const std::filesystem::path file = folder / "f.txt";

    /// Makes the file with `content`, then locks its folder.
    void make(const std::string& content) const
    {
        std::filesystem::create_directories(folder);
        write_file(file, content);
        std::filesystem::permissions(file, std::filesystem::perms(0666));
        std::filesystem::permissions(folder, std::filesystem::perms(0555));
    }
    ~in_place_file()
    {
        std::error_code ec;
        std::filesystem::permissions(folder, std::filesystem::perms(0755), ec);
    }
    /// `text` with "<path>" standing for the file.
    [[nodiscard]] std::string with_path(std::string text) const
    {
        if (const auto at = text.find("<path>"); at != std::string::npos) {
            text.replace(at, 6, file.string());
        }
        return text;
    }
    /// Saves `text` over the file as an unprivileged user, confined by `confine`
    /// and within a file size limit when one is given; answers the error
    /// ("" for none), followed by " (another stamp)" when the stamp the save
    /// told is not the file's.
    [[nodiscard]] std::string save(const std::wstring& text, rlim_t size_limit,
                                   const std::function<bool()>& confine) const
    {
        return as_unprivileged_user(
            [&] {
                std::optional<file_size_limit> limit;
                if (size_limit != 0) {
                    limit.emplace(size_limit);
                }
                penwise::file_stamp written;
                const auto saved = penwise::save_text_file(
                    file, penwise::text_lines{1, [&text](std::size_t, auto out) { out[0] = text; }}, false, &written);
                limit.reset();
                const std::string error = saved.value ? std::string() : penwise::string_to_utf8(saved.error);
                return penwise::read_file_stamp(file) == written ? error : error + " (another stamp)";
            },
            confine);
    }
    [[nodiscard]] ino_t inode() const
    {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return info.st_ino;
    }
};

// A file system whose write takes nothing, neither failing nor going on:
// the save fails with an input/output error, in a bounded time (an alarm ends
// the child should it loop). A save by rename leaves the file as it was; one
// in place leaves it as any failure of its writes does, the old text then the
// zeros of the room reserved.
TEST_F(writer_fixture, writes_that_take_nothing_fail_the_save)
{
    const std::wstring text(4321, L'n');
    const auto confine = [&] {
        ::alarm(120);
        return writes_taking_nothing(text.size());
    };
    {
        SCOPED_TRACE("by rename");
        const auto file = dir() / "f.txt";
        write_file(file, "old content");
        const std::string error = in_forked_child(
            [&] { return penwise::string_to_utf8(penwise::save_text_file(file, text).error); },
            [&] { return confine() ? std::string() : std::string("<could not confine>"); });
        EXPECT_EQ(error, "Can't write file " + file.string() + ": input/output error");
        EXPECT_EQ(read_file(file), "old content");
        EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"});
    }
    {
        SCOPED_TRACE("in place");
        const in_place_file place;
        ASSERT_FALSE(place.shared.path().empty());
        place.make("old content");
        EXPECT_EQ(place.save(text, 0, confine), place.with_path("Can't write file <path>: input/output error"));
        std::string damaged = "old content";
        damaged.resize(text.size(), '\0');
        EXPECT_EQ(read_file(place.file), damaged);
    }
}

struct file_system_case {
    const char* name;
    int fallocate_answer; // 0: the file system's own fallocate
};

struct in_place_case {
    const char* name;
    std::string old;   // on disk before the save
    std::wstring text; // saved over it
    rlim_t size_limit; // 0: none
    std::string error; // empty for success; "<path>" stands for the file
};

void PrintTo(const file_system_case& c, std::ostream* out) { *out << c.name; }
void PrintTo(const in_place_case& c, std::ostream* out) { *out << c.name; }

class in_place_saves : public writer_fixture,
                       public testing::WithParamInterface<std::tuple<in_place_case, file_system_case>> {};

// A writable file in a folder that takes no new file is rewritten in place, as
// its own inode, and a size it may not reach fails before any byte is written,
// on file systems with and without fallocate alike. Failed or not, the save
// tells the stamp it left: its own doing is no other program's change.
TEST_P(in_place_saves, write_the_file_itself_or_leave_it_whole)
{
    const auto& [c, file_system] = GetParam();
    const in_place_file place;
    ASSERT_FALSE(place.shared.path().empty());
    place.make(c.old);
    const ino_t before = place.inode();
    const std::string outcome = place.save(c.text, c.size_limit, fallocate_answering(file_system.fallocate_answer));
    EXPECT_EQ(outcome, place.with_path(c.error));
    EXPECT_TRUE(same_text(read_file(place.file), c.error.empty() ? penwise::string_to_utf8(c.text) : c.old));
    EXPECT_EQ(place.inode(), before);
    EXPECT_EQ(mode_of(place.file), 0666u);
    EXPECT_EQ(folder_entries(place.folder), std::vector<std::string>{"f.txt"});
}

// Several blocks of old content: a reservation has blocks below the old end to
// deal with, not only those beyond it.
const std::string blocks_of_old = repeated("an old line of the file\n", 2000); // 48,000 bytes
const std::wstring blocks_of_new(100'000, L'n');
const std::wstring fewer_blocks_of_new(10'000, L'n');

INSTANTIATE_TEST_SUITE_P(
    writer, in_place_saves,
    testing::Combine(
        testing::Values(
            in_place_case{"longer", "old content", L"new content that is longer", 0, ""},
            in_place_case{"shorter", "old content", L"new", 0, ""},
            in_place_case{"empty", "old content", L"", 0, ""},
            in_place_case{"beyond_the_size_limit", "old content", L"new content that is longer", 16,
                          "Can't write file <path>: file too large"},
            in_place_case{"longer_over_blocks", blocks_of_old, blocks_of_new, 0, ""},
            in_place_case{"shorter_over_blocks", blocks_of_old, fewer_blocks_of_new, 0, ""},
            in_place_case{"empty_over_blocks", blocks_of_old, L"", 0, ""},
            in_place_case{"over_blocks_beyond_the_size_limit", blocks_of_old, blocks_of_new, 64'000,
                          "Can't write file <path>: file too large"}),
        // Without fallocate: EOPNOTSUPP on NFSv3, sshfs and many FUSE mounts,
        // EINVAL on some other file systems, ENOSYS under a sandbox's filter.
        testing::Values(file_system_case{"with_fallocate", 0}, file_system_case{"without_fallocate", EOPNOTSUPP},
                        file_system_case{"with_fallocate_refusing_its_arguments", EINVAL},
                        file_system_case{"with_fallocate_filtered_out", ENOSYS})),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

struct no_room_case {
    const char* name;
    int fallocate_answer;
    std::string reason;
};

void PrintTo(const no_room_case& c, std::ostream* out) { *out << c.name; }

class in_place_saves_without_room : public writer_fixture, public testing::WithParamInterface<no_room_case> {};

// A reservation refused for want of room fails the save with the reason,
// leaving the old content and size, and the stamp the save left told.
TEST_P(in_place_saves_without_room, fail_with_the_reason_and_leave_the_file_whole)
{
    const no_room_case& c = GetParam();
    const in_place_file place;
    ASSERT_FALSE(place.shared.path().empty());
    place.make("old content");
    EXPECT_EQ(place.save(L"new content that is longer", 0, fallocate_answering(c.fallocate_answer)),
              place.with_path("Can't write file <path>: " + c.reason));
    EXPECT_EQ(read_file(place.file), "old content");
    EXPECT_EQ(folder_entries(place.folder), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(writer, in_place_saves_without_room,
                         testing::Values(no_room_case{"full_disk", ENOSPC, "no space left on device"},
                                         no_room_case{"quota_reached", EDQUOT, "disk quota exceeded"},
                                         no_room_case{"beyond_the_largest_file", EFBIG, "file too large"}),
                         case_name{});

/// The manager over a local file that can only be saved in place.
struct in_place_manager : manager_fixture {
    in_place_file place;
    penwise::file_ai_text_document* doc = nullptr;

    void SetUp() override
    {
        ASSERT_FALSE(place.shared.path().empty());
        place.make("old content");
        auto model = std::make_unique<penwise::text::text_document>();
        model->set_plain_text(L"old content");
        model->set_modified(false);
        auto agent = std::make_unique<penwise::text::text_agent>(
            std::make_unique<penwise::cloud_agent_impl>(fake, L"chat", queue), queue, *model,
            penwise::text::doc_access_mode::read);
        manager->add_document([&] {
            return std::make_unique<penwise::file_ai_text_document>(
                place.file, L"", queue, std::move(model), std::move(agent), penwise::ai_text_document::history_type{},
                penwise::file_origin{false, penwise::read_file_stamp(place.file)});
        });
        doc = dynamic_cast<penwise::file_ai_text_document*>(manager->selected_document());
        ASSERT_NE(doc, nullptr);
        doc->text_doc().controller.insert_chars(L"new ");
    }

    /// Saves the document through the manager as the user does, twice; answers
    /// each attempt's dialogs and outcome, a line each.
    std::string save_twice()
    {
        std::string seen;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ui.calls.clear();
            std::optional<bool> saved;
            manager->save(doc, [&saved](bool ok) { saved = ok; });
            run();
            for (const auto& call : ui.calls) {
                seen += call + "; ";
            }
            seen += !saved ? "unanswered" : *saved ? "saved" : "not saved";
            seen += doc->is_modified() ? ", modified\n" : "\n";
        }
        return seen;
    }
};

// A full disk met by a save in place is told as such, every time, and never
// taken for another program's change of the file.
TEST_F(in_place_manager, a_full_disk_is_told_as_such_and_not_as_another_programs_change)
{
    const std::string outcome = as_unprivileged_user([this] { return save_twice(); }, fallocate_answering(ENOSPC));
    const std::string attempt =
        place.with_path("save_error Can't write file <path>: no space left on device; not saved, modified\n");
    EXPECT_EQ(outcome, attempt + attempt);
    EXPECT_EQ(read_file(place.file), "old content");
}

/// A call run in a forked child while the caller goes on: its answer is
/// `result`. The child first calls `prepare`, as `in_forked_child` does.
class forked_call {
public:
    forked_call(const std::function<std::string()>& work, const std::function<std::string()>& prepare)
    {
        int channel[2];
        if (::pipe(channel) != 0) {
            return;
        }
        child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            std::string out = prepare();
            if (out.empty()) {
                out = work();
            }
            [[maybe_unused]] const ssize_t written = ::write(channel[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        answer = channel[0];
    }
    forked_call(const forked_call&) = delete;
    forked_call& operator=(const forked_call&) = delete;
    ~forked_call() { result(); }

    /// Whether the child has ended.
    bool ended()
    {
        if (child <= 0 || reaped || ::waitpid(child, nullptr, WNOHANG) == child) {
            reaped = true;
        }
        return reaped;
    }
    /// What the child answered, once it has ended.
    std::string result()
    {
        if (answer >= 0) {
            char buffer[256];
            for (ssize_t n; (n = ::read(answer, buffer, sizeof buffer)) > 0;) {
                out.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(answer);
            answer = -1;
        }
        if (child > 0 && !reaped) {
            ::waitpid(child, nullptr, 0);
            reaped = true;
        }
        return child > 0 ? out : "<no child>";
    }

private:
    pid_t child = -1;
    int answer = -1;
    bool reaped = false;
    std::string out;
};

/// Holds a save in another process at one point until released: the save
/// calls `hold`, which tells `reached` and waits for `release` (or for the
/// releasing end to close).
class save_gate {
public:
    save_gate()
    {
        if (::pipe(arrived) != 0 || ::pipe(go) != 0) {
            arrived[0] = arrived[1] = go[0] = go[1] = -1;
        }
    }
    ~save_gate()
    {
        release();
        for (const int fd : {arrived[0], arrived[1], go[0]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    save_gate(const save_gate&) = delete;
    save_gate& operator=(const save_gate&) = delete;

    /// In the held process.
    void hold() const
    {
        char c = 'h';
        [[maybe_unused]] const ssize_t told = ::write(arrived[1], &c, 1);
        [[maybe_unused]] const ssize_t released = ::read(go[0], &c, 1);
    }
    /// In the holding process, after the fork: whether the save came to the gate
    /// (false when the child ended before).
    bool reached()
    {
        ::close(std::exchange(arrived[1], -1));
        char c = 0;
        return ::read(arrived[0], &c, 1) == 1;
    }
    void release()
    {
        if (go[1] >= 0) {
            const char c = 'g';
            [[maybe_unused]] const ssize_t sent = ::write(go[1], &c, 1);
            ::close(std::exchange(go[1], -1));
        }
    }

private:
    int arrived[2] = {-1, -1};
    int go[2] = {-1, -1};
};

/// How a save of the file of `in_place_file` goes.
enum class save_kind {
    in_place,  ///< by the user "nobody", who may not make files in its folder
    by_rename, ///< by the superuser, who may
};

/// Makes a forked child of the superuser the saver that saves `how`; an empty
/// text when it could, else why not.
std::string become_saver(save_kind how) { return how == save_kind::in_place ? become_nobody() : std::string(); }

/// The file of `in_place_file`, holding "old content", for saves by the
/// superuser (by rename) and by the user "nobody" (in place).
struct two_savers : writer_fixture {
    in_place_file place;
    std::optional<penwise::file_stamp> before;

    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "saving as another user takes the superuser";
        }
        ASSERT_FALSE(place.shared.path().empty());
        place.make("old content");
        before = penwise::read_file_stamp(place.file);
    }
};

struct concurrent_save_case {
    const char* name;
    save_kind how;
};

void PrintTo(const concurrent_save_case& c, std::ostream* os) { *os << c.name; }

class saves_during_a_rewrite_in_place : public two_savers, public testing::WithParamInterface<concurrent_save_case> {};

// Two programs save one file that only a rewrite in place can save for the
// first one; the first is held after its comparison, before its reservation
// (as a slow disk holds it). The second save, expecting the same old state,
// finds the file locked at once, while the first still holds it: it writes
// nothing, and the first one's text stays.
TEST_P(saves_during_a_rewrite_in_place, find_the_file_locked_and_write_nothing)
{
    const concurrent_save_case& c = GetParam();
    save_gate gate;
    forked_call first(
        [&] {
            bool held = false;
            const auto outcome = penwise::replace_file_content(
                place.file,
                [&](const penwise::byte_sink& sink) {
                    if (!std::exchange(held, true)) {
                        gate.hold(); // while the content is measured for the reservation
                    }
                    return sink(bytes_of("the first save's text"));
                },
                nullptr, before);
            return testing::PrintToString(outcome);
        },
        [] { return become_nobody(); });
    const bool reached = gate.reached();
    forked_call second(
        [&] {
            return testing::PrintToString(
                penwise::replace_file_content(place.file, bytes_of("the second save's text"), nullptr, before));
        },
        [&] { return become_saver(c.how); });
    // The first one is held until the second save has ended: it does not wait for the first.
    const bool answered = reached && penwise::test::wait_until([&] { return second.ended(); });
    gate.release();
    EXPECT_TRUE(reached) << "the first save never came to its reservation: " << first.result();
    EXPECT_TRUE(answered) << "the second save waited for the first";
    EXPECT_EQ(first.result(), "ok");
    EXPECT_EQ(second.result(), "locked");
    EXPECT_EQ(read_file(place.file), "the first save's text");
    EXPECT_EQ(folder_entries(place.folder), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(writer, saves_during_a_rewrite_in_place,
                         testing::Values(concurrent_save_case{"in_place", save_kind::in_place},
                                         concurrent_save_case{"by_rename", save_kind::by_rename}),
                         case_name{});

/// Another program holding an flock of a file, as `flock -s <file> cat` or
/// `flock -x <file> cat` does: a forked child that opens the file, takes the
/// lock, tells so, and holds it until the test releases it (or ends).
class lock_holder {
public:
    lock_holder(const std::filesystem::path& file, int operation)
    {
        int told[2];
        int go[2];
        if (::pipe(told) != 0) {
            return;
        }
        if (::pipe(go) != 0) {
            ::close(told[0]);
            ::close(told[1]);
            return;
        }
        child = ::fork();
        if (child == 0) {
            ::close(told[0]);
            ::close(go[1]);
            // A reader's lock on a descriptor open for reading, a writer's on one open for writing.
            const int fd = ::open(file.c_str(), (operation == LOCK_SH ? O_RDONLY : O_RDWR) | O_CLOEXEC);
            const char answer = fd >= 0 && ::flock(fd, operation) == 0 ? 'y' : 'n';
            [[maybe_unused]] const ssize_t sent = ::write(told[1], &answer, 1);
            char c = 0;
            [[maybe_unused]] const ssize_t released = ::read(go[0], &c, 1);
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(go[0]);
        release_end = go[1];
        char answer = 0;
        holding = child > 0 && ::read(told[0], &answer, 1) == 1 && answer == 'y';
        ::close(told[0]);
    }
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;
    ~lock_holder() { release(); }

    /// Whether the other program took the lock.
    [[nodiscard]] bool holds() const { return holding; }
    /// Whether the other program still runs, holding the lock: it waits for the test.
    [[nodiscard]] bool still_holds() const { return holding && ::waitpid(child, nullptr, WNOHANG) == 0; }
    /// Lets the lock go and waits for the other program's end.
    void release()
    {
        if (release_end >= 0) {
            ::close(std::exchange(release_end, -1));
        }
        if (child > 0) {
            ::waitpid(std::exchange(child, -1), nullptr, 0);
        }
    }

private:
    pid_t child = -1;
    int release_end = -1;
    bool holding = false;
};

/// A file as the kernel tells one from another: by device and inode.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

/// The identity of the file `path` names now; none when there is none.
file_identity identity_of(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? file_identity{info.st_dev, info.st_ino} : file_identity{};
}

/// Hands every call of the system calls `numbers` that this process makes, before
/// it runs, to `on_call` on a thread of its own, which may hold it there; the
/// call then runs as it was made. An empty text when it could, else why not.
/// For a forked child only: it cannot be undone.
std::string supervise_calls(const std::vector<long>& numbers, std::function<void(const seccomp_data&)> on_call)
{
    std::vector<sock_filter> program = call_filter(numbers, SECCOMP_RET_USER_NOTIF);
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    seccomp_notif_sizes sizes{};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
        return "<could not confine>";
    }
    const int listener =
        static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    if (listener < 0) {
        return "<could not supervise calls>";
    }
    std::thread([listener, sizes, on_call = std::move(on_call)] {
        std::vector<std::byte> request(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        std::vector<std::byte> response(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
        for (;;) {
            std::fill(request.begin(), request.end(), std::byte{});
            auto* call = reinterpret_cast<seccomp_notif*>(request.data());
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            on_call(call->data);
            std::fill(response.begin(), response.end(), std::byte{});
            auto* answer = reinterpret_cast<seccomp_notif_resp*>(response.data());
            answer->id = call->id;
            answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
        }
    }).detach();
    return {};
}

/// Watches the calls of the system calls `numbers` that a forked child makes on
/// one file (by a descriptor as their first argument): counts them, and holds
/// the first one, before it runs, at `gate` (when given) until the gate is
/// released. Made before the fork, started in the child.
class file_call_watch {
public:
    file_call_watch(std::vector<long> numbers_, const std::filesystem::path& file, save_gate* gate_ = nullptr)
        : numbers(std::move(numbers_)), watched(identity_of(file)), gate(gate_)
    {
    }

    /// In the child, before the calls: an empty text when it could, else why not.
    std::string start()
    {
        return supervise_calls(numbers, [this](const seccomp_data& call) {
            struct stat info {};
            const std::string descriptor = "/proc/self/fd/" + std::to_string(static_cast<int>(call.args[0]));
            if (::stat(descriptor.c_str(), &info) != 0 || file_identity{info.st_dev, info.st_ino} != watched) {
                return;
            }
            if (seen.fetch_add(1) == 0 && gate != nullptr) {
                gate->hold();
            }
        });
    }
    /// In the child: how many calls it made on the file.
    [[nodiscard]] int calls() const { return seen.load(); }

private:
    std::vector<long> numbers;
    file_identity watched;
    save_gate* gate;
    std::atomic<int> seen{0};
};

/// `start` of the watch, then `become_saver`, as a forked child's preparation.
std::function<std::string()> watched_saver(file_call_watch& watch, save_kind how)
{
    return [&watch, how] {
        const std::string started = watch.start();
        return started.empty() ? become_saver(how) : started;
    };
}

/// Which file another program locks.
enum class locked_file {
    the_file,
    its_save_lock, ///< the save lock file of the file, as another save of this program made it
};

/// The save lock file of `file`.
std::filesystem::path save_lock_of(const std::filesystem::path& file)
{
    return file.parent_path() / ("." + file.filename().string() + ".save-lock");
}

struct held_lock_case {
    const char* name;
    locked_file which;
    int lock;          // LOCK_SH or LOCK_EX, held by another program
    save_kind how;     // how the file is saved meanwhile
    std::string error; // "" when saved; "<path>" stands for the file
};

void PrintTo(const held_lock_case& c, std::ostream* os) { *os << c.name; }

class locks_of_other_programs : public two_savers, public testing::WithParamInterface<held_lock_case> {};

// Another program's lock, held while a save runs, and answered at once: a
// reader's shared lock of the file does not stop a save by rename, which
// leaves the file the reader holds open untouched; an exclusive lock stops it,
// and any lock stops a rewrite in place, which writes the locked file itself;
// another save's lock file stops a save by rename. The save tries the lock
// once: it neither waits for it nor tries again.
TEST_P(locks_of_other_programs, stop_a_save_only_where_it_would_write_what_they_lock)
{
    const held_lock_case& c = GetParam();
    const auto lock_file = save_lock_of(place.file);
    if (c.which == locked_file::its_save_lock) {
        write_file(lock_file, std::string(penwise::save_lock_mark));
    }
    const auto held = c.which == locked_file::the_file ? place.file : lock_file;
    lock_holder other(held, c.lock);
    ASSERT_TRUE(other.holds());
    file_call_watch tries({__NR_flock}, held);
    forked_call save(
        [&] {
            const std::string error = penwise::string_to_utf8(penwise::save_text_file(place.file, L"new content").error);
            return error + " (tried " + std::to_string(tries.calls()) + ")";
        },
        watched_saver(tries, c.how));
    // The other program holds its lock until the save has answered, or a bound has passed.
    const bool answered = penwise::test::wait_until([&] { return save.ended(); });
    EXPECT_TRUE(answered) << "the save waited for the lock";
    EXPECT_TRUE(other.still_holds()) << "the other program let its lock go";
    other.release();
    EXPECT_EQ(save.result(), place.with_path(c.error) + " (tried 1)");
    if (c.error.empty()) {
        EXPECT_EQ(read_file(place.file), "new content");
    } else {
        EXPECT_EQ(read_file(place.file), "old content");
        EXPECT_EQ(penwise::read_file_stamp(place.file), before);
    }
    std::vector<std::string> entries{"f.txt"};
    if (c.which == locked_file::its_save_lock) {
        entries.insert(entries.begin(), lock_file.filename().string());
    }
    EXPECT_EQ(folder_entries(place.folder), entries);
}

const std::string locked_by_another_program = "Can't write file <path>: it is locked by another program";
const std::string saved_by_another_program = "Can't write file <path>: another program is saving it";

INSTANTIATE_TEST_SUITE_P(
    writer, locks_of_other_programs,
    testing::Values(
        held_lock_case{"shared_by_rename", locked_file::the_file, LOCK_SH, save_kind::by_rename, ""},
        held_lock_case{"exclusive_by_rename", locked_file::the_file, LOCK_EX, save_kind::by_rename,
                       locked_by_another_program},
        held_lock_case{"shared_in_place", locked_file::the_file, LOCK_SH, save_kind::in_place,
                       locked_by_another_program},
        held_lock_case{"exclusive_in_place", locked_file::the_file, LOCK_EX, save_kind::in_place,
                       locked_by_another_program},
        held_lock_case{"save_lock_by_rename", locked_file::its_save_lock, LOCK_EX, save_kind::by_rename,
                       saved_by_another_program}),
    case_name{});

/// The files of a folder and what they hold.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& name : folder_entries(folder)) {
        files[name] = read_file(folder / name);
    }
    return files;
}

/// Writes `content` to a new file beside `file`, with the mode of the file
/// of `in_place_file`, and renames it over `file`, as another editor saves.
void replace_by_rename(const std::filesystem::path& file, const std::string& content)
{
    const auto theirs = file.parent_path() / ".theirs";
    write_file(theirs, content);
    std::filesystem::permissions(theirs, std::filesystem::perms(0666));
    std::filesystem::rename(theirs, file);
}

struct moved_name_case {
    const char* name;
    locked_file which; // whose first lock try is held while another program moves its name
    save_kind how;
    bool expecting; // the save expects the file as it was
    /// What another program does meanwhile, in the folder of the file; it
    /// keeps its locks in `holders`.
    std::function<void(const std::filesystem::path& file, std::vector<std::unique_ptr<lock_holder>>& holders)> meanwhile;
    std::string error; // "" when saved; "<path>" stands for the file
    std::map<std::string, std::string> on_disk; // the folder's files afterwards
};

void PrintTo(const moved_name_case& c, std::ostream* os) { *os << c.name; }

class locks_of_a_moved_name : public two_savers, public testing::WithParamInterface<moved_name_case> {};

// A save opens a file, then locks it; where another program gives the name to
// another file in between, the lock taken is of a file the name no longer
// leads to, and the save locks the file it leads to instead: the file another
// save's lock file now is, the new file of another program's save.
TEST_P(locks_of_a_moved_name, follow_the_name_to_the_file_it_leads_to)
{
    const moved_name_case& c = GetParam();
    const auto lock_file = save_lock_of(place.file);
    if (c.which == locked_file::its_save_lock) {
        // Another save's, about to end.
        write_file(lock_file, std::string(penwise::save_lock_mark));
    }
    save_gate gate;
    file_call_watch first_try({__NR_flock}, c.which == locked_file::the_file ? place.file : lock_file, &gate);
    forked_call save(
        [&] {
            const auto result = penwise::replace_file_content(place.file, bytes_of("new content"), nullptr,
                                                              c.expecting ? before : std::nullopt);
            return penwise::string_to_utf8(penwise::save_result(place.file, result).error);
        },
        watched_saver(first_try, c.how));
    std::vector<std::unique_ptr<lock_holder>> holders;
    const bool reached = gate.reached();
    if (reached) {
        c.meanwhile(place.file, holders);
    }
    gate.release();
    EXPECT_TRUE(reached) << "the save never tried the lock: " << save.result();
    EXPECT_EQ(save.result(), place.with_path(c.error));
    holders.clear();
    EXPECT_EQ(folder_files(place.folder), c.on_disk);
}

INSTANTIATE_TEST_SUITE_P(
    writer, locks_of_a_moved_name,
    testing::Values(
        // Another editor keeps a backup of the old file and saves by rename:
        // the save in place writes the new file, not the backup.
        moved_name_case{"rewrite_in_place", locked_file::the_file, save_kind::in_place, false,
                        [](const std::filesystem::path& file, auto&) {
                            std::filesystem::create_hard_link(file, file.string() + "~");
                            replace_by_rename(file, "their text");
                        },
                        "",
                        {{"f.txt", "new content"}, {"f.txt~", "old content"}}},
        // The other save ends, and a third one takes its own lock file.
        moved_name_case{"save_lock", locked_file::its_save_lock, save_kind::by_rename, true,
                        [](const std::filesystem::path& file, auto& holders) {
                            const auto lock_file = save_lock_of(file);
                            std::filesystem::remove(lock_file);
                            write_file(lock_file, std::string(penwise::save_lock_mark));
                            holders.push_back(std::make_unique<lock_holder>(lock_file, LOCK_EX));
                        },
                        saved_by_another_program,
                        {{".f.txt.save-lock", std::string(penwise::save_lock_mark)}, {"f.txt", "old content"}}},
        // Another program's save by rename, then its rewrite in place of the new file.
        moved_name_case{"file_saved_by_rename", locked_file::the_file, save_kind::by_rename, false,
                        [](const std::filesystem::path& file, auto& holders) {
                            replace_by_rename(file, "their text");
                            holders.push_back(std::make_unique<lock_holder>(file, LOCK_EX));
                        },
                        locked_by_another_program,
                        {{"f.txt", "their text"}}}),
    case_name{});

struct unopenable_save_lock_case {
    const char* name;
    bool saving;       // the other user's save runs: it holds its lock file and a shared lock of the file
    std::string error; // "" when saved; "<path>" stands for the file
    std::string on_disk;
};

void PrintTo(const unopenable_save_lock_case& c, std::ostream* os) { *os << c.name; }

class unopenable_save_locks : public writer_fixture, public testing::WithParamInterface<unopenable_save_lock_case> {};

// Another user's save lock file, made under a umask of 077, may not be opened
// by a save of this user, which cannot tell whether the other user's save
// runs: it locks the file itself exclusively instead, which that save's shared
// lock of the file stops at once. With no save running, it goes through.
TEST_P(unopenable_save_locks, leave_the_save_an_exclusive_lock_of_the_file)
{
    const unopenable_save_lock_case& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "saving as another user takes the superuser";
    }
    const reachable_folder shared;
    ASSERT_FALSE(shared.path().empty());
    const auto folder = shared.path() / "open";
    const auto file = folder / "f.txt";
    const auto lock_file = save_lock_of(file);
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
    write_file(file, "old content");
    std::filesystem::permissions(file, std::filesystem::perms(0666));
    write_file(lock_file, std::string(penwise::save_lock_mark));
    std::filesystem::permissions(lock_file, std::filesystem::perms(0600));
    const auto before = penwise::read_file_stamp(file);
    std::optional<lock_holder> save_lock;
    std::optional<lock_holder> file_lock;
    if (c.saving) {
        save_lock.emplace(lock_file, LOCK_EX);
        file_lock.emplace(file, LOCK_SH);
        ASSERT_TRUE(save_lock->holds() && file_lock->holds());
    }
    const std::string error = in_forked_child(
        [&] {
            const auto result = penwise::replace_file_content(file, bytes_of("new content"), nullptr, before);
            return penwise::string_to_utf8(penwise::save_result(file, result).error);
        },
        [] { return become_nobody(); });
    if (c.saving) {
        EXPECT_TRUE(file_lock->still_holds()) << "answered while the other user's save holds its locks";
    }
    std::string expected = c.error;
    if (const auto at = expected.find("<path>"); at != std::string::npos) {
        expected.replace(at, 6, file.string());
    }
    EXPECT_EQ(error, expected);
    EXPECT_EQ(read_file(file), c.on_disk);
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{".f.txt.save-lock", "f.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    writer, unopenable_save_locks,
    testing::Values(unopenable_save_lock_case{"while_that_users_save_runs", true, locked_by_another_program,
                                              "old content"},
                    unopenable_save_lock_case{"left_by_that_users_save", false, "", "new content"}),
    case_name{});

struct replaced_file_case {
    const char* name;
    /// How another program replaces the file meanwhile: answers what went wrong, "" for nothing.
    std::function<std::string(const std::filesystem::path& file)> replace;
    std::string their_text;
};

void PrintTo(const replaced_file_case& c, std::ostream* os) { *os << c.name; }

class rewrites_of_a_replaced_file : public in_place_manager, public testing::WithParamInterface<replaced_file_case> {};

// Another program that takes no lock renames a file over the one a save
// rewrites in place, while the save reserves its room: the text written goes
// into the old file, which no name leads to any more. The save is told as the
// file's change on disk, the document stays modified, and the other
// program's file is left as it is.
TEST_P(rewrites_of_a_replaced_file, are_told_as_a_change_on_disk_and_leave_the_document_modified)
{
    const replaced_file_case& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "replacing a file in a folder that takes no new file takes the superuser";
    }
    save_gate gate;
    file_call_watch reservation({__NR_fallocate}, place.file, &gate);
    forked_call saving(
        [this] {
            ui.calls.clear();
            ui.overwrite_answers.push_back(false);
            std::optional<bool> saved;
            manager->save(doc, [&saved](bool ok) { saved = ok; });
            run();
            std::string seen;
            for (const auto& call : ui.calls) {
                seen += call + "; ";
            }
            seen += !saved ? "unanswered" : *saved ? "saved" : "not saved";
            return seen + (doc->is_modified() ? ", modified" : "");
        },
        watched_saver(reservation, save_kind::in_place));
    const bool reached = gate.reached();
    const std::string replaced = reached ? c.replace(place.file) : std::string();
    const auto theirs = penwise::read_file_stamp(place.file);
    gate.release();
    EXPECT_TRUE(reached) << "the save never reserved its room: " << saving.result();
    EXPECT_EQ(replaced, "");
    EXPECT_EQ(saving.result(), place.with_path("confirm_overwrite <path>; not saved, modified"));
    EXPECT_EQ(read_file(place.file), c.their_text);
    EXPECT_EQ(penwise::read_file_stamp(place.file), theirs);
    EXPECT_EQ(folder_entries(place.folder), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    writer, rewrites_of_a_replaced_file,
    testing::Values(replaced_file_case{"by_another_editor",
                                       [](const std::filesystem::path& file) {
                                           replace_by_rename(file, "their text");
                                           return std::string();
                                       },
                                       "their text"},
                    // Another copy of this program, whose locks fail, saves by rename.
                    replaced_file_case{"by_a_copy_without_locks",
                                       [](const std::filesystem::path& file) {
                                           return in_forked_child(
                                               [&] {
                                                   return penwise::string_to_utf8(
                                                       penwise::save_text_file(file, L"the copy's text").error);
                                               },
                                               calls_answered_with({__NR_flock}, ENOLCK));
                                       },
                                       "the copy's text"}),
    case_name{});

// On a file system without locks (flock answering ENOLCK, as NFS without its
// lock service or a FUSE mount may), a rewrite in place cannot keep another
// save from writing the file at the same time: it writes nothing and says why.
// A save by rename there still goes through: its stamp is compared right
// before its rename, and no rewrite in place writes meanwhile.
TEST_F(writer_fixture, without_locks_a_rewrite_in_place_is_refused_and_a_save_by_rename_goes_through)
{
    const in_place_file place;
    ASSERT_FALSE(place.shared.path().empty());
    place.make("old content");
    const auto before = penwise::read_file_stamp(place.file);
    const auto open_folder = place.shared.path() / "open";
    std::filesystem::create_directories(open_folder);
    std::filesystem::permissions(open_folder, std::filesystem::perms(0777));
    const auto renamed = open_folder / "g.txt";
    write_file(renamed, "old content");
    std::filesystem::permissions(renamed, std::filesystem::perms(0666));
    const std::string outcome = as_unprivileged_user(
        [&] {
            const auto in_place = penwise::save_text_file(place.file, L"new content");
            const auto by_rename = penwise::save_text_file(renamed, L"new content");
            return penwise::string_to_utf8(in_place.error) + "|" + penwise::string_to_utf8(by_rename.error);
        },
        [] { return answer_calls_with({__NR_flock}, ENOLCK); });
    EXPECT_EQ(outcome, place.with_path("Can't write file <path>: no locks available|"));
    EXPECT_EQ(read_file(place.file), "old content");
    EXPECT_EQ(penwise::read_file_stamp(place.file), before);
    EXPECT_EQ(read_file(renamed), "new content");
    EXPECT_EQ(folder_entries(open_folder), std::vector<std::string>{"g.txt"});
}

TEST_F(writer_fixture, the_stamp_of_a_save_is_that_of_the_content_written)
{
    penwise::file_stamp written;
    ASSERT_EQ(penwise::replace_file_content(dir() / "f.txt", bytes_of("abc"), &written), penwise::file_write_status::ok);
    EXPECT_EQ(written.size, 3u);
    EXPECT_EQ(penwise::read_file_stamp(dir() / "f.txt"), written);
}

struct special_target_case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> make; // in the given folder
    std::string reason = "not a regular file";
};

void PrintTo(const special_target_case& c, std::ostream* os) { *os << c.name; }

class special_targets : public writer_fixture, public testing::WithParamInterface<special_target_case> {};

// A FIFO would keep the save waiting until another program reads it.
TEST_P(special_targets, are_refused_at_once_and_left_alone)
{
    const auto path = GetParam().make(dir());
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::optional<fifo_release> watch;
    if (S_ISFIFO(before.st_mode)) {
        watch.emplace(path, fifo_release::blocked::writer);
    }
    const auto saved = penwise::save_text_file(path, L"text");
    if (watch) {
        EXPECT_FALSE(watch->release()) << "opening waited for a reader";
    }
    EXPECT_EQ(penwise::string_to_utf8(saved.error), "Can't open file " + path.string() + " for writing: " + GetParam().reason);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

std::filesystem::path make_fifo(const std::filesystem::path& d)
{
    ::mkfifo((d / "pipe").c_str(), 0600);
    return d / "pipe";
}

std::filesystem::path make_socket(const std::filesystem::path& d)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = (d / "sock").string();
    p.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    return d / "sock";
}

INSTANTIATE_TEST_SUITE_P(
    writer, special_targets,
    testing::Values(special_target_case{"fifo", make_fifo},
                    special_target_case{"fifo_behind_a_link",
                                        [](const std::filesystem::path& d) {
                                            make_fifo(d);
                                            std::filesystem::create_symlink(d / "pipe", d / "link");
                                            return d / "link";
                                        }},
                    special_target_case{"socket", make_socket},
                    special_target_case{"device", [](const std::filesystem::path&) {
                                            return std::filesystem::path("/dev/null");
                                        }},
                    special_target_case{"full_device", [](const std::filesystem::path&) {
                                            return std::filesystem::path("/dev/full");
                                        }},
                    special_target_case{"folder",
                                        [](const std::filesystem::path& d) {
                                            std::filesystem::create_directories(d / "sub");
                                            return d / "sub";
                                        },
                                        "is a directory"}),
    case_name{});

/// Leaves what a save of `file` killed while it writes leaves behind: its
/// temporary file, with the content's start.
void leave_a_killed_save(const std::filesystem::path& file)
{
    in_forked_child([&] {
        penwise::replace_file_content(file, [](const penwise::byte_sink& sink) {
            sink(bytes_of("the start of a"));
            ::_exit(0);
            return false;
        });
        return std::string();
    });
}

/// Whether files in `folder` keep extended attributes of the "user." name space.
bool keeps_user_attributes(const std::filesystem::path& folder)
{
    const auto probe = folder / "attribute-probe";
    write_file(probe, "");
    const bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return kept;
}

TEST_F(writer_fixture, a_successful_save_removes_the_temporary_files_of_killed_saves)
{
    if (!keeps_user_attributes(dir())) {
        GTEST_SKIP() << "the file system of " << dir() << " keeps no extended attributes: nothing is marked";
    }
    write_file(dir() / "f.txt", "old");
    leave_a_killed_save(dir() / "f.txt");
    leave_a_killed_save(dir() / "f.txt");
    ASSERT_EQ(folder_entries(dir()).size(), 3u) << "two temporary files left";
    // Files of other names, and files of such names that no save of this program made.
    const std::vector<std::string> kept{".f.txt.0123456789AB.tmp", ".f.txt.0123456789a.tmp",
                                        ".f.txt.0123456789ab.tmp.x", ".g.txt.0123456789ab.tmp",
                                        "f.txt.0123456789ab.tmp",   ".f.txt.0123456789ab.tmp",
                                        ".f.txt.save-lock"};
    for (const auto& name : kept) {
        write_file(dir() / name, "someone else's");
    }
    std::filesystem::create_directories(dir() / ".f.txt.000000000000.tmp"); // not a file: left alone
    ASSERT_EQ(write(dir() / "f.txt", "new"), penwise::file_write_status::ok);
    EXPECT_EQ(read_file(dir() / "f.txt"), "new");
    std::vector<std::string> expected = kept;
    expected.push_back(".f.txt.000000000000.tmp");
    expected.push_back("f.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(dir()), expected);
    for (const auto& name : kept) {
        EXPECT_EQ(read_file(dir() / name), "someone else's") << name;
    }
}

TEST_F(writer_fixture, a_temporary_file_another_save_holds_locked_stays)
{
    if (!keeps_user_attributes(dir())) {
        GTEST_SKIP() << "the file system of " << dir() << " keeps no extended attributes: nothing is marked";
    }
    write_file(dir() / "f.txt", "old");
    leave_a_killed_save(dir() / "f.txt");
    // As another save holds its temporary file while it writes: marked and locked.
    const auto busy = dir() / ".f.txt.0123456789ab.tmp";
    write_file(busy, "being written");
    ASSERT_EQ(::setxattr(busy.c_str(), penwise::temporary_file_mark, "", 0, 0), 0);
    const int held = ::open(busy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto status = write(dir() / "f.txt", "new");
    ::close(held);
    EXPECT_EQ(status, penwise::file_write_status::ok);
    EXPECT_EQ(read_file(dir() / "f.txt"), "new");
    EXPECT_EQ(read_file(busy), "being written");
    EXPECT_EQ(folder_entries(dir()), (std::vector<std::string>{".f.txt.0123456789ab.tmp", "f.txt"}));
}

TEST_F(writer_fixture, a_save_holds_its_temporary_file_locked_while_it_writes)
{
    write_file(dir() / "f.txt", "old");
    std::vector<std::string> seen;
    const auto status = penwise::replace_file_content(dir() / "f.txt", [&](const penwise::byte_sink& sink) {
        for (const auto& name : folder_entries(dir())) {
            if (name == "f.txt") {
                continue;
            }
            const int fd = ::open((dir() / name).c_str(), O_RDONLY | O_CLOEXEC);
            const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            seen.push_back(name + (free ? " free" : " locked"));
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return sink(bytes_of("new"));
    });
    EXPECT_EQ(status, penwise::file_write_status::ok);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with(".f.txt.") && seen[0].ends_with(".tmp locked")) << seen[0];
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"});
}

struct overlap_case {
    const char* name;
    bool expecting; // the later save expects the file as it was when both began
    penwise::file_write_status status;
    std::string on_disk;
};

void PrintTo(const overlap_case& c, std::ostream* os) { *os << c.name; }

class overlapping_saves : public writer_fixture, public testing::WithParamInterface<overlap_case> {};

// Two saves of one file that both began from its content as it was, the other
// one running whole while this one writes its temporary file: this one, renaming
// second, replaces nothing when it expects the old state; either way the other's
// clean-up leaves its temporary file alone.
TEST_P(overlapping_saves, the_later_one_replaces_only_the_state_it_expects)
{
    const overlap_case& c = GetParam();
    const auto file = dir() / "f.txt";
    write_file(file, "old");
    const auto before = penwise::read_file_stamp(file);
    ASSERT_TRUE(before);
    std::optional<penwise::file_write_status> other;
    const auto status = penwise::replace_file_content(
        file,
        [&](const penwise::byte_sink& sink) {
            other = penwise::replace_file_content(file, bytes_of("theirs"), nullptr, before).status;
            return sink(bytes_of("mine"));
        },
        nullptr, c.expecting ? before : std::nullopt);
    EXPECT_EQ(other, penwise::file_write_status::ok);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_file(file), c.on_disk);
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"}) << "no temporary or lock file stays";
}

INSTANTIATE_TEST_SUITE_P(writer, overlapping_saves,
                         testing::Values(overlap_case{"expecting", true, penwise::file_write_status::changed, "theirs"},
                                         overlap_case{"not_expecting", false, penwise::file_write_status::ok, "mine"}),
                         case_name{});

TEST_F(writer_fixture, a_changed_file_is_reported_as_changed_on_disk)
{
    const auto file = dir() / "f.txt";
    EXPECT_EQ(penwise::string_to_utf8(penwise::save_result(file, penwise::file_write_status::changed).error),
              file.string() + " has been changed on disk by another program");
}

/// A file "f.txt" holding "old", and its save lock held as another save holds
/// it from its comparison through its rename: by another open file description.
struct held_save_lock : writer_fixture {
    const std::filesystem::path file = dir() / "f.txt";
    const std::filesystem::path lock_file = dir() / ".f.txt.save-lock";
    std::optional<penwise::file_stamp> before;
    int held = -1;

    void SetUp() override
    {
        write_file(file, "old");
        before = penwise::read_file_stamp(file);
        held = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    void TearDown() override { release(); }
    /// Ends the lock as a save does: its file goes, then the lock.
    void release()
    {
        if (held >= 0) {
            ::unlink(lock_file.c_str());
            ::close(held);
            held = -1;
        }
    }
};

// The last comparison and the rename are one step against every other save:
// a save whose comparison would fall between another's comparison and rename
// replaces nothing and says so at once, while the other still holds its lock
// (a stopped program, another user's in a shared folder, holds it up no
// longer); once the lock is free, a save expecting the same state goes through.
TEST_F(held_save_lock, a_save_lock_held_elsewhere_fails_the_save_at_once_and_replaces_nothing)
{
    penwise::file_stamp written{};
    const auto outcome = penwise::replace_file_content(file, bytes_of("mine"), &written, before);
    const auto saved = penwise::save_result(file, outcome);
    EXPECT_FALSE(saved.value);
    EXPECT_EQ(penwise::string_to_utf8(saved.error),
              "Can't write file " + file.string() + ": another program is saving it");
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(penwise::read_file_stamp(file), before);
    EXPECT_EQ(folder_entries(dir()), (std::vector<std::string>{".f.txt.save-lock", "f.txt"}))
        << "no temporary file stays, and the other's lock file is left";

    release();
    EXPECT_EQ(penwise::replace_file_content(file, bytes_of("mine"), &written, before), penwise::file_write_status::ok);
    EXPECT_EQ(read_file(file), "mine");
    EXPECT_EQ(penwise::read_file_stamp(file), written);
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"});
}

TEST_F(writer_fixture, a_save_expecting_the_files_state_replaces_it)
{
    const auto file = dir() / "f.txt";
    write_file(file, "old");
    penwise::file_stamp written;
    ASSERT_EQ(penwise::replace_file_content(file, bytes_of("new"), &written, penwise::read_file_stamp(file)),
              penwise::file_write_status::ok);
    EXPECT_EQ(penwise::read_file_stamp(file), written);
    EXPECT_EQ(penwise::replace_file_content(file, bytes_of("newer"), nullptr, written), penwise::file_write_status::ok);
    EXPECT_EQ(read_file(file), "newer");
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"});
}

struct stamp_case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change; // keeps the size and the modification time
};

void PrintTo(const stamp_case& c, std::ostream* os) { *os << c.name; }

class stamps : public writer_fixture, public testing::WithParamInterface<stamp_case> {};

// Another program's change that restores the size and the modification time
// still makes another stamp, and a save expecting the old one replaces nothing.
TEST_P(stamps, tell_a_change_that_restores_size_and_time)
{
    const auto file = dir() / "f.txt";
    write_file(file, "text");
    const auto before = penwise::read_file_stamp(file);
    ASSERT_TRUE(before);
    GetParam().change(file);
    const auto after = penwise::read_file_stamp(file);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size, before->size);
    ASSERT_EQ(after->modified_ns, before->modified_ns);
    EXPECT_NE(after, before);
    EXPECT_EQ(penwise::replace_file_content(file, bytes_of("mine"), nullptr, before),
              penwise::file_write_status::changed);
    EXPECT_EQ(read_file(file), "TEXT");
}

/// Gives `path` the modification time `from` has.
void copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& path)
{
    struct stat info {};
    ::stat(from.c_str(), &info);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

INSTANTIATE_TEST_SUITE_P(writer, stamps,
                         testing::Values(stamp_case{"rewritten_in_place",
                                                    [](const std::filesystem::path& p) {
                                                        const auto copy = p.parent_path() / "time";
                                                        std::filesystem::copy_file(p, copy);
                                                        copy_modification_time(p, copy);
                                                        write_file(p, "TEXT");
                                                        copy_modification_time(copy, p);
                                                        std::filesystem::remove(copy);
                                                    }},
                                         stamp_case{"replaced_by_rename",
                                                    [](const std::filesystem::path& p) {
                                                        const auto other = p.parent_path() / "other";
                                                        write_file(other, "TEXT");
                                                        copy_modification_time(p, other);
                                                        std::filesystem::rename(other, p);
                                                    }}),
                         case_name{});

// The new file takes the old one's place with its owner, group, mode and
// "user." attributes.
TEST_F(writer_fixture, a_save_keeps_the_owner_group_mode_and_user_attributes)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user takes the superuser";
    }
    const auto file = dir() / "f.txt";
    write_file(file, "old");
    ASSERT_EQ(::chown(file.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(file.c_str(), 02640), 0);
    const bool attributes = ::setxattr(file.c_str(), "user.origin", "web", 3, 0) == 0; // none on some file systems
    ASSERT_EQ(write(file, "new"), penwise::file_write_status::ok);
    EXPECT_EQ(read_file(file), "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    EXPECT_EQ(info.st_gid, 23456u);
    EXPECT_EQ(info.st_mode & 07777, 02640u);
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(file.c_str(), "user.origin", value, sizeof value), 3);
        EXPECT_STREQ(value, "web");
        EXPECT_EQ(::getxattr(file.c_str(), penwise::temporary_file_mark, nullptr, 0), -1) << "no temporary file's mark";
    }
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"});
}

const char* const access_acl = "system.posix_acl_access";

struct acl_entry {
    std::uint16_t tag;
    std::uint16_t rights;
    std::uint32_t id = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
};

/// An ACL in the kernel's attribute form, of entries in the kernel's order:
/// owner, users by id, owning group, groups by id, mask, others.
std::string acl_attribute(std::initializer_list<acl_entry> entries)
{
    std::string out;
    const auto put = [&out](auto value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(static_cast<std::uint32_t>(htole32(POSIX_ACL_XATTR_VERSION)));
    for (const acl_entry& entry : entries) {
        put(static_cast<std::uint16_t>(htole16(entry.tag)));
        put(static_cast<std::uint16_t>(htole16(entry.rights)));
        put(static_cast<std::uint32_t>(htole32(entry.id)));
    }
    return out;
}

constexpr std::uint32_t nobody = 65534;

/// Mode 640 with the user "nobody" allowed to write: the mask, and so the
/// mode's group bits, read rw-, while the owning group may only read.
const std::string nobody_may_write = acl_attribute(
    {{ACL_USER_OBJ, 6}, {ACL_USER, 6, nobody}, {ACL_GROUP_OBJ, 4}, {ACL_MASK, 6}, {ACL_OTHER, 0}});

std::optional<std::string> attribute(const std::filesystem::path& path, const char* name)
{
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(size));
    return value;
}

/// Whether the file system of `folder` keeps POSIX ACLs (tmpfs does only with CONFIG_TMPFS_POSIX_ACL).
bool keeps_acls(const std::filesystem::path& folder)
{
    const auto probe = folder / "acl-probe";
    write_file(probe, "");
    const bool kept = ::setxattr(probe.c_str(), access_acl, nobody_may_write.data(), nobody_may_write.size(), 0) == 0;
    std::filesystem::remove(probe);
    return kept;
}

struct acl_case {
    const char* name;
    std::string folder_default; // the folder's default ACL, which new files there take; empty for none
    std::string file_acl;       // empty for none
};

void PrintTo(const acl_case& c, std::ostream* out) { *out << c.name; }

class acl_saves : public writer_fixture, public testing::WithParamInterface<acl_case> {};

// The new file takes over the old one's access ACL, or none where it had
// none, whatever the folder gives new files.
TEST_P(acl_saves, keep_the_files_own_access_acl)
{
    const acl_case& c = GetParam();
    if (!keeps_acls(dir())) {
        GTEST_SKIP() << "the file system of " << dir() << " keeps no POSIX ACLs";
    }
    const auto folder = dir() / "shared";
    const auto file = folder / "f.txt";
    std::filesystem::create_directories(folder);
    write_file(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (!c.file_acl.empty()) {
        ASSERT_EQ(::setxattr(file.c_str(), access_acl, c.file_acl.data(), c.file_acl.size(), 0), 0);
    }
    if (!c.folder_default.empty()) {
        ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", c.folder_default.data(),
                             c.folder_default.size(), 0),
                  0);
    }
    const auto acl_before = attribute(file, access_acl);
    ASSERT_EQ(acl_before.has_value(), !c.file_acl.empty());
    const mode_t mode_before = mode_of(file);
    ASSERT_EQ(write(file, "new"), penwise::file_write_status::ok);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(attribute(file, access_acl), acl_before);
    EXPECT_EQ(mode_of(file), mode_before);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    writer, acl_saves,
    testing::Values(acl_case{"file_with_an_acl", "", nobody_may_write},
                    acl_case{"file_without_one_in_a_folder_giving_one",
                             acl_attribute({{ACL_USER_OBJ, 7}, {ACL_USER, 6, nobody}, {ACL_GROUP_OBJ, 5},
                                            {ACL_MASK, 7}, {ACL_OTHER, 0}}),
                             ""}),
    case_name{});

struct unkept_acl_case {
    const char* name;
    std::string acl;
    mode_t mode_before; // the group bits show the mask
    mode_t mode_after;  // the group bits show what the owning group may do in effect
};

void PrintTo(const unkept_acl_case& c, std::ostream* out) { *out << c.name; }

class unkept_acls : public writer_fixture, public testing::WithParamInterface<unkept_acl_case> {};

// Where the new file cannot take the ACL (injected: every extended attribute
// is refused to it, as a file system without ACLs does), the owning group gets
// only what it had, never the rights of the mask, and no user or group the ACL
// named gets more than its entry gave it, in the group or the other class.
TEST_P(unkept_acls, leave_the_owning_group_its_own_rights)
{
    const unkept_acl_case& c = GetParam();
    const reachable_folder shared;
    ASSERT_FALSE(shared.path().empty());
    if (!keeps_acls(shared.path())) {
        GTEST_SKIP() << "the file system of " << shared.path() << " keeps no POSIX ACLs";
    }
    const auto folder = shared.path() / "open";
    const auto file = folder / "f.txt";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
    write_file(file, "old");
    ASSERT_EQ(::setxattr(file.c_str(), access_acl, c.acl.data(), c.acl.size(), 0), 0);
    ASSERT_EQ(mode_of(file), c.mode_before);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0) << "the saver's own, so that its owner and group stay";
    }
    const std::string status = as_unprivileged_user(
        [&] { return testing::PrintToString(penwise::replace_file_content(file, bytes_of("new"))); },
        [] { return answer_calls_with({__NR_fsetxattr}, EOPNOTSUPP); });
    EXPECT_EQ(status, "attributes_unkept access_acl (EOPNOTSUPP)") << "the text is saved, and the loss told";
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(attribute(file, access_acl), std::nullopt);
    EXPECT_EQ(mode_of(file), c.mode_after);
}

INSTANTIATE_TEST_SUITE_P(
    writer, unkept_acls,
    testing::Values(unkept_acl_case{"mask_granting_more_than_the_group", nobody_may_write, 0660, 0640},
                    // The owning group may do more than the mask lets through.
                    unkept_acl_case{"mask_granting_less_than_the_group",
                                    acl_attribute({{ACL_USER_OBJ, 6}, {ACL_GROUP_OBJ, 6}, {ACL_GROUP, 6, 12345},
                                                   {ACL_MASK, 4}, {ACL_OTHER, 6}}),
                                    0646, 0644},
                    // The user 12345 may do nothing; others may read.
                    unkept_acl_case{"named_user_with_fewer_rights_than_others",
                                    acl_attribute({{ACL_USER_OBJ, 6}, {ACL_USER, 0, 12345}, {ACL_GROUP_OBJ, 4},
                                                   {ACL_MASK, 4}, {ACL_OTHER, 4}}),
                                    0644, 0600},
                    // The group 12345 may only read what others may write.
                    unkept_acl_case{"named_group_with_fewer_rights_than_others",
                                    acl_attribute({{ACL_USER_OBJ, 6}, {ACL_GROUP_OBJ, 6}, {ACL_GROUP, 4, 12345},
                                                   {ACL_MASK, 6}, {ACL_OTHER, 6}}),
                                    0666, 0664}),
    case_name{});

/// "read" when the user `uid` (with the group of the same number and the
/// supplementary `groups`) may open the file at `path` for reading, "denied"
/// when not.
std::string read_access_of(const std::filesystem::path& path, uid_t uid, const std::vector<gid_t>& groups)
{
    return in_forked_child(
        [&] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return std::string(errno == EACCES ? "denied" : "<could not open>");
            }
            ::close(fd);
            return std::string("read");
        },
        [&] {
            const bool dropped =
                ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
            return dropped ? std::string() : std::string("<could not drop privileges>");
        });
}

struct inherited_acl_case {
    const char* name;
    std::string acl;         // of the old file, mode 640 owned by root:root; empty for none
    std::vector<long> calls; // answered `error`
    int error;
    bool from_the_start;     // else from the start of the content's writing on
    bool saved;              // the new text is in the file
    std::string outcome;     // of the save, empty for none; "<path>" stands for the file
};

void PrintTo(const inherited_acl_case& c, std::ostream* out) { *out << c.name; }

class inherited_acls : public writer_fixture, public testing::WithParamInterface<inherited_acl_case> {};

// The new file takes the folder's default ACL when it is made. Where the old
// file's ACL (or its having none) cannot then replace it, the users and groups
// that default ACL names, whom the old file let in no further than others,
// still cannot read the saved file: it is saved without the inherited ACL, or
// not at all, where that cannot be taken off before its text is written.
TEST_P(inherited_acls, give_the_users_they_name_nothing_when_the_acl_cannot_be_kept)
{
    const inherited_acl_case& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "reading as other users takes the superuser";
    }
    const reachable_folder shared;
    ASSERT_FALSE(shared.path().empty());
    if (!keeps_acls(shared.path())) {
        GTEST_SKIP() << "the file system of " << shared.path() << " keeps no POSIX ACLs";
    }
    const auto folder = shared.path() / "open";
    const auto file = folder / "f.txt";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    write_file(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (!c.acl.empty()) {
        ASSERT_EQ(::setxattr(file.c_str(), access_acl, c.acl.data(), c.acl.size(), 0), 0);
    }
    const std::string folder_default = acl_attribute({{ACL_USER_OBJ, 7},
                                                      {ACL_USER, 7, nobody},
                                                      {ACL_GROUP_OBJ, 7},
                                                      {ACL_GROUP, 7, 23456},
                                                      {ACL_MASK, 7},
                                                      {ACL_OTHER, 0}});
    ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", folder_default.data(), folder_default.size(), 0),
              0);
    const std::vector<std::pair<uid_t, std::vector<gid_t>>> readers{{nobody, {}}, {12345, {23456}}};
    for (const auto& [uid, groups] : readers) {
        ASSERT_EQ(read_access_of(file, uid, groups), "denied") << uid;
    }

    const std::string outcome = in_forked_child(
        [&] {
            const auto bytes = bytes_of("new");
            const auto result = penwise::replace_file_content(file, [&](const penwise::byte_sink& sink) {
                return (c.from_the_start || answer_calls_with(c.calls, c.error)) && sink(bytes);
            });
            return penwise::string_to_utf8(penwise::save_result(file, result).error);
        },
        [&] { return c.from_the_start ? calls_answered_with(c.calls, c.error)() : std::string(); });
    std::string expected = c.outcome;
    if (const auto at = expected.find("<path>"); at != std::string::npos) {
        expected.replace(at, 6, file.string());
    }
    EXPECT_EQ(outcome, expected);
    EXPECT_EQ(read_file(file), c.saved ? "new" : "old");
    EXPECT_EQ(attribute(file, access_acl), std::nullopt);
    EXPECT_EQ(mode_of(file), 0640u);
    for (const auto& [uid, groups] : readers) {
        EXPECT_EQ(read_access_of(file, uid, groups), "denied") << uid;
    }
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"f.txt"});
}

const std::string acl_of_one_reader = acl_attribute(
    {{ACL_USER_OBJ, 6}, {ACL_USER, 4, 34567}, {ACL_GROUP_OBJ, 4}, {ACL_MASK, 4}, {ACL_OTHER, 0}});

INSTANTIATE_TEST_SUITE_P(
    writer, inherited_acls,
    testing::Values(inherited_acl_case{"acl_refused", acl_of_one_reader, {__NR_fsetxattr}, EPERM, false, true,
                                       "Can't keep the access control list of file <path>, though its text is "
                                       "saved: operation not permitted"},
                    inherited_acl_case{"acl_without_room", acl_of_one_reader, {__NR_fsetxattr}, ENOSPC, false, true,
                                       "Can't keep the access control list of file <path>, though its text is "
                                       "saved: no space left on device"},
                    // The old file has no ACL, and the inherited one cannot be removed.
                    inherited_acl_case{"inherited_acl_kept", "", {__NR_fremovexattr}, EPERM, true, false,
                                       "Can't write file <path>: operation not permitted"},
                    // Seen on the file, its removal said to be unsupported: not taken for a file system without ACLs.
                    inherited_acl_case{"inherited_acl_removal_unsupported", "", {__NR_fremovexattr}, EOPNOTSUPP, true,
                                       false, "Can't write file <path>: operation not supported"},
                    // The new file's ACL said to be unsupported where the old file's was read: it is removed still.
                    inherited_acl_case{"inherited_acl_check_unsupported", "", {__NR_fgetxattr}, EOPNOTSUPP, true, true,
                                       ""},
                    // ... and where that removal is said to be unsupported too, the save is refused.
                    inherited_acl_case{"inherited_acl_check_and_removal_unsupported",
                                       "",
                                       {__NR_fgetxattr, __NR_fremovexattr},
                                       EOPNOTSUPP,
                                       true,
                                       false,
                                       "Can't write file <path>: operation not supported"}),
    case_name{});
/// Drops `capability` from this process's effective and permitted sets; an
/// empty text when it could, else why not. For a forked child only.
std::string drop_capability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return "<no capabilities to read>";
    }
    const auto bit = static_cast<__u32>(1) << (capability % 32);
    data[capability / 32].effective &= ~bit;
    data[capability / 32].permitted &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0 ? std::string() : std::string("<could not drop a capability>");
}

/// Who saves a file owned by others.
enum class saver {
    root_without_chown,  ///< the superuser without the right to give files away, in no other group
    nobody,              ///< the user "nobody", in no other group
    nobody_in_the_group, ///< the user "nobody", also in the file's group 23456
};

std::string become(saver who)
{
    switch (who) {
    case saver::root_without_chown:
        return ::setgroups(0, nullptr) == 0 ? drop_capability(CAP_CHOWN) : std::string("<could not leave the groups>");
    case saver::nobody:
        return become_nobody();
    case saver::nobody_in_the_group:
        return become_nobody({23456});
    }
    return "<no such saver>";
}

struct unkept_identity_case {
    const char* name;
    saver who;
    uid_t owner;        // of the old file
    gid_t group;
    mode_t mode;
    std::string acl;    // its access ACL; empty for none
    uid_t owner_after;  // of the saved file
    gid_t group_after;
    mode_t mode_after;
    std::string acl_after;
};

void PrintTo(const unkept_identity_case& c, std::ostream* os) { *os << c.name; }

class unkept_identities : public writer_fixture, public testing::WithParamInterface<unkept_identity_case> {};

// A save whose new file cannot take the old one's owner or group gives no one
// in the file's group or other class more than the old file gave them.
TEST_P(unkept_identities, give_no_one_more_rights_than_before)
{
    const unkept_identity_case& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user takes the superuser";
    }
    const reachable_folder shared;
    ASSERT_FALSE(shared.path().empty());
    const auto folder = shared.path() / "open";
    const auto file = folder / "f.txt";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
    if (!c.acl.empty() && !keeps_acls(folder)) {
        GTEST_SKIP() << "the file system of " << folder << " keeps no POSIX ACLs";
    }
    write_file(file, "old");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
        ASSERT_EQ(::setxattr(file.c_str(), access_acl, c.acl.data(), c.acl.size(), 0), 0);
    }
    const std::string status = in_forked_child(
        [&] { return testing::PrintToString(penwise::replace_file_content(file, bytes_of("new"))); },
        [&] { return become(c.who); });
    EXPECT_EQ(status, "ok");
    EXPECT_EQ(read_file(file), "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner_after);
    EXPECT_EQ(info.st_gid, c.group_after);
    EXPECT_EQ(info.st_mode & 07777, c.mode_after) << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(attribute(file, access_acl), c.acl_after.empty() ? std::nullopt : std::optional(c.acl_after));
    EXPECT_EQ(attribute(file, penwise::temporary_file_mark), std::nullopt) << "the saved file is no temporary one";
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    writer, unkept_identities,
    testing::Values(
        // The group "bin" (2) read it; the superuser's own group did not.
        unkept_identity_case{"group_the_saver_may_not_give", saver::root_without_chown, 0, 2, 0640, "", 0, 0, 0600, ""},
        // The group "bin" was kept from reading what others may read.
        unkept_identity_case{"group_kept_from_what_others_may", saver::root_without_chown, 0, 2, 0604, "", 0, 0, 0600,
                             ""},
        unkept_identity_case{"set_group_id", saver::root_without_chown, 0, 2, 02664, "", 0, 0, 0644, ""},
        unkept_identity_case{"owner_and_group_of_others", saver::nobody, 12345, 23456, 0646, "", 65534, 65534, 0644,
                             ""},
        unkept_identity_case{"owner_of_another_in_the_savers_group", saver::nobody_in_the_group, 12345, 23456, 0664,
                             "", 65534, 23456, 0664, ""},
        // The old owner could not write it, so its new owner may not either.
        unkept_identity_case{"owner_without_the_right_to_write", saver::nobody_in_the_group, 12345, 23456, 0464, "",
                             65534, 23456, 0444, ""},
        unkept_identity_case{"acl_of_another_owner_and_group", saver::nobody, 0, 0, 0640, nobody_may_write, 65534,
                             65534, 0660,
                             acl_attribute({{ACL_USER_OBJ, 6}, {ACL_USER, 6, nobody}, {ACL_GROUP_OBJ, 0}, {ACL_MASK, 6},
                                            {ACL_OTHER, 0}})}),
    case_name{});

struct chown_only_case {
    const char* name;
    mode_t mode;
    mode_t mode_after;
    std::string error; // of the save; "<path>" stands for the file
};

void PrintTo(const chown_only_case& c, std::ostream* os) { *os << c.name; }

class saves_that_may_only_give_files_away : public writer_fixture,
                                            public testing::WithParamInterface<chown_only_case> {};

// A saver that may give a file to its owner but not change or write other
// users' files (CAP_CHOWN without CAP_FOWNER and CAP_DAC_OVERRIDE) sets the
// mode and the attributes first, and gives the file away last: the file keeps
// all of them, carries no mark, and the saver can open it again. What it
// still cannot keep, it says.
TEST_P(saves_that_may_only_give_files_away, set_everything_before_the_owner)
{
    const chown_only_case& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user takes the superuser";
    }
    const reachable_folder shared;
    ASSERT_FALSE(shared.path().empty());
    const auto folder = shared.path() / "open";
    const auto file = folder / "f.txt";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
    write_file(file, "old");
    ASSERT_EQ(::chown(file.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const bool attributes = ::setxattr(file.c_str(), "user.note", "kept", 4, 0) == 0; // none on some file systems
    const std::string outcome = in_forked_child(
        [&] {
            std::string out = penwise::string_to_utf8(penwise::save_text_file(file, L"new").error);
            const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            out += again >= 0 ? "" : " (cannot be opened again)";
            if (again >= 0) {
                ::close(again);
            }
            return out;
        },
        [] {
            for (const int capability : {CAP_FOWNER, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
                if (std::string failed = drop_capability(capability); !failed.empty()) {
                    return failed;
                }
            }
            return std::string();
        });
    std::string expected = c.error;
    if (const auto at = expected.find("<path>"); at != std::string::npos) {
        expected.replace(at, 6, file.string());
    }
    EXPECT_EQ(outcome, expected);
    EXPECT_EQ(read_file(file), "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    EXPECT_EQ(info.st_gid, 23456u);
    EXPECT_EQ(info.st_mode & 07777, c.mode_after) << std::oct << (info.st_mode & 07777);
    if (attributes) {
        EXPECT_EQ(attribute(file, "user.note"), std::optional<std::string>("kept"));
        EXPECT_EQ(attribute(file, penwise::temporary_file_mark), std::nullopt) << "the saved file is no temporary one";
    }
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    writer, saves_that_may_only_give_files_away,
    testing::Values(chown_only_case{"mode_and_attributes", 0646, 0646, ""},
                    // A change of owner takes the set-user-ID bit, which only the owner may set again.
                    chown_only_case{"set_user_id", 04646, 0646,
                                    "Can't keep the permission bits of file <path>, though its text is saved: "
                                    "operation not permitted"}),
    case_name{});

// Another user's writable file in a folder with the sticky bit set may be
// written but not replaced: it is saved in place.
TEST_F(writer_fixture, another_users_file_in_a_sticky_folder_is_saved_in_place)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making another user's file takes the superuser";
    }
    const reachable_folder shared;
    ASSERT_FALSE(shared.path().empty());
    const auto folder = shared.path() / "sticky";
    const auto file = folder / "f.txt";
    std::filesystem::create_directories(folder);
    write_file(file, "old content");
    ASSERT_EQ(::chown(file.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto stamp = penwise::read_file_stamp(file);
    const std::string status = as_unprivileged_user([&] {
        return testing::PrintToString(penwise::replace_file_content(file, bytes_of("new content"), nullptr, stamp));
    });
    EXPECT_EQ(status, "ok");
    EXPECT_EQ(read_file(file), "new content");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
    EXPECT_EQ(after.st_uid, 12345u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"f.txt"});
}

/// The calls that read an attribute of the old file (by its name) and of the new one.
const std::vector<long> attribute_reads{__NR_getxattr, __NR_fgetxattr};

/// Every call on extended attributes: a file system that keeps none (a FUSE
/// file system without them) answers EOPNOTSUPP to each. (ramfs answers
/// listxattr() with an empty list.)
const std::vector<long> attribute_calls{
    __NR_getxattr,    __NR_lgetxattr,    __NR_fgetxattr,    __NR_setxattr,  __NR_lsetxattr,  __NR_fsetxattr,
    __NR_removexattr, __NR_lremovexattr, __NR_fremovexattr, __NR_listxattr, __NR_llistxattr, __NR_flistxattr};

struct acl_read_case {
    const char* name;
    std::vector<long> calls; // answered `answer`, for the old file and the new one
    int answer;
    std::string error;       // empty for success; "<path>" stands for the file
};

void PrintTo(const acl_read_case& c, std::ostream* os) { *os << c.name; }

class acl_reads : public writer_fixture, public testing::WithParamInterface<acl_read_case> {};

// An access ACL that is there but cannot be read could not be carried over:
// the save fails with the reason and leaves the file as it was. Having none,
// or a file system without them, is no failure.
TEST_P(acl_reads, that_fail_fail_the_save_and_leave_the_file)
{
    const acl_read_case& c = GetParam();
    const auto file = dir() / "f.txt";
    write_file(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string error = in_forked_child(
        [&] { return penwise::string_to_utf8(penwise::save_text_file(file, L"new").error); },
        calls_answered_with(c.calls, c.answer));
    std::string expected = c.error;
    if (const auto at = expected.find("<path>"); at != std::string::npos) {
        expected.replace(at, 6, file.string());
    }
    EXPECT_EQ(error, expected);
    EXPECT_EQ(read_file(file), c.error.empty() ? "new" : "old");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(writer, acl_reads,
                         testing::Values(acl_read_case{"none", attribute_reads, ENODATA, ""},
                                         acl_read_case{"no_extended_attributes_on_the_file_system",
                                                       attribute_calls, EOPNOTSUPP, ""},
                                         acl_read_case{"input_output_error", attribute_reads, EIO,
                                                       "Can't write file <path>: input/output error"},
                                         acl_read_case{"no_memory_in_the_kernel", attribute_reads, ENOMEM,
                                                       "Can't write file <path>: cannot allocate memory"}),
                         case_name{});

/// Mounts a ramfs of this process's own at `folder` (in a mount namespace of
/// its own, so that it goes with the process); an empty text when it could,
/// else why not. For a forked child only.
std::string mount_ramfs(const std::filesystem::path& folder)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) != 0) {
        return std::string("<no ramfs: ") + std::strerror(errno) + ">";
    }
    return {};
}

// A file on a file system that keeps no extended attributes (ramfs, which
// answers EOPNOTSUPP to reading, setting and removing any of them) is replaced
// by a new file with the new text and the old mode, and nothing else stays.
TEST_F(writer_fixture, a_file_on_ramfs_is_replaced_with_its_mode)
{
    const auto folder = dir() / "ramfs";
    const auto file = folder / "f.txt";
    std::filesystem::create_directories(folder);
    const std::string outcome = in_forked_child(
        [&] {
            write_file(file, "old");
            struct stat before {};
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return std::string("<no file>");
            }
            const bool made = ::fchmod(fd, 0640) == 0 && ::fstat(fd, &before) == 0;
            const int removal = ::fremovexattr(fd, access_acl) == 0 ? 0 : errno;
            ::close(fd);
            if (!made) {
                return std::string("<no file>");
            }
            // A ramfs that kept extended attributes would not be such a file system.
            if (removal != EOPNOTSUPP) {
                return std::string("<no ramfs without extended attributes: the removal of an ACL answers ") +
                       (removal == 0 ? "success" : std::strerror(removal)) + ">";
            }
            const std::string error = penwise::string_to_utf8(penwise::save_text_file(file, L"new").error);
            struct stat after {};
            ::stat(file.c_str(), &after);
            std::ostringstream out;
            out << "error: \"" << error << "\", text: " << read_file(file) << ", mode: " << std::oct
                << (after.st_mode & 07777) << (after.st_ino != before.st_ino ? ", a new file" : ", the same file")
                << ", entries: " << testing::PrintToString(folder_entries(folder));
            return out.str();
        },
        [&] { return mount_ramfs(folder); });
    if (outcome.starts_with("<no ramfs")) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome, "error: \"\", text: new, mode: 640, a new file, entries: { \"f.txt\" }");
}

struct termination_case {
    const char* name;
    int signal;
};

void PrintTo(const termination_case& c, std::ostream* os) { *os << c.name; }

class terminated_in_place_saves : public writer_fixture, public testing::WithParamInterface<termination_case> {};

// A request to end the program that comes while a file is rewritten in place
// takes effect once the file holds the whole new content, not halfway.
TEST_P(terminated_in_place_saves, end_the_program_once_the_file_is_whole)
{
    const int signal = GetParam().signal;
    const in_place_file place;
    ASSERT_FALSE(place.shared.path().empty());
    place.make(repeated("an old line of the file\n", 100'000));
    const std::wstring line = L"a new line, longer than the old ones";
    constexpr std::size_t lines = 100'000; // several chunks of the writer
    int status = 0;
    const std::string outcome = as_unprivileged_user(
        [&] {
            int pass = 0; // the first one measures the text, the second writes it
            bool sent = false;
            const penwise::text_lines text{lines, [&](std::size_t first, std::span<std::wstring_view> out) {
                                               pass += first == 0 ? 1 : 0;
                                               if (pass == 2 && first >= lines / 2 && !sent) {
                                                   sent = true;
                                                   ::kill(::getpid(), signal);
                                               }
                                               std::fill(out.begin(), out.end(), std::wstring_view(line));
                                           }};
            return std::string("returned: ") +
                   penwise::string_to_utf8(penwise::save_text_file(place.file, text).error);
        },
        {}, &status);
    EXPECT_EQ(outcome, "") << "the program went on after the save";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
    std::string expected;
    for (std::size_t i = 0; i < lines; ++i) {
        expected += (i == 0 ? "" : "\n") + penwise::string_to_utf8(line);
    }
    EXPECT_TRUE(same_text(read_file(place.file), expected));
    EXPECT_EQ(folder_entries(place.folder), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(writer, terminated_in_place_saves,
                         testing::Values(termination_case{"terminate", SIGTERM},
                                         termination_case{"interrupt", SIGINT},
                                         termination_case{"hang_up", SIGHUP}),
                         case_name{});

struct exception_case {
    const char* name;
    std::function<void()> fail;
    std::string reason;
};

void PrintTo(const exception_case& c, std::ostream* os) { *os << c.name; }

const auto exception_cases = testing::Values(
    exception_case{"out_of_memory", [] { throw std::bad_alloc(); }, "not enough memory"},
    exception_case{"standard_exception", [] { throw std::runtime_error("the text is gone"); }, "the text is gone"},
    exception_case{"other_exception", [] { throw 42; }, "unexpected error"});

class text_save_exceptions : public writer_fixture, public testing::WithParamInterface<exception_case> {};

// An exception while the text is handed over fails the save with its reason,
// worded as everywhere, and leaves the file and its folder as they were.
TEST_P(text_save_exceptions, fail_the_save_with_the_reason)
{
    const exception_case& c = GetParam();
    const auto file = dir() / "f.txt";
    write_file(file, "old");
    const penwise::text_lines text{1, [&c](std::size_t, std::span<std::wstring_view>) { c.fail(); }};
    const auto saved = penwise::save_text_file(file, text);
    EXPECT_FALSE(saved.value);
    EXPECT_EQ(penwise::string_to_utf8(saved.error), c.reason);
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(writer, text_save_exceptions, exception_cases, case_name{});

/// The fixture's settings store, whose next change after `fail_next_change`
/// fails with the given exception instead, as one out of memory does.
class failing_settings : public penwise::settings_storage {
public:
    explicit failing_settings(penwise::settings_storage& real_) : real(real_) {}
    void fail_next_change(std::function<void()> fail) { armed = std::move(fail); }

    bool try_read_string(const std::string& key, std::string& value) const override
    {
        return real.try_read_string(key, value);
    }
    void write_string(const std::string& key, const std::string& value) override
    {
        change();
        real.write_string(key, value);
    }
    bool try_read_wstring(const std::string& key, std::wstring& value) const override
    {
        return real.try_read_wstring(key, value);
    }
    void write_wstring(const std::string& key, const std::wstring& value) override
    {
        change();
        real.write_wstring(key, value);
    }
    void remove(const std::string& key) override
    {
        change();
        real.remove(key);
    }
    [[nodiscard]] std::size_t count_keys_below(const std::string& group) const override
    {
        return real.count_keys_below(group);
    }

private:
    void change()
    {
        if (const auto fail = std::exchange(armed, nullptr)) {
            fail();
        }
    }

    penwise::settings_storage& real;
    std::function<void()> armed;
};

class storage_exceptions : public fs_storage_fixture, public testing::WithParamInterface<exception_case> {};

// An exception on the way is delivered as the operation's error, worded as
// everywhere, and never leaves the call.
TEST_P(storage_exceptions, are_delivered_with_their_reason)
{
    failing_settings faulty(*settings);
    store = std::make_unique<filesystem_document_storage>(root(), faulty, queue, key);
    const auto item = create("x");
    faulty.fail_next_change(GetParam().fail);
    const auto deleted = call<bool>([&](auto cb) { return store->delete_document(item.id, cb); });
    EXPECT_FALSE(deleted.value);
    EXPECT_EQ(penwise::string_to_utf8(deleted.error), GetParam().reason);
    store.reset();
}

INSTANTIATE_TEST_SUITE_P(fs_storage, storage_exceptions, exception_cases, case_name{});

struct lock_file_case {
    const char* name;
    std::string content; // of the file found under the lock file's name
    bool removed;
};

void PrintTo(const lock_file_case& c, std::ostream* os) { *os << c.name; }

class found_lock_files : public writer_fixture, public testing::WithParamInterface<lock_file_case> {};

// A save locks whatever file it finds under its lock file's name, and removes
// it afterwards only when a save of this program made it.
TEST_P(found_lock_files, are_removed_only_when_a_save_made_them)
{
    const lock_file_case& c = GetParam();
    const auto file = dir() / "f.txt";
    const auto lock_file = dir() / ".f.txt.save-lock";
    write_file(file, "old");
    write_file(lock_file, c.content);
    EXPECT_EQ(penwise::replace_file_content(file, bytes_of("new"), nullptr, penwise::read_file_stamp(file)),
              penwise::file_write_status::ok);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(std::filesystem::exists(lock_file), !c.removed);
    if (!c.removed) {
        EXPECT_EQ(read_file(lock_file), c.content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    writer, found_lock_files,
    testing::Values(lock_file_case{"left_by_a_killed_save", std::string(penwise::save_lock_mark), true},
                    lock_file_case{"another_programs_file", "notes", false},
                    lock_file_case{"another_programs_empty_file", "", false},
                    lock_file_case{"another_programs_file_beginning_with_the_mark",
                                   std::string(penwise::save_lock_mark) + "more", false}),
    case_name{});

// A save killed as it writes the mark of its lock file leaves no lock file
// without the mark, which no later save could tell from another program's:
// what it leaves, later saves remove.
TEST_F(writer_fixture, a_save_killed_while_it_makes_its_lock_file_leaves_nothing_for_good)
{
    if (!keeps_user_attributes(dir())) {
        GTEST_SKIP() << "the file system of " << dir() << " keeps no extended attributes: nothing is marked";
    }
    const auto file = dir() / "f.txt";
    write_file(file, "old");
    int status = 0;
    in_forked_child(
        [&] {
            penwise::replace_file_content(file, [](const penwise::byte_sink& sink) {
                const bool written = sink(bytes_of("new"));
                // From now on the first write(), the lock file's mark, ends the process.
                std::vector<sock_filter> program{
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(__NR_write), 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
                const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
                if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                    ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
                    ::_exit(1);
                }
                return written;
            });
            return std::string();
        },
        {}, &status);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "wait status " << status;
    for (const auto& name : folder_entries(dir())) {
        EXPECT_TRUE(name == "f.txt" || name.ends_with(".tmp")) << name << " is left as no killed save's file";
        if (name == ".f.txt.save-lock") {
            EXPECT_EQ(read_file(dir() / name), penwise::save_lock_mark);
        }
    }
    EXPECT_EQ(read_file(file), "old");
    ASSERT_EQ(write(file, "newer"), penwise::file_write_status::ok);
    EXPECT_EQ(folder_entries(dir()), std::vector<std::string>{"f.txt"});
}

TEST_F(writer_fixture, a_failed_save_leaves_the_temporary_files_of_killed_saves)
{
    write_file(dir() / "f.txt", "old");
    write_file(dir() / ".f.txt.0123456789ab.tmp", "partial");
    file_size_limit limit(2);
    EXPECT_EQ(write(dir() / "f.txt", "new content"), penwise::file_write_status::write_failed);
    EXPECT_EQ(folder_entries(dir()), (std::vector<std::string>{".f.txt.0123456789ab.tmp", "f.txt"}));
}

// ---------------------------------------------------------------------------
// Reading a file's content.

struct special_file_case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> make; // in the given folder
    std::string result = "open_failed (not a regular file)";
};

void PrintTo(const special_file_case& c, std::ostream* os) { *os << c.name; }

class special_files : public writer_fixture, public testing::WithParamInterface<special_file_case> {};

TEST_P(special_files, are_refused_at_once_as_not_openable)
{
    const auto path = GetParam().make(dir());
    std::optional<fifo_release> watch;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        watch.emplace(path);
    }
    std::vector<std::byte> bytes = bytes_of("left over");
    penwise::file_stamp stamp;
    EXPECT_EQ(testing::PrintToString(penwise::read_file_content(path, bytes, &stamp)), GetParam().result);
    if (watch) {
        EXPECT_FALSE(watch->release()) << "opening waited for a writer";
    }
}

INSTANTIATE_TEST_SUITE_P(
    reader, special_files,
    testing::Values(special_file_case{"folder",
                                      [](const std::filesystem::path& d) {
                                          std::filesystem::create_directories(d / "sub");
                                          return d / "sub";
                                      },
                                      "open_failed (EISDIR)"},
                    special_file_case{"missing_file", [](const std::filesystem::path& d) { return d / "missing"; },
                                      "open_failed (ENOENT)"},
                    special_file_case{"fifo", make_fifo}, special_file_case{"socket", make_socket},
                    special_file_case{"device",
                                      [](const std::filesystem::path&) { return std::filesystem::path("/dev/zero"); }}),
    case_name{});

// A file that may not be read is refused with the system's reason, worded
// for the user as a save's reason is.
TEST_F(writer_fixture, a_file_that_may_not_be_read_is_refused_with_the_reason)
{
    const reachable_folder shared;
    ASSERT_FALSE(shared.path().empty());
    const auto file = shared.path() / "f.txt";
    write_file(file, "secret");
    std::filesystem::permissions(file, std::filesystem::perms(0600));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
    }
    const std::string outcome = as_unprivileged_user([&] {
        std::vector<std::byte> bytes;
        std::string out = testing::PrintToString(penwise::read_file_content(file, bytes)) + "; ";
        try {
            penwise::read_text_file(file);
        } catch (const std::exception& e) {
            out += e.what();
        }
        return out;
    });
    EXPECT_EQ(outcome, "open_failed (EACCES); Can't open file \"" + file.string() + "\": permission denied");
}

TEST_F(writer_fixture, a_regular_file_is_read_whole_with_its_stamp)
{
    const std::string content(200'000, 'x');
    write_file(dir() / "f.txt", content);
    std::vector<std::byte> bytes;
    penwise::file_stamp stamp;
    ASSERT_EQ(penwise::read_file_content(dir() / "f.txt", bytes, &stamp), penwise::file_read_status::ok);
    EXPECT_EQ(text_of(bytes), content);
    EXPECT_EQ(stamp.size, content.size());
    EXPECT_EQ(penwise::read_file_stamp(dir() / "f.txt"), stamp);
    EXPECT_EQ(penwise::read_file_stamp(dir() / "missing"), std::nullopt);
}

struct run_case {
    const char* name;
    std::size_t stop_at; ///< the report that answers false, from 1; 0: none does
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class read_runs : public writer_fixture, public testing::WithParamInterface<run_case> {};

// A file is read a run at a time, each run followed by a report, into a buffer
// that holds no more than the run being read past what was read: no step
// before a report grows with the file. The read ends at the report answered false.
TEST_P(read_runs, report_each_run_and_stop_when_told)
{
    const run_case& c = GetParam();
    std::string content;
    for (std::size_t i = 0; content.size() < penwise::read_progress_run * 5 / 2; ++i) {
        content += std::to_string(i) + '\n';
    }
    write_file(dir() / "f.txt", content);
    std::vector<std::byte> bytes;
    std::vector<std::size_t> reports;
    std::size_t most_ahead = 0;
    const auto status = penwise::read_file_content(dir() / "f.txt", bytes, nullptr, penwise::read_end::file_end,
                                                   [&](std::size_t done, std::size_t expected) {
                                                       EXPECT_EQ(expected, content.size());
                                                       reports.push_back(done);
                                                       most_ahead = std::max(most_ahead, bytes.size() - done);
                                                       return reports.size() != c.stop_at;
                                                   });
    EXPECT_LE(most_ahead, penwise::read_progress_run) << "bytes made ready ahead of the reads";
    expect_rising_by_at_most(reports, penwise::read_progress_run);
    if (c.stop_at == 0) {
        EXPECT_EQ(status, penwise::file_read_status::ok);
        EXPECT_EQ(reports.back(), content.size());
        EXPECT_TRUE(same_text(text_of(bytes), content));
    } else {
        EXPECT_EQ(status, penwise::file_read_status::read_failed);
        EXPECT_EQ(reports.size(), c.stop_at) << "reports after the stop: " << testing::PrintToString(reports);
        EXPECT_TRUE(bytes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(reader, read_runs,
                         testing::Values(run_case{"to_the_end", 0}, run_case{"stopped_at_the_first_run", 1},
                                         run_case{"stopped_at_a_later_run", 2}),
                         case_name{});

/// Appends to a file at chosen reads of it, through the kernel's read
/// permission events (fanotify): the read numbered k (from 1) goes on only
/// after `appends[k]` was appended, so the order is fixed, not left to timing.
/// Unavailable without the privilege fanotify needs.
class append_at_reads {
public:
    append_at_reads(const std::filesystem::path& file, std::map<int, std::string> appends_)
        : path(file), appends(std::move(appends_))
    {
        group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (group < 0 || ::fanotify_mark(group, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
            return;
        }
        stop = ::eventfd(0, EFD_CLOEXEC);
        if (stop >= 0) {
            listener = std::thread([this] { listen(); });
        }
    }
    append_at_reads(const append_at_reads&) = delete;
    append_at_reads& operator=(const append_at_reads&) = delete;
    ~append_at_reads()
    {
        if (listener.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(stop, &one, sizeof one);
            listener.join();
        }
        for (int fd : {group, stop}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    [[nodiscard]] bool available() const { return listener.joinable(); }

private:
    void listen()
    {
        int reads = 0;
        for (;;) {
            pollfd waits[2] = {{group, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(waits, 2, 60'000) <= 0 || (waits[1].revents & POLLIN) != 0) {
                return; // a bound: a read left waiting is let through when the group closes
            }
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t length = ::read(group, buffer, sizeof buffer);
            if (length <= 0) {
                return;
            }
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if ((event->mask & FAN_ACCESS_PERM) != 0) {
                    if (const auto found = appends.find(++reads); found != appends.end()) {
                        std::ofstream(path, std::ios::binary | std::ios::app) << found->second;
                    }
                    const fanotify_response allow{event->fd, FAN_ALLOW};
                    [[maybe_unused]] const ssize_t n = ::write(group, &allow, sizeof allow);
                }
                if (event->fd >= 0) {
                    ::close(event->fd);
                }
            }
        }
    }

    std::filesystem::path path;
    std::map<int, std::string> appends;
    int group = -1;
    int stop = -1;
    std::thread listener;
};

struct append_case {
    const char* name;
    std::string content;              // when the file is opened
    std::map<int, std::string> appends; // before the read with this number (1: the first)
    std::optional<std::string> text; // read as UTF-8 text; none: refused as not UTF-8
};

void PrintTo(const append_case& c, std::ostream* os) { *os << c.name; }

class appended_text : public writer_fixture, public testing::WithParamInterface<append_case> {};

// Reads of a file of `n` bytes: the first asks for n + 1 bytes, the next finds
// the end unless the file grew. A character another program is still appending
// is no encoding fault; a file that truly ends inside one is.
TEST_P(appended_text, is_read_to_whole_characters)
{
    const append_case& c = GetParam();
    const auto file = dir() / "f.txt";
    write_file(file, c.content);
    std::vector<std::byte> bytes;
    penwise::file_stamp stamp;
    penwise::file_read_result status{};
    {
        const append_at_reads appender(file, c.appends);
        if (!c.appends.empty() && !appender.available()) {
            GTEST_SKIP() << "no fanotify here";
        }
        status = penwise::read_file_content(file, bytes, &stamp, penwise::read_end::whole_characters);
    }
    ASSERT_EQ(status, penwise::file_read_status::ok);
    EXPECT_EQ(stamp.size, c.content.size()) << "the stamp is the file's as it was opened";
    const std::string read = text_of(bytes);
    EXPECT_EQ(penwise::is_utf8(read) ? std::optional(read) : std::nullopt, c.text);
    if (stamp.size != read_file(file).size()) {
        EXPECT_NE(penwise::read_file_stamp(file), stamp) << "a save asks before replacing what was left out";
    }
}

INSTANTIATE_TEST_SUITE_P(
    reader, appended_text,
    testing::Values(append_case{"whole", "caf\xC3\xA9", {}, "caf\xC3\xA9"},
                    append_case{"ends_inside_a_character", "caf\xC3", {}, std::nullopt},
                    append_case{"rest_appended_after_the_end_was_found", "caf\xC3", {{3, "\xA9"}}, "caf\xC3\xA9"},
                    append_case{"four_byte_character_completed", "x\xF0\x9F", {{3, "\x98\x80!"}},
                                "x\xF0\x9F\x98\x80!"},
                    append_case{"grew_to_the_start_of_a_character", "caf", {{1, "\xC3"}}, "caf"},
                    append_case{"grew_past_whole_characters_into_one", "a", {{2, "\xC3\xA9" "b\xE2\x82"}},
                                "a\xC3\xA9" "b"},
                    append_case{"grew_to_bytes_no_rest_makes_valid", "caf", {{1, "\xED\xA0"}}, std::nullopt},
                    append_case{"grew_to_a_stray_continuation_byte", "caf", {{1, "\x80"}}, std::nullopt}),
    case_name{});

struct pieces_case {
    const char* name;
    std::string bytes;
};

void PrintTo(const pieces_case& c, std::ostream* os) { *os << c.name; }

class text_pieces : public testing::TestWithParam<pieces_case> {};

/// Each piece's line ends are normalised on their own, as the text document
/// takes them: a CR LF pair split between two pieces would become two line ends.
TEST_P(text_pieces, decode_as_the_whole_does)
{
    const auto bytes = bytes_of(GetParam().bytes);
    const auto next = penwise::text_pieces(bytes);
    std::wstring joined;
    std::wstring piece;
    std::size_t count = 0;
    while (next(piece)) {
        penwise::text::normalize_line_ends(piece);
        joined += piece;
        ++count;
    }
    std::wstring whole = penwise::decode_text(bytes);
    penwise::text::normalize_line_ends(whole);
    EXPECT_TRUE(same_text(joined, whole));
    EXPECT_EQ(count, (bytes.size() + penwise::text_read_piece - 1) / penwise::text_read_piece);
}

/// `middle` placed so that the first piece's end falls `into` bytes into it.
std::string across_the_first_cut(const std::string& middle, std::size_t into)
{
    return std::string(penwise::text_read_piece - into, 'a') + middle + "z";
}

INSTANTIATE_TEST_SUITE_P(
    reader, text_pieces,
    testing::Values(pieces_case{"empty", ""}, pieces_case{"short", "a\r\nb\rc"},
                    pieces_case{"cr_lf_across_the_cut", across_the_first_cut("\r\n", 1)},
                    pieces_case{"lone_cr_before_the_cut", across_the_first_cut("\rb", 1)},
                    pieces_case{"two_byte_character_across_the_cut", across_the_first_cut("\xC3\xA9", 1)},
                    pieces_case{"four_byte_character_across_the_cut", across_the_first_cut("\xF0\x9F\x98\x80", 3)},
                    pieces_case{"cut_short_character_before_the_cut", across_the_first_cut("\xE2\x82" "b", 2)},
                    pieces_case{"stray_continuation_bytes_across_the_cut",
                                across_the_first_cut("\x80\x80\x80\x80\x80\x80", 3)},
                    pieces_case{"exactly_one_piece", std::string(penwise::text_read_piece, 'a')}),
    case_name{});

TEST_F(writer_fixture, an_empty_path_cannot_be_opened)
{
    EXPECT_EQ(write({}, "x"), penwise::file_write_status::open_failed);
}

} // namespace
