// A text file opened by the user as the program opens it: read, checked and
// decoded piece by piece into a text document (refused unless it is UTF-8
// text), then saved back line by line and read again. What the document must
// hold is worked out from the whole input at once.
#include "penwise/core/utf8.hpp"
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/documents/text_file_read.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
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
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(replace_file_content(dir / "in.txt", std::as_bytes(std::span(input))) == file_write_status::ok);

    const bool mark = input.starts_with("\xEF\xBB\xBF");
    const std::string_view body = input.substr(mark ? 3 : 0);
    // Told as the reading thread tells the loading page: rising shares of the whole.
    double last_share = 0;
    std::optional<loaded_text_file> loaded;
    try {
        loaded = read_text_file(dir / "in.txt", [&last_share](double share) {
            check(share >= last_share && share <= 1);
            last_share = share;
            return true;
        });
    } catch (const std::runtime_error& e) {
        check(!is_utf8(body) && std::string_view(e.what()).ends_with(": it is not UTF-8 text"));
        return 0; // not opened
    }
    check(is_utf8(body));
    check(loaded->model != nullptr && loaded->origin.byte_order_mark == mark && loaded->origin.stamp &&
          loaded->origin.stamp->size == size);

    std::wstring expected = from_utf8(body);
    text::normalize_line_ends(expected);
    std::replace(expected.begin(), expected.end(), L'\u2029', L'\n');
    check(expected.find(L'\r') == std::wstring::npos);
    check(loaded->model->plain_text() == expected);

    check(save_text_file(dir / "out.txt", model_lines(loaded->model->model), mark).succeeded());
    std::vector<std::byte> saved;
    check(read_file_content(dir / "out.txt", saved) == file_read_status::ok);
    const std::string saved_mark = mark ? "\xEF\xBB\xBF" : "";
    check(std::string(reinterpret_cast<const char*>(saved.data()), saved.size()) ==
          saved_mark + string_to_utf8(expected));
    return 0;
}
