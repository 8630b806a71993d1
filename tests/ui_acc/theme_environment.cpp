// Installs the desktop theme and its application style once, as main does for
// the program: the account views take their dialogs, boxes and fonts from it.
#include "penwise/ui/desktop/desktop_ui_theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>

namespace {

class desktop_theme_environment : public testing::Environment {
public:
    void SetUp() override
    {
        penwise::ui::ui_theme::theme_ = std::make_unique<penwise::ui::desktop::desktop_ui_theme>();
        QApplication::setStyle(penwise::ui::ui_theme::theme_->create_app_style().release());
    }
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new desktop_theme_environment);

} // namespace
