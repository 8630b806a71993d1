#pragma once

#include <string>

namespace penwise::ai::openai {

/// Strict conversions of the OpenAI layer; they behave exactly like
/// penwise::ai::to_utf8 and penwise::ai::from_utf8 (std::range_error on failure).
std::string to_utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& bytes);

} // namespace penwise::ai::openai
