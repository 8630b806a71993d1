#include "penwise/net/action_icons.hpp"

namespace penwise::net {

namespace {

// Single-path icons of 20 by 20 pixels, view box 0 -960 960 960, fill #007ACC.
// 266 bytes.
constexpr std::string_view spell_check_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"20\" viewBox=\"0 -960 960 960\" width=\"20\" fill=\"#007ACC\"><path d=\""
    "M120-320 240-680h60l120 360h-58l-30-90H208l-30 90h-58Zm106-144h88l-44-136-44 136Zm334 304L420-300l42-42 98 98 238-238 42 42-280 280Z"
    "\n           "
    "\"/></svg>\n";

// 353 bytes.
constexpr std::string_view edit_arrow_up_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"20\" viewBox=\"0 -960 960 960\" width=\"20\" fill=\"#007ACC\"><path d=\""
    "M200-200h50l350-350-50-50-350 350v50Zm-60 60v-135l460-460 135 135-460 460H140Zm570-490-50-50 50 50Zm-85 35-25-25 50 50-25-25ZM720-80v-247l-76 76-42-42 148-148 148 148-42 42-76-76v247h-60Z"
    "\n                                           "
    "\"/></svg>\n";

// 420 bytes.
constexpr std::string_view auto_awesome_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"20\" viewBox=\"0 -960 960 960\" width=\"20\" fill=\"#007ACC\"><path d=\""
    "M740-560l-36-80-80-36 80-36 36-80 36 80 80 36-80 36-36 80Zm0 480-36-80-80-36 80-36 36-80 36 80 80 36-80 36-36 80ZM360-200l-80-180-180-80 180-80 80-180 80 180 180 80-180 80-80 180Zm0-146 40-74 74-40-74-40-40-74-40 74-74 40 74 40 40 74Zm0-114Z"
    "\n                                                        "
    "\"/></svg>\n";

} // namespace

const std::array<action_icon, 3>& seeded_action_icons()
{
    static const std::array<action_icon, 3> icons = {{
        {"spell-check-blue-16.svg", spell_check_svg},
        {"edit-arrow-up-blue-16.svg", edit_arrow_up_svg},
        {"auto-awesome-blue-16.svg", auto_awesome_svg},
    }};
    return icons;
}

} // namespace penwise::net
