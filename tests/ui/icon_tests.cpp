/*
 * Checks the images built into the program, the functions that load them, and the spinner widget.
 * For each icon name the raw SVG resource is compared with what load_icon draws and with what
 * load_app_icon hands out as base64. Further tests cover the PNG application icons, the icon theme
 * folder, the embedded base64 copies and input that can't be rendered. The spinner tests check its
 * limits and geometry first, then let its timer run.
 */
#include "penwise/ui/circular_spinner_widget.hpp"
#include "penwise/ui/icons.hpp"
#include "resources/builtin_icons.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <string>

namespace {

using penwise::app_icon;
using penwise::ui::load_app_icon;
using penwise::ui::load_icon;

// Every icon name the program uses.
const char* const icon_names[] = {"account-settings", "action-16", "action-add", "action-filled-16", "action-filled-blue-16", "action-filled-blue", "action-filled", "action", "actions", "add-16", "add", "auto-awesome-blue-16", "auto-awesome-blue", "check", "circle-filled", "clear-all", "close", "copy-16", "copy", "cut-16", "cut", "delete-16", "delete-trash-16", "delete-trash", "delete", "document-16", "document-add-16", "document-add", "document-delete-16", "document-delete", "document-download-16", "document-download", "document-edit-16", "document-edit", "document-export-16", "document-export", "document-off", "document-upload-16", "document-upload", "document", "dot-filled", "down-16", "down", "download-16", "download", "edit-16", "edit-arrow-up-blue-16", "edit-arrow-up-blue", "edit-off", "edit", "error-48", "error-fill-48", "google", "hide-16", "hide", "info-48", "info-fill-48", "info", "left-panel-open", "library-add-blue", "login-16", "logout", "paste-16", "paste", "person-add-16", "person", "playlist-remove", "question-48", "question-fill-48", "redo-16", "redo", "remove-16", "remove", "reset-settings-blue", "right-panel-open", "save-16", "save", "select-all-16", "select-all", "send", "settings", "spell-check-blue-16", "spell-check-blue", "undo-16", "undo", "up-16", "up", "upload-16", "upload", "visibility-off", "visibility", "warning-48", "warning-fill-48"};

// Some pixel of the image is not transparent.
bool has_ink(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() > 0) {
                return true;
            }
        }
    }
    return false;
}

class builtin_icon : public testing::TestWithParam<const char*> {};

TEST_P(builtin_icon, loads_and_draws_something)
{
    const QString name = QString::fromLatin1(GetParam());
    // The raw resource is read directly, so that the loaders below are compared with the file and
    // not with each other.
    QFile file(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The files must carry their own colours, as currentColor would leave the choice to whatever
    // renders them.
    EXPECT_FALSE(bytes.contains("currentColor"));
    // Comparing two booleans checks both directions: a blue name without the colour fails, and so
    // does the colour under another name.
    EXPECT_EQ(bytes.contains("#007ACC"), name.contains(QLatin1String("blue"))) << "blue exactly where the name says";

    const QIcon icon = load_icon(name);
    ASSERT_FALSE(icon.isNull());
    // Icons with a "-16" name are asked for 24 pixels as well, so they too must scale.
    const QPixmap pixmap = icon.pixmap(24, 24);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_TRUE(has_ink(pixmap.toImage()));

    const auto record = load_app_icon(name);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->format(), "svg");
    // Decoding must give back the file byte for byte, so the record holds the original SVG and not
    // a rendered picture.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(record->base64())), bytes);
}

INSTANTIATE_TEST_SUITE_P(all, builtin_icon, testing::ValuesIn(icon_names),
                         [](const testing::TestParamInfo<const char*>& row) {
                             // gtest allows just letters, digits and underscores in these names,
                             // so "action-16" becomes "action_16". The results must stay distinct,
                             // or gtest rejects the suite.
                             std::string name = row.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(application_icons, are_pngs_of_their_sizes)
{
    for (const char* base : {"icon-colored", "app-icon-blue"}) {
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            // The blue icon exists in five sizes, 16 to 48, and the coloured one in all eight.
            if (std::string(base) == "app-icon-blue" && size > 48) {
                continue;
            }
            const QString path = QStringLiteral(":/images/%1-%2.png").arg(QString::fromLatin1(base)).arg(size);
            const QImage image(path);
            ASSERT_FALSE(image.isNull()) << path.toStdString();
            EXPECT_EQ(image.size(), QSize(size, size)) << path.toStdString();
            EXPECT_TRUE(has_ink(image)) << path.toStdString();
        }
    }
    // The file without a size in its name is the large one, at least 256 pixels wide.
    const QImage full(QStringLiteral(":/images/icon-colored.png"));
    ASSERT_FALSE(full.isNull());
    EXPECT_GE(full.width(), 256);
}

TEST(icon_theme, holds_the_edit_icons_in_both_folders)
{
    QFile index(QStringLiteral(":/icons/penwise-theme/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QByteArray text = index.readAll();
    EXPECT_TRUE(text.contains("Name=penwise-theme"));
    EXPECT_TRUE(text.contains("Directories=scalable/actions,16x16/actions"));
    // The names follow the desktop icon naming scheme, which lets QIcon::fromTheme find them by
    // their standard names.
    for (const char* name : {"edit-copy", "edit-cut", "edit-delete", "edit-paste", "edit-redo", "edit-select-all",
                             "edit-undo"}) {
        for (const char* folder : {"scalable", "16x16"}) {
            EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/penwise-theme/%1/actions/%2.svg")
                                          .arg(QString::fromLatin1(folder), QString::fromLatin1(name))))
                << folder << "/" << name;
        }
    }
    // Qt reads it as an icon theme.
    const QStringList saved_paths = QIcon::themeSearchPaths();
    const QString saved_theme = QIcon::themeName();
    // The built-in folder goes in front of the saved paths, so that it is searched first.
    QIcon::setThemeSearchPaths(QStringList{QStringLiteral(":/icons")} + saved_paths);
    QIcon::setThemeName(QStringLiteral("penwise-theme"));
    for (const char* name : {"edit-copy", "edit-cut", "edit-paste"}) {
        EXPECT_FALSE(QIcon::fromTheme(QString::fromLatin1(name)).pixmap(16, 16).isNull()) << name;
    }
    // Theme name and search paths are global to the application, so they are put back for the
    // tests that follow.
    QIcon::setThemeName(saved_theme);
    QIcon::setThemeSearchPaths(saved_paths);
}

TEST(builtin_icon_base64, matches_the_resources)
{
    for (const char* name : {"spell-check-blue-16", "edit-arrow-up-blue-16", "auto-awesome-blue-16"}) {
        const auto record = load_app_icon(QString::fromLatin1(name));
        ASSERT_TRUE(record.has_value()) << name;
        EXPECT_EQ(penwise::resources::builtin_icon_base64(name), record->base64()) << name;
        // The text must be one unbroken line, since some base64 encoders insert line breaks.
        EXPECT_EQ(record->base64().find('\n'), std::string::npos);
    }
    // "add" is a valid icon name, but it has no embedded copy; the answer is then an empty result.
    EXPECT_TRUE(penwise::resources::builtin_icon_base64("add").empty());
}

TEST(app_icon_rendering, gives_the_four_sizes)
{
    const auto record = load_app_icon(QStringLiteral("action-filled-blue-16"));
    ASSERT_TRUE(record.has_value());
    // The four sizes come from the loader and not from the name, which ends in 16.
    const QList<QSize> sizes = load_icon(*record).availableSizes();
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}}));
}

TEST(app_icon_rendering, unreadable_data_gives_no_pixmaps)
{
    EXPECT_TRUE(load_icon(app_icon("!!! not base64 !!!", "svg")).availableSizes().isEmpty());
    const auto record = load_app_icon(QStringLiteral("add"));
    ASSERT_TRUE(record.has_value());
    // The data is good here and the format alone is unknown, so this case fails for a different
    // reason than the first.
    EXPECT_TRUE(load_icon(app_icon(record->base64(), "no-such-format")).availableSizes().isEmpty());
    EXPECT_TRUE(load_icon(app_icon("", "svg")).availableSizes().isEmpty());
}

TEST(app_icon_loading, unknown_name_gives_no_value)
{
    // An unknown name is reported by the missing value, so callers must test the result before
    // they use it.
    EXPECT_FALSE(load_app_icon(QStringLiteral("no-such-icon")).has_value());
}

TEST(spinner, clamps_its_settings_and_sizes_its_arc)
{
    penwise::ui::circular_spinner_widget spinner(nullptr);
    EXPECT_EQ(spinner.sizeHint(), QSize(32, 32));
    EXPECT_EQ(spinner.minimumSize(), QSize(32, 32));
    EXPECT_EQ(spinner.speed(), 8);
    EXPECT_EQ(spinner.interval(), 16);
    EXPECT_EQ(spinner.thickness(), 6);
    spinner.resize(100, 40);
    // The arc is a centred square, 5 pixels inside the shorter side: 40 - 2 * 5 = 30, at x = (100
    // - 30) / 2 = 35 and y = 5.
    EXPECT_EQ(spinner.arc_rect(), QRectF(35, 5, 30, 30));
    // Zero and negative settings are raised to 1, which keeps the spinner moving and its arc
    // visible.
    spinner.set_speed(0);
    spinner.set_interval(-5);
    spinner.set_thickness(0);
    EXPECT_EQ(spinner.speed(), 1);
    EXPECT_EQ(spinner.interval(), 1);
    EXPECT_EQ(spinner.thickness(), 1);
}

TEST(spinner, turns_by_its_speed_from_construction)
{
    penwise::ui::circular_spinner_widget spinner(nullptr);
    EXPECT_EQ(spinner.angle(), 0);
    // A step of 100 doesn't divide 360, so a wrapped angle can be told from an unwrapped one: 100,
    // 200, 300, then 40.
    spinner.set_speed(100);
    ASSERT_TRUE(penwise::test::wait_until([&] { return spinner.angle() != 0; }, 2000));
    EXPECT_EQ(spinner.angle() % 100, 0) << "no wrap yet on the first steps";
    // Past a full turn the angle wraps modulo 360: 300 + 100 gives 40.
    ASSERT_TRUE(penwise::test::wait_until([&] { return spinner.angle() % 100 != 0; }, 2000));
    const int angle = spinner.angle();
    bool reachable = false;
    // Several ticks may pass before the angle is read, so each angle that whole steps can reach is
    // accepted. The angles repeat after 18 ticks, as 18 * 100 is five full turns, and 36 covers
    // that cycle twice.
    for (int ticks = 1; ticks <= 36; ++ticks) {
        reachable = reachable || ticks * 100 % 360 == angle;
    }
    EXPECT_TRUE(reachable) << angle;
}

} // namespace
