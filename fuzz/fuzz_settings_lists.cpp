// The lists kept in the per-user settings, as "key=value" lines: the text
// actions, the cached cloud document list and the local store's list.
#include "fuzz_support.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace penwise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qt_string_converter converter;
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("quorvel-fuzz-lists-" + std::to_string(getpid()));

    // Settings and queue are declared outside the block because the objects in it keep using them
    // until they are destroyed.
    fuzz::memory_settings settings;
    settings.load_lines(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::manual_queue queue;
    {
        net::fake_cloud_client cloud(queue);
        text_action_list actions(cloud, settings);
        for (const auto& action : actions.actions()) {
            if (action == nullptr) {
                std::abort();
            }
        }

        // The local storage works on the same settings and queue as the list that owns it, so one
        // input feeds the actions, the cached list and the local list together.
        cloud_document_list list(queue, settings, std::make_unique<cloud_document_storage>(cloud),
                                 std::make_unique<filesystem_document_storage>(root / "local", settings, queue,
                                                                               "document_list_settings/local_documents"));
        queue.run_all();
    }
    // The lists and the client are gone by now. This runs what their destructors posted, or what
    // the first run left at its limit of 10000 actions, so an action that still reaches into them
    // shows up here.
    queue.run_all();
    return 0;
}
