#include "penwise/documents/loadable_file_ai_text_document.hpp"

#include "penwise/core/path_text.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/file_chat_ids.hpp"
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>


namespace penwise {

namespace {

/// The path in double quotation marks, with each quotation mark and backslash escaped.
std::string quoted(const std::filesystem::path& path)
{
    std::string text = "\"";
    for (char c : path.native()) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text + "\"";
}

/// The whole file as UTF-8 text without its byte-order mark; anything but a
/// regular file of such text, or a read that fails after the file was opened, is an error.
std::vector<std::byte> read_whole_file(const std::filesystem::path& path, file_origin& origin)
{
    std::vector<std::byte> bytes;
    file_stamp stamp;
    switch (read_file_content(path, bytes, &stamp, read_end::whole_characters)) {
    case file_read_status::ok: {
        decoded_text_file found;
        if (!take_utf8_text(bytes, found)) {
            throw std::runtime_error("Can't open file " + quoted(path) + ": it is not UTF-8 text");
        }
        origin = {found.byte_order_mark, stamp};
        return bytes;
    }
    case file_read_status::open_failed:
        throw std::runtime_error("Can't open file " + quoted(path));
    case file_read_status::read_failed:
        break;
    }
    throw std::runtime_error("Can't read file " + quoted(path));
}

std::wstring display_name(const std::filesystem::path& path, const std::wstring& name)
{
    return path.empty() ? name : path_to_text(path.filename());
}

std::string stored_chat_id(const std::filesystem::path& path, const settings_storage& settings)
{
    return read_file_chat_id(settings, path);
}

} // namespace

loadable_file_ai_text_document::loadable_file_ai_text_document(std::filesystem::path path_, std::wstring name_,
                                                               net::cloud_client& client, async::event_queue& queue_,
                                                               settings_storage& settings_,
                                                               std::optional<openai_config> openai)
    : loadable_ai_document(display_name(path_, name_), client, queue_, stored_chat_id(path_, settings_), "",
                           std::move(openai)),
      queue(queue_), settings(settings_), path(std::move(path_)), given_name(std::move(name_))
{
    start_document_load();
}

loadable_file_ai_text_document::~loadable_file_ai_text_document() = default;

void loadable_file_ai_text_document::start_document_load()
{
    auto result = async::async_result<std::vector<std::byte>>::success({});
    if (!path.empty()) {
        try {
            result.value = read_whole_file(path, origin);
        } catch (const std::bad_alloc&) {
            result = async::async_result<std::vector<std::byte>>::failure(
                string_from_locale("Can't read file " + quoted(path) + ": not enough memory"));
        } catch (const std::exception& e) {
            result = async::async_result<std::vector<std::byte>>::failure(string_from_locale(e.what()));
        }
    }
    // Shared, so that handing the action to the queue never copies the file's bytes.
    auto loaded = std::make_shared<async::async_result<std::vector<std::byte>>>(std::move(result));
    pending_operation = queue.post_action([this, loaded] { on_document_loaded(std::move(*loaded)); });
}

std::unique_ptr<ai_document> loadable_file_ai_text_document::create_document(
    std::unique_ptr<text::text_document>&& text_model, std::unique_ptr<text::text_agent>&& agent, history_type history)
{
    return std::make_unique<file_ai_text_document>(path, given_name, queue, std::move(text_model), std::move(agent),
                                                   std::move(history), origin);
}

async::operation_handle loadable_file_ai_text_document::update_chat_id(
    const std::wstring& chat_id, const std::function<void(const async::async_result<bool>&)>& done)
{
    if (!path.empty()) {
        store_file_chat_id(settings, path, string_to_utf8(chat_id));
    }
    return queue.post_action([done] {
        if (done) {
            done(async::async_result<bool>::success(true));
        }
    });
}

void loadable_file_ai_text_document::update_openai_chat_id(const std::string& /*conversation_id*/) {}

} // namespace penwise
