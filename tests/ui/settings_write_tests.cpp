// Settings that cannot be written: the application object tells the user once.
// Its settings are placed, before it opens them, where the organization's
// folder cannot be made, as a regular file holds that name.
#include "penwise/ui/ui_application.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

namespace {

class unwritable_settings_environment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile blocker(dir.filePath(QStringLiteral("Corvath Labs")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }

    QTemporaryDir dir;
};

auto* const settings_environment = dynamic_cast<unwritable_settings_environment*>(
    testing::AddGlobalTestEnvironment(new unwritable_settings_environment));

std::vector<QMessageBox*> visible_boxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

TEST(unwritable_settings, the_first_failed_write_is_shown_once)
{
    auto& app = *static_cast<penwise::ui::ui_application*>(qApp);
    // The settings open on the first readiness check, whose timer runs out before this one.
    bool later = false;
    QTimer::singleShot(penwise::ui::ui_application::settings_check_interval_ms * 2, Qt::PreciseTimer,
                       [&] { later = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return later; }));
    ASSERT_TRUE(app.qt_settings().fileName().startsWith(settings_environment->dir.path()));

    app.sett_storage().write_string("user", "ann");
    ASSERT_TRUE(penwise::test::wait_until([] { return !visible_boxes().empty(); }));
    auto boxes = visible_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->windowTitle().section(QStringLiteral(" — "), 0, 0), QStringLiteral("Settings Error"));
    // The folder the file would be in cannot be made: a regular file has its name.
    EXPECT_TRUE(boxes[0]->text().startsWith(QStringLiteral("Can't save the settings to \"") +
                                            app.qt_settings().fileName() + QStringLiteral("\": not a directory.")))
        << boxes[0]->text().toStdString();
    ASSERT_TRUE(penwise::test::answer(boxes[0], QMessageBox::Ok));
    ASSERT_TRUE(penwise::test::wait_until([] { return visible_boxes().empty(); }));

    // Written again, through the store and straight into QSettings: nothing more is shown.
    app.sett_storage().write_string("user", "bob");
    EXPECT_FALSE(app.sett_storage().sync());
    app.qt_settings().setValue(QStringLiteral("files/recent"), QStringList{QStringLiteral("/a.txt")});
    penwise::test::process_pending_events();
    EXPECT_TRUE(visible_boxes().empty());
}

} // namespace
