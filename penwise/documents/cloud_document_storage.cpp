/*
 * Carries document operations over to the cloud client and translates ids, records and results
 * between the two sides. An operation that takes an id parses it first; text that is no valid id
 * ends in a failure through refuse_id instead of the requested call. Client results arrive in a
 * callback that rewraps the value or passes the error text on unchanged. The ids that get_list and
 * create hand out are decimal text which the other operations can parse back.
 */
#include "penwise/documents/cloud_document_storage.hpp"

#include "penwise/core/string_converter.hpp"

#include <limits>
#include <stdexcept>

namespace penwise {

namespace {

const char* const content_type = "text/plain";

} // namespace

cloud_document_storage::cloud_document_storage(net::cloud_client& client_) : client(client_) {}

cloud_document_storage::~cloud_document_storage() = default;

// Takes no blanks, plus sign or trailing text, which std::stoi would let through. Leading zeros
// pass, so "007" and "7" name the same document.
int cloud_document_storage::int_id_from_document_id(const std::wstring& id)
{
    std::size_t pos = id.starts_with(L'-') ? 1 : 0;
    // Refuses "" and "-", which have no digits, and anything longer than ten digits. Ten digits
    // are enough for every 32-bit value and keep the sum below 10^10, so the long long cannot
    // overflow.
    if (pos == id.size() || id.size() - pos > 10) {
        throw std::invalid_argument("invalid document id");
    }
    long long value = 0;
    for (; pos < id.size(); ++pos) {
        if (id[pos] < L'0' || id[pos] > L'9') {
            throw std::invalid_argument("invalid document id");
        }
        value = value * 10 + (id[pos] - L'0');
    }
    if (id.starts_with(L'-')) {
        value = -value;
    }
    // The sign has to be applied before this test: "2147483648" is one above the int maximum and
    // is refused, while "-2147483648" is exactly the minimum and passes.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("invalid document id");
    }
    return static_cast<int>(value);
}

// A record without a chat id gives an empty string, which update turns back into an absent one.
document_storage_item cloud_document_storage::item_from_document(const net::cloud_client::document& record)
{
    return document_storage_item{
        std::to_wstring(record.id), record.name, 0,
        record.associated_chat_id ? string_to_utf8(*record.associated_chat_id) : std::string{}};
}

// The list is requested only for its completion: the result is ignored, and done gets the failure
// whether or not the request succeeded. T comes from the caller's completion, so one body serves
// all result types.
template <class T>
async::operation_handle cloud_document_storage::refuse_id(const completion<T>& done)
{
    return client.get_documents([done](const async::async_result<std::vector<net::cloud_client::document>>&) {
        done(async::async_result<T>::failure(L"invalid document id"));
    });
}

async::operation_handle cloud_document_storage::load(const std::wstring& id,
                                                     const completion<std::vector<std::byte>>& done)
{
    try {
        // The id is parsed while the arguments are evaluated, so a bad one throws before the
        // client is called and no load is started.
        return client.load_document(int_id_from_document_id(id), done);
    } catch (const std::invalid_argument&) {
        return refuse_id(done);
    }
}

async::operation_handle cloud_document_storage::get_list(const completion<std::vector<document_storage_item>>& done)
{
    return client.get_documents([done](const async::async_result<std::vector<net::cloud_client::document>>& result) {
        using out = async::async_result<std::vector<document_storage_item>>;
        // The value may be read only when it is present; otherwise the error goes on and no item
        // is built.
        if (!result.value) {
            done(out::failure(result.error));
            return;
        }
        std::vector<document_storage_item> items;
        items.reserve(result.value->size());
        for (const auto& record : *result.value) {
            items.push_back(item_from_document(record));
        }
        done(out::success(std::move(items)));
    });
}

async::operation_handle cloud_document_storage::create(std::wstring name, const std::vector<std::byte>& content,
                                                       const completion<document_storage_item>& done)
{
    return client.create_document(name, content, content_type,
                                  [done](const async::async_result<net::cloud_client::document>& result) {
                                      using out = async::async_result<document_storage_item>;
                                      // The item is built from the record the service returned,
                                      // not from the arguments, so it carries the new document's
                                      // id.
                                      done(result.value ? out::success(item_from_document(*result.value))
                                                        : out::failure(result.error));
                                  });
}

async::operation_handle cloud_document_storage::save(const std::wstring& id, const std::wstring& name,
                                                     const std::vector<std::byte>& content, const completion<bool>& done)
{
    try {
        return client.save_document(int_id_from_document_id(id), name, content, content_type,
                                    [done](const async::async_result<net::cloud_client::document>& result) {
                                        using out = async::async_result<bool>;
                                        // The caller learns only that the save succeeded; the
                                        // returned record is dropped.
                                        done(result.value ? out::success(true) : out::failure(result.error));
                                    });
    } catch (const std::invalid_argument&) {
        return refuse_id(done);
    }
}

async::operation_handle cloud_document_storage::update(const document_storage_item& item, const completion<bool>& done)
{
    try {
        const int id = int_id_from_document_id(item.id);
        std::optional<std::wstring> chat_id;
        // An empty chat id means no chat and is sent as an absent value, not as an empty string.
        if (!item.chat_id.empty()) {
            chat_id = string_from_utf8(item.chat_id);
        }
        return client.update_document(id, item.name, std::move(chat_id),
                                      [done](const async::async_result<net::cloud_client::document>& result) {
                                          using out = async::async_result<bool>;
                                          done(result.value ? out::success(true) : out::failure(result.error));
                                      });
    } catch (const std::invalid_argument&) {
        return refuse_id(done);
    }
}

async::operation_handle cloud_document_storage::delete_document(const std::wstring& id, const completion<bool>& done)
{
    try {
        return client.delete_document(int_id_from_document_id(id),
                                      [done](const async::async_result<bool>& result) {
                                          using out = async::async_result<bool>;
                                          done(result.value ? out::success(true) : out::failure(result.error));
                                      });
    } catch (const std::invalid_argument&) {
        return refuse_id(done);
    }
}

} // namespace penwise
