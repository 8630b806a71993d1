// The in-memory secret store: answers on a later turn, dropped handles, and
// the unreachable state that stands in for a missing Secret Service.
#include "manual_event_queue.hpp"
#include "penwise/core/memory_secret_storage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using penwise::async::async_result;
using penwise::async::operation_handle;

using secret = std::optional<std::wstring>;

// Checks the in-memory store by starting operations and then running a manual queue, which makes
// the moment of delivery explicit. Answers are collected by callbacks that run while the queue
// does, so each test starts its operations first, runs the queue, and then looks at what arrived.
// Handles are kept in locals where an answer is wanted. The final content is checked with peek,
// which bypasses the queue.
struct memory_secret_store_test : testing::Test {
    penwise::test::manual_event_queue queue;
    penwise::memory_secret_storage store{queue};
};

TEST_F(memory_secret_store_test, AnswersOnALaterTurnInOrder)
{
    std::vector<std::string> seen;
    operation_handle read_before = store.read("k", [&](const async_result<secret>& r) {
        // A successful read of a missing entry has an outer value holding an empty optional; a
        // failed read would give "?".
        seen.push_back(r.value && !*r.value ? "absent" : "?");
    });
    operation_handle write = store.write("k", L"v", [&](const async_result<bool>& r) {
        seen.push_back(r.succeeded() ? "written" : "?");
    });
    operation_handle read_after = store.read("k", [&](const async_result<secret>& r) {
        seen.push_back(r.value && *r.value == secret(L"v") ? "v" : "?");
    });
    operation_handle remove = store.remove("k", [&](const async_result<bool>& r) {
        seen.push_back(r.succeeded() ? "removed" : "?");
    });
    EXPECT_TRUE(seen.empty());
    queue.manual().run_all();
    // The second read sees the write queued before it, although the remove had also been requested
    // by the time the queue ran.
    EXPECT_EQ(seen, (std::vector<std::string>{"absent", "written", "v", "removed"}));
    EXPECT_EQ(store.peek("k"), std::nullopt);
}

TEST_F(memory_secret_store_test, DroppedHandleSkipsTheAnswerNotTheChange)
{
    bool called = false;
    // The returned handle is a discarded temporary, gone at the end of this statement and so
    // before the queue runs.
    store.write("k", L"v", [&](const async_result<bool>&) { called = true; });
    queue.manual().run_all();
    EXPECT_FALSE(called);
    EXPECT_EQ(store.peek("k"), secret(L"v"));
}

TEST_F(memory_secret_store_test, UnreachableStoreFailsAndKeepsWhatItHeld)
{
    // Started while the store is reachable and without a callback. The queue has not run when
    // reachability is switched off, yet "v" must still be there at the end.
    operation_handle write = store.write("k", L"v", {});
    store.set_reachable(false);
    std::vector<std::wstring> errors;
    operation_handle read = store.read("k", [&](const async_result<secret>& r) {
        EXPECT_FALSE(r.value);
        errors.push_back(r.error);
    });
    operation_handle overwrite = store.write("k", L"other", [&](const async_result<bool>& r) {
        EXPECT_FALSE(r.value);
        errors.push_back(r.error);
    });
    operation_handle remove = store.remove("k", [&](const async_result<bool>& r) {
        EXPECT_FALSE(r.value);
        errors.push_back(r.error);
    });
    queue.manual().run_all();
    // Guards against callbacks that never ran, since their inner checks would then pass unnoticed.
    ASSERT_EQ(errors.size(), 3U);
    for (const auto& error : errors) {
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(store.peek("k"), secret(L"v"));
}

} // namespace
