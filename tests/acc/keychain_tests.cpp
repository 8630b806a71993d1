// The QtKeychain secret store against a real Secret Service (gnome-keyring on
// a private session bus, started by with_keyring.sh), and without any bus.
#include "penwise/ui/qt_secret_storage.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QUuid>

#include <optional>
#include <string>

namespace {

using penwise::async::async_result;
using penwise::async::operation_handle;
using penwise::ui::qt_secret_storage;
using penwise::test::wait_until;

using secret = std::optional<std::wstring>;

// Runs the QtKeychain store through blocking helpers: read, write and remove each start an
// asynchronous operation, wait for its completion and hand back the result. The helpers of a test
// share one store and one generated entry name, so a later call sees what an earlier one did. Two
// aliases of this fixture name the suites for a reachable and an unreachable service. When a test
// ends, the destructor demands that no operation is still pending, dropped ones included.
struct keychain_fixture : testing::Test {
    qt_secret_storage store{"quorvel-tests"};
    /// A fresh entry name per test, so runs never see each other's secrets.
    std::string key = "api_key-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();

    // Start gets the completion callback and must return the operation handle. The handle is kept
    // in a local through the wait, because dropping it would silence the callback.
    template <class T, class Start>
    async_result<T> run(Start start)
    {
        // Declared before the handle, so these locals are still alive when the handle goes; the
        // callback refers to them.
        std::optional<async_result<T>> out;
        // True just while start runs. The callback copies it, so a completion delivered
        // synchronously leaves called_inside true and fails the check below.
        bool inside_call = true;
        bool called_inside = false;
        operation_handle handle = start([&](const async_result<T>& result) {
            called_inside = inside_call;
            out = result;
        });
        inside_call = false;
        EXPECT_TRUE(wait_until([&] { return out.has_value(); }, 30000)) << "no completion";
        EXPECT_FALSE(called_inside) << "completion ran inside the call";
        // After a timeout there is no result to return, so the caller gets a failure with a
        // recognisable text instead of an access to an empty optional.
        return out.value_or(async_result<T>::failure(L"<no completion>"));
    }

    async_result<secret> read() { return run<secret>([&](auto done) { return store.read(key, done); }); }
    async_result<bool> write(const std::wstring& value)
    {
        return run<bool>([&](auto done) { return store.write(key, value, done); });
    }
    async_result<bool> remove() { return run<bool>([&](auto done) { return store.remove(key, done); }); }

    ~keychain_fixture() override { EXPECT_EQ(store.pending_count(), 0U); }
};

using ReachableKeychain = keychain_fixture;

TEST_F(ReachableKeychain, WritesReadsAndRemovesAKey)
{
    // Two characters outside ASCII, so a lossy text conversion on the way in or out breaks the
    // comparison.
    const std::wstring value = L"key-\u00e9\u4e2d-0123456789";
    const auto written = write(value);
    ASSERT_TRUE(written.succeeded()) << std::string(written.error.begin(), written.error.end());

    const auto stored = read();
    // Two layers: the outer value says that the read succeeded, the inner optional whether the
    // entry exists.
    ASSERT_TRUE(stored.value.has_value());
    EXPECT_EQ(stored.value->value_or(L"<none>"), value);

    ASSERT_TRUE(write(L"second").succeeded());
    // A failed read collapses to nullopt here and so compares unequal to the expected secret.
    EXPECT_EQ(read().value.value_or(std::nullopt), secret(L"second"));

    ASSERT_TRUE(remove().succeeded());
    const auto after = read();
    ASSERT_TRUE(after.value.has_value()) << "an absent entry is no error";
    EXPECT_FALSE(after.value->has_value());
}

TEST_F(ReachableKeychain, AbsentEntryReadsEmptyAndRemovesWithoutError)
{
    const auto stored = read();
    ASSERT_TRUE(stored.value.has_value());
    EXPECT_FALSE(stored.value->has_value());
    EXPECT_TRUE(remove().succeeded());
}

TEST_F(ReachableKeychain, DroppedHandleNeverCallsBackButTheWriteHappens)
{
    bool called = false;
    {
        operation_handle handle = store.write(key, L"dropped", [&](const async_result<bool>&) { called = true; });
    }
    // The next job runs after the dropped one, so its answer shows that one's effect.
    EXPECT_EQ(read().value.value_or(std::nullopt), secret(L"dropped"));
    EXPECT_FALSE(called);
    EXPECT_TRUE(remove().succeeded());
}

TEST_F(ReachableKeychain, CompletionMayDropItsOwnHandle)
{
    operation_handle handle;
    bool called = false;
    handle = store.read(key, [&](const async_result<secret>&) {
        called = true;
        // Replaces the very handle whose operation is delivering this callback; the store has to
        // cope with that and still count nothing as pending.
        handle = operation_handle();
    });
    EXPECT_TRUE(wait_until([&] { return called; }, 30000));
    EXPECT_EQ(store.pending_count(), 0U);
}

TEST_F(ReachableKeychain, HandleMayOutliveTheStore)
{
    bool called = false;
    operation_handle handle;
    {
        // The store dies at the end of this block while its read is outstanding, and the handle
        // lives on.
        qt_secret_storage short_lived("quorvel-tests");
        handle = short_lived.read(key, [&](const async_result<secret>&) { called = true; });
    }
    // The job still finishes against the bus; nobody hears of it.
    EXPECT_TRUE(read().value.has_value());
    // Releasing the handle now must not reach into the destroyed store.
    handle = operation_handle();
    EXPECT_FALSE(called);
}

using UnreachableKeychain = keychain_fixture;

TEST_F(UnreachableKeychain, EveryOperationFailsWithAText)
{
    const auto stored = read();
    EXPECT_FALSE(stored.value.has_value());
    EXPECT_FALSE(stored.error.empty());

    const auto written = write(L"never stored");
    EXPECT_FALSE(written.value.has_value());
    EXPECT_FALSE(written.error.empty());

    const auto removed = remove();
    EXPECT_FALSE(removed.value.has_value());
    EXPECT_FALSE(removed.error.empty());
}

} // namespace
