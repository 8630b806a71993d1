#include "penwise/documents/file_ai_text_document.hpp"

#include "penwise/documents/file_writer.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

namespace penwise {

file_ai_text_document::file_ai_text_document(std::filesystem::path path_, std::wstring name, async::event_queue& queue_,
                                             std::unique_ptr<text::text_document> text_model,
                                             std::unique_ptr<text::text_agent> agent, history_type history)
    : ai_text_document(std::move(text_model), std::move(agent), std::move(history)),
      file_document(std::move(path_), std::move(name)), queue(queue_)
{
}

file_ai_text_document::~file_ai_text_document() = default;

async::operation_handle file_ai_text_document::save(const save_callback& callback) { return save_file(path, callback); }

async::operation_handle file_ai_text_document::save_file(const std::filesystem::path& target,
                                                         const save_callback& callback)
{
    auto result = save_text_file(target, text_doc().plain_text());
    if (result.value) {
        text_doc().set_modified(false);
    }
    return queue.post_action([callback, result = std::move(result)] {
        if (callback) {
            callback(result);
        }
    });
}

} // namespace penwise
