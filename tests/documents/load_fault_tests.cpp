#include "ai_support.hpp"
#include "case_name.hpp"
#include "memory_files.hpp"
#include "penwise/core/process_memory.hpp"
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/text_disposal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace penwise::test;

namespace {

/// A file document whose last load step, building the opened document, throws.
class throwing_file_document : public penwise::loadable_file_ai_text_document {
public:
    throwing_file_document(const std::filesystem::path& path, penwise::net::cloud_client& client,
                           penwise::async::event_queue& queue, penwise::settings_storage& settings,
                           std::function<void()> fault)
        : loadable_file_ai_text_document(path, L"", client, queue, settings, std::nullopt), fault_(std::move(fault))
    {
    }

protected:
    std::unique_ptr<penwise::ai_document> create_document(std::unique_ptr<penwise::text::text_document>&& text_model,
                                                          std::unique_ptr<penwise::text::text_agent>&& agent,
                                                          history_type history) override
    {
        fault_();
        return loadable_file_ai_text_document::create_document(std::move(text_model), std::move(agent),
                                                               std::move(history));
    }

private:
    std::function<void()> fault_;
};

struct load_fault_case {
    const char* name;
    std::function<void()> fault;
    std::wstring message;
};

void PrintTo(const load_fault_case& c, std::ostream* os) { *os << c.name; }

class load_faults : public ai_fixture, public testing::WithParamInterface<load_fault_case> {};

// An exception in a step of the load (running on the event queue) ends the
// load with one failure naming its reason, instead of escaping the queue and
// leaving the document loading for good.
TEST_P(load_faults, end_the_load_with_the_reason)
{
    const load_fault_case& c = GetParam();
    const auto path = dir() / "big.txt";
    write_file(path, "some text\nof a file\n");
    throwing_file_document doc(path, fake, queue, *settings, c.fault);
    std::vector<std::wstring> failures;
    int loaded = 0;
    doc.load_failed.connect([&](const std::wstring& message) { failures.push_back(message); });
    doc.loaded.connect([&](penwise::document*) { ++loaded; });
    ASSERT_NO_THROW(run());
    EXPECT_EQ(failures, std::vector<std::wstring>{c.message});
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(doc.document(), nullptr);
    EXPECT_FALSE(doc.is_modified());
}

INSTANTIATE_TEST_SUITE_P(
    loadable_file, load_faults,
    testing::Values(
        load_fault_case{"out_of_memory", [] { throw std::bad_alloc(); },
                        L"Failed to load document content: not enough memory"},
        load_fault_case{"an_error_with_a_message", [] { throw std::runtime_error("the disk went away"); },
                        L"Failed to load document content: the disk went away"},
        load_fault_case{"something_not_an_exception", [] { throw 42; },
                        L"Failed to load document content: unexpected error"}),
    case_name{});

/// Records the outcome of a load.
struct load_outcome {
    std::vector<std::wstring> failures;
    int loaded = 0;

    void watch(penwise::loadable_document& doc)
    {
        doc.load_failed.connect([this](const std::wstring& message) { failures.push_back(message); });
        doc.loaded.connect([this](penwise::document*) { ++loaded; });
    }
};

class refused_for_memory : public ai_fixture {
public:
    ~refused_for_memory() override { penwise::set_text_disposal_hook({}); }
};

// A text read whole that the editor could no longer take in by the time the
// document is to be attached (the memory went meanwhile, here while its chat
// was made): the load ends with the reason, and the text is freed at once,
// not kept by a document that no page can show.
TEST_F(refused_for_memory, a_text_the_editor_could_not_take_in_is_freed_not_attached)
{
    const auto path = dir() / "many.txt";
    std::string text;
    for (int i = 0; i < 120'000; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    write_file(path, text);
    const std::uint64_t claimed = penwise::memory_claimed();
    const penwise::test::memory_files files(std::uint64_t{1} << 30);
    std::optional<std::size_t> freed_lines;
    penwise::set_text_disposal_hook([&freed_lines](penwise::text::text_document& freed) {
        freed_lines = freed.model.line_count();
    });
    load_outcome outcome;
    penwise::loadable_file_ai_text_document doc(path, L"", fake, queue, *settings, std::nullopt);
    outcome.watch(doc);
    // Read whole already (a small file is read at once); the memory goes before the document is made.
    files.set_available(std::uint64_t{1} << 20);
    ASSERT_NO_THROW(run());
    EXPECT_EQ(outcome.failures, std::vector<std::wstring>{L"Can't show document: not enough memory"});
    EXPECT_EQ(outcome.loaded, 0);
    EXPECT_EQ(doc.document(), nullptr);
    ASSERT_TRUE(penwise::wait_for_text_disposal(std::chrono::minutes(2)));
    EXPECT_EQ(freed_lines, std::optional<std::size_t>(120'001)) << "the text went to be freed";
    EXPECT_EQ(penwise::memory_claimed(), claimed);
}

// A cloud document's bytes are weighed before they are decoded, as a file's are.
TEST_F(refused_for_memory, a_cloud_document_that_would_not_fit_is_not_decoded)
{
    const penwise::test::memory_files files(0);
    load_outcome outcome;
    penwise::loadable_cloud_ai_text_document doc(fake, queue, list, list.items().at(0).get(), std::nullopt);
    outcome.watch(doc);
    ASSERT_NO_THROW(run());
    EXPECT_EQ(outcome.failures, std::vector<std::wstring>{L"Failed to load document content: not enough memory"});
    EXPECT_EQ(outcome.loaded, 0);
    EXPECT_EQ(doc.document(), nullptr);
}

} // namespace
