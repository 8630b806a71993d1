/*
 * Checks that a text_action_info survives the trip into a QVariant and back, and that its meta
 * type carries the expected name.
 */
#include "penwise/app/text_action.hpp"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

namespace {

using penwise::app_icon;

TEST(text_action_info, travels_in_a_variant_under_its_own_type_name)
{
    // The expected name includes the namespace, as Qt's meta type system reports it.
    EXPECT_STREQ(QMetaType::fromType<penwise::text_action_info>().name(), "penwise::text_action_info");
    const QVariant value = QVariant::fromValue(
        penwise::text_action_info{L"Check", L"Check it", app_icon("QUJD", "svg"), L"Ctrl+G", true});
    const auto info = value.value<penwise::text_action_info>();
    EXPECT_EQ(info.name, L"Check");
    EXPECT_EQ(info.icon, app_icon("QUJD", "svg"));
    EXPECT_TRUE(info.display_in_toolbar);
}

} // namespace
