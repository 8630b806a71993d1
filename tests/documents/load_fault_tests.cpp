#include "ai_support.hpp"
#include "case_name.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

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

} // namespace
