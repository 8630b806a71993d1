// The text action records: icon equality is byte for byte, and replacing an
// entry by move assignment keeps pointers to it valid.
#include "penwise/app/text_action.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using penwise::app_icon;
using penwise::text_action;

TEST(app_icon, EqualityComparesBothTextsExactly)
{
    EXPECT_EQ(app_icon("QUJD", "svg"), app_icon("QUJD", "svg"));
    EXPECT_NE(app_icon("QUJD", "svg"), app_icon("QUJD", "SVG"));
    EXPECT_NE(app_icon("QUJD", "svg"), app_icon("QUJD\n", "svg"));
}

TEST(text_action, EmptyBase64IconIsStillPresent)
{
    const text_action action(1, L"n", L"p", app_icon("", "svg"), L"", true);
    ASSERT_TRUE(action.icon().has_value());
    EXPECT_EQ(action.icon()->base64(), "");
}

TEST(text_action, MoveAssignmentThroughAHeldPointerShowsTheNewContent)
{
    auto entry = std::make_unique<text_action>(1, L"old", L"old prompt", std::nullopt, L"", false);
    const text_action* held = entry.get();
    *entry = text_action(2, L"new", L"new prompt", app_icon("QUJD", "png"), L"Ctrl+N", true);
    EXPECT_EQ(held->id(), 2);
    EXPECT_EQ(held->name(), L"new");
    EXPECT_EQ(held->prompt(), L"new prompt");
    EXPECT_EQ(held->icon(), app_icon("QUJD", "png"));
    EXPECT_EQ(held->shortcut(), L"Ctrl+N");
    EXPECT_TRUE(held->display_in_toolbar());
}

} // namespace
