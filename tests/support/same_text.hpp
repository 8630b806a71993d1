#pragma once

#include <gtest/gtest.h>

#include <string_view>

class QString;

namespace penwise::test {

/// Passes when the texts are equal. Otherwise the failure tells both lengths,
/// the first offset (in code units) where the texts part, and a few units of
/// each from a little before it: texts of megabytes are never printed whole.
testing::AssertionResult same_text(std::string_view actual, std::string_view expected);
testing::AssertionResult same_text(std::wstring_view actual, std::wstring_view expected);
testing::AssertionResult same_text(const QString& actual, const QString& expected);

} // namespace penwise::test
