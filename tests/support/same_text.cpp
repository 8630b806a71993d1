/*
 * Compares two texts unit by unit and, where they differ, builds a gtest failure around that
 * place. The three overloads reduce their arguments to string views for one template, so bytes,
 * wide characters and UTF-16 units are reported alike.
 */
#include "same_text.hpp"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <string>

namespace penwise::test {

namespace {

template <class Char>
testing::AssertionResult compare(std::basic_string_view<Char> actual, std::basic_string_view<Char> expected)
{
    // With both ends given, the search stops at the shorter text's end: "abc" against "abcd" parts
    // at offset 3.
    const auto part = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (part.first == actual.end() && part.second == expected.end()) {
        return testing::AssertionSuccess();
    }
    constexpr std::size_t before = 16;
    constexpr std::size_t shown = 48;
    const auto at = static_cast<std::size_t>(part.first - actual.begin());
    // A difference at offset 100 shows units 84 to 131; one at offset 5 starts at 0, as the
    // unsigned subtraction would wrap.
    const std::size_t from = at > before ? at - before : 0;
    const auto excerpt = [from](std::basic_string_view<Char> text) {
        return testing::PrintToString(std::basic_string<Char>(text.substr(std::min(from, text.size()), shown)));
    };
    return testing::AssertionFailure() << "the texts part at offset " << at << " (lengths " << actual.size()
                                       << " and " << expected.size() << "); from offset " << from << ":\n  actual   "
                                       << excerpt(actual) << "\n  expected " << excerpt(expected);
}

} // namespace

testing::AssertionResult same_text(std::string_view actual, std::string_view expected)
{
    return compare(actual, expected);
}

testing::AssertionResult same_text(std::wstring_view actual, std::wstring_view expected)
{
    return compare(actual, expected);
}

testing::AssertionResult same_text(const QString& actual, const QString& expected)
{
    const auto units = [](const QString& text) {
        // Borrows the QString's storage, so the view must not outlive the argument.
        return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
    };
    return compare(units(actual), units(expected));
}

} // namespace penwise::test
