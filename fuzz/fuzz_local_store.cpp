// The local document store: its list from the settings ("key=value" lines
// before a line "--") and a document file (the bytes after it), read through
// the store and decoded as an opened document is.
#include "fuzz_support.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/documents/file_io.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

using namespace penwise;

namespace {

constexpr char settings_key[] = "document_list_settings/local_documents";
// The document file is written under this name, and the same id is loaded below, so the bytes
// after the separator reach the store as one of its documents.
constexpr wchar_t stored_id[] = L"0f8fad5b-d9cb-469f-a165-70867728950e";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Must exist before string_to_utf8 is called below; being static, it is set up once and serves
    // every later input.
    static qt_string_converter converter;
    // The process id keeps fuzz processes running side by side from overwriting each other's
    // document file.
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("quorvel-fuzz-store-" + std::to_string(getpid()));

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // For "a=b\n--\nxyz" the split is 3, the listing "a=b" and the file "xyz" from offset 3 + 4 =
    // 7. Without a separator the whole input is the listing and the file is empty.
    const std::size_t split = input.find("\n--\n");
    const std::string_view listing = input.substr(0, split);
    const std::string_view file = split == std::string_view::npos ? std::string_view() : input.substr(split + 4);

    std::filesystem::create_directories(root);
    const auto* first = reinterpret_cast<const std::byte*>(file.data());
    if (replace_file_content(root / string_to_utf8(stored_id), std::span<const std::byte>(first, file.size())) !=
        file_write_status::ok) {
        std::abort();
    }

    fuzz::memory_settings settings;
    settings.load_lines(listing);
    fuzz::manual_queue queue;
    filesystem_document_storage store(root, settings, queue, settings_key);

    std::vector<document_storage_item> listed;
    // A failed result leaves the list as it was, here empty.
    auto list_handle = store.get_list([&](const auto& result) { listed = result.value.value_or(listed); });
    queue.run_all();
    // Added whatever the listing holds, so at least one load is tried for every input.
    listed.push_back(document_storage_item{stored_id, L"stored", 0, {}});

    // The handles are held until the queue has run, so that no load is given up before it calls
    // back.
    std::vector<async::operation_handle> loads;
    for (const document_storage_item& item : listed) {
        loads.push_back(store.load(item.id, [](const async::async_result<std::vector<std::byte>>& result) {
            if (!result.value) {
                return;
            }
            text::text_document document;
            document.set_plain_text(string_from_utf8(
                std::string(reinterpret_cast<const char*>(result.value->data()), result.value->size())));
            (void)document.plain_text();
        }));
    }
    queue.run_all();
    store.save_items();
    return 0;
}
