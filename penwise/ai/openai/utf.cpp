/*
 * Forwards both conversions unchanged to penwise::ai, whose exceptions pass through to the caller.
 */
#include "penwise/ai/openai/utf.hpp"

#include "penwise/ai/utf.hpp"

namespace penwise::ai::openai {

std::string to_utf8(const std::wstring& text) { return ai::to_utf8(text); }

std::wstring from_utf8(const std::string& bytes) { return ai::from_utf8(bytes); }

} // namespace penwise::ai::openai
