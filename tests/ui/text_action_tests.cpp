#include "penwise/app/text_action.hpp"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

#include <memory>

namespace {

using penwise::app_icon;
using penwise::text_action;

TEST(app_icon, compares_both_texts_byte_for_byte)
{
    EXPECT_EQ(app_icon("QUJD", "svg"), app_icon("QUJD", "svg"));
    EXPECT_NE(app_icon("QUJD", "svg"), app_icon("QUJD", "SVG"));
    EXPECT_NE(app_icon("QUJD", "svg"), app_icon("QUJDRA==", "svg"));
}

TEST(text_action, assigned_over_an_entry_keeps_pointers_valid)
{
    auto entry = std::make_unique<text_action>(1, L"Check", L"Check it", std::nullopt, L"", false);
    const text_action* view = entry.get();
    *entry = text_action(7, L"Improve", L"Improve it", app_icon("", "svg"), L"Ctrl+I", true);
    EXPECT_EQ(view->id(), 7);
    EXPECT_EQ(view->name(), L"Improve");
    EXPECT_EQ(view->prompt(), L"Improve it");
    ASSERT_TRUE(view->icon().has_value()) << "an empty Base64 text is still an icon";
    EXPECT_EQ(view->icon()->format(), "svg");
    EXPECT_EQ(view->shortcut(), L"Ctrl+I");
    EXPECT_TRUE(view->display_in_toolbar());
}

TEST(text_action_info, travels_in_a_variant_under_its_own_type_name)
{
    EXPECT_STREQ(QMetaType::fromType<penwise::text_action_info>().name(), "penwise::text_action_info");
    const QVariant value = QVariant::fromValue(
        penwise::text_action_info{L"Check", L"Check it", app_icon("QUJD", "svg"), L"Ctrl+G", true});
    const auto info = value.value<penwise::text_action_info>();
    EXPECT_EQ(info.name, L"Check");
    EXPECT_EQ(info.icon, app_icon("QUJD", "svg"));
    EXPECT_TRUE(info.display_in_toolbar);
}

} // namespace
