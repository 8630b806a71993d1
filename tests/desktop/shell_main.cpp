// Entry point of the shell tests: the real desktop application with the fake
// cloud backend, settings and data in temporary folders, and the tests run
// once its main window is up.
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/desktop_ui_theme.hpp"
#include "penwise/ui/qt_string_converter.hpp"
#include "shell_fixture.hpp"
#include "temp_settings.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <iostream>

namespace penwise::test {
ui::desktop::desktop_application* shell_app = nullptr;

QStringList stored_recent_files()
{
    QStringList files{QStringLiteral("/srv/a/note.txt"), QStringLiteral("/srv/b/note.txt")};
    for (int i = 3; i <= 12; ++i) {
        files << QStringLiteral("/srv/file%1.txt").arg(i);
    }
    return files;
}
} // namespace penwise::test

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);

    QTemporaryDir data;
    setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    penwise::test::temporary_settings_location settings_location;
    {
        // What a real account left in its settings; a fake run never reads or writes them.
        QSettings real(QStringLiteral("Corvath Labs"),
                       QString::fromLatin1(penwise::ui::desktop::desktop_application::application_name));
        real.setValue(QStringLiteral("api_key"), QStringLiteral("real-stored-key"));
        real.setValue(QStringLiteral("user"), QStringLiteral("real-user"));
        // The recent files of earlier fake runs.
        QSettings fake(QStringLiteral("Corvath Labs"),
                       QString::fromLatin1(penwise::ui::desktop::desktop_application::fake_cloud_application_name));
        fake.setValue(QStringLiteral("files/recent"), penwise::test::stored_recent_files());
    }

    penwise::qt_string_converter converter;
    penwise::ui::ui_theme::theme_ = std::make_unique<penwise::ui::desktop::desktop_ui_theme>();
    penwise::ui::desktop::desktop_application app(argc, argv);
    penwise::ui::desktop::desktop_application_config config;
    char program[] = "quorvel";
    char fake[] = "--fake-cloud";
    char* arguments[] = {program, fake};
    if (config.parse_command_line(2, arguments, "quorvel") != 0) {
        return 1;
    }
    app.set_config(config);
    QApplication::setStyle(penwise::ui::ui_theme::theme_->create_app_style().release());
    penwise::test::shell_app = &app;

    if (!penwise::test::wait_until([&] { return app.window() != nullptr; }, 60000)) {
        std::cerr << "the main window did not appear\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}
