#pragma once

#include <string>

namespace penwise {

/// "Quorvel"
std::wstring product_name();
/// "0.1.3"
std::wstring product_version();
/// Same as product_version().
std::wstring full_product_version();
/// "Quorvel version 0.1.3"
std::wstring full_product_name();

} // namespace penwise
