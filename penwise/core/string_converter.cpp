/*
 * Keeps a static pointer to the converter constructed last, through which the free functions reach
 * its virtual conversions.
 */
#include "penwise/core/string_converter.hpp"

namespace penwise {

string_converter* string_converter::instance_ = nullptr;

string_converter::string_converter() { instance_ = this; }

string_converter::~string_converter()
{
    // A converter constructed later has taken over the pointer; destroying an earlier one must not
    // clear it.
    if (instance_ == this) {
        instance_ = nullptr;
    }
}

string_converter* string_converter::instance() { return instance_; }

std::wstring string_from_utf8(const std::string& text) { return string_converter::instance()->string_from_utf8(text); }
std::wstring string_from_locale(const std::string& text) { return string_converter::instance()->string_from_locale(text); }
std::string string_to_utf8(const std::wstring& text) { return string_converter::instance()->string_to_utf8(text); }

} // namespace penwise
