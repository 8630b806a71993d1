// A text file opened by the user: read whole, decoded by the installed
// converter, loaded into a text document, saved back and read again.
#include "penwise/documents/file_writer.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace penwise;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qt_string_converter converter;
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("quorvel-fuzz-text-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    const auto* first = reinterpret_cast<const std::byte*>(data);
    check(replace_file_content(dir / "in.txt", std::span<const std::byte>(first, size)) == file_write_status::ok);

    std::vector<std::byte> bytes;
    check(read_file_content(dir / "in.txt", bytes) == file_read_status::ok);
    check(bytes.size() == size);
    const std::wstring text = string_from_utf8(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    text::text_document document;
    document.set_plain_text(text);
    std::wstring expected = text;
    std::erase(expected, L'\r');
    const std::wstring loaded = document.plain_text();
    check(loaded == expected);

    check(save_text_file(dir / "out.txt", loaded).succeeded());
    std::vector<std::byte> saved;
    check(read_file_content(dir / "out.txt", saved) == file_read_status::ok);
    check(std::string(reinterpret_cast<const char*>(saved.data()), saved.size()) == string_to_utf8(loaded));
    return 0;
}
