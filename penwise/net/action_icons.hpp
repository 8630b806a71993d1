#pragma once

#include <array>
#include <string_view>

namespace penwise::net {

/// A built-in action icon: its file name under ":/images/" and the file's bytes.
/// The seeded text actions of the fake backend carry these bytes in base64, so
/// the built-in resource files must hold exactly the same bytes.
struct action_icon {
    std::string_view file_name;
    std::string_view svg;
};

/// "spell-check-blue-16.svg", "edit-arrow-up-blue-16.svg" and "auto-awesome-blue-16.svg", in that order.
const std::array<action_icon, 3>& seeded_action_icons();

} // namespace penwise::net
