// The UTF-8 codecs: the strict and lossy ones of the core, the cloud client's,
// and the program's installed converter. They must agree.
#include "penwise/core/utf8.hpp"
#include "penwise/net/cloud_wire.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace penwise;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool is_scalar(wchar_t c)
{
    const auto code = static_cast<std::uint32_t>(c);
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qt_string_converter converter;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::wstring lossy = from_utf8_lossy(bytes);
    for (wchar_t c : lossy) {
        check(is_scalar(c));
    }
    const std::wstring wire = net::wire::from_utf8(bytes);
    const std::wstring installed = string_from_utf8(bytes);

    std::wstring strict;
    bool valid = true;
    try {
        strict = from_utf8(bytes);
    } catch (const std::range_error&) {
        valid = false;
    }
    check(is_utf8(bytes) == (valid && to_utf8(strict).size() == bytes.size()));
    if (valid) {
        // Only an incomplete sequence at the very end may be dropped.
        const std::string encoded = to_utf8(strict);
        check(bytes.compare(0, encoded.size(), encoded) == 0);
        check(bytes.size() - encoded.size() < 4);
        if (encoded.size() == bytes.size()) {
            check(lossy == strict);
            // The installed converter, which the cloud client uses too, drops
            // a byte-order mark at the very start.
            const bool marked = bytes.starts_with("\xef\xbb\xbf");
            check(installed == (marked ? strict.substr(1) : strict));
            check(wire == installed);
            check(net::wire::to_utf8(strict) == bytes);
            check(string_to_utf8(strict) == bytes);
        }
    }

    // Wide text from raw 32-bit values: strict encoding refuses exactly the non-scalars.
    std::wstring wide;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            value = value << 8 | data[i + k];
        }
        wide.push_back(static_cast<wchar_t>(value));
    }
    bool scalars = true;
    for (wchar_t c : wide) {
        scalars = scalars && is_scalar(c);
    }
    try {
        const std::string encoded = to_utf8(wide);
        check(scalars);
        check(from_utf8(encoded) == wide);
        check(net::wire::to_utf8(wide) == encoded);
        check(string_to_utf8(wide) == encoded);
    } catch (const std::range_error&) {
        check(!scalars);
    }
    // The lenient encoders never fail and always give valid UTF-8, the same bytes.
    (void)from_utf8(net::wire::to_utf8(wide));
    (void)from_utf8(string_to_utf8(wide));
    std::string at_once(wide.size() * 4, '\0');
    at_once.resize(static_cast<std::size_t>(encode_utf8_lossy(wide, at_once.data()) - at_once.data()));
    check(at_once == to_utf8_lossy(wide));
    return 0;
}
