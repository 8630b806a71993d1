/*
 * Supplies the product name and version strings, with the full forms composed from the two short
 * ones.
 */
#include "penwise/core/version.hpp"

namespace penwise {

std::wstring product_name() { return L"Quorvel"; }
std::wstring product_version() { return L"0.1.3"; }
std::wstring full_product_version() { return product_version(); }
std::wstring full_product_name() { return product_name() + L" version " + full_product_version(); }

} // namespace penwise
