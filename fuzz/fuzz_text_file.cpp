// A text file opened by the user: read whole, checked to be UTF-8 text,
// decoded, loaded into a text document, saved back line by line and read again.
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <algorithm>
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
    decoded_text_file found;
    if (!take_utf8_text(bytes, found)) {
        return 0; // not opened
    }
    const std::wstring text = decode_text(bytes);

    text::text_document document;
    document.set_plain_text(text);
    std::wstring expected = text;
    text::normalize_line_ends(expected);
    std::replace(expected.begin(), expected.end(), L'\u2029', L'\n');
    check(document.plain_text() == expected);
    check(expected.find(L'\r') == std::wstring::npos);

    check(save_text_file(dir / "out.txt", model_lines(document.model), found.byte_order_mark).succeeded());
    std::vector<std::byte> saved;
    check(read_file_content(dir / "out.txt", saved) == file_read_status::ok);
    const std::string mark = found.byte_order_mark ? "\xEF\xBB\xBF" : "";
    check(std::string(reinterpret_cast<const char*>(saved.data()), saved.size()) == mark + string_to_utf8(expected));
    return 0;
}
