#pragma once

// The entry point of tests that run inside the real desktop application with
// the fake cloud backend.

#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/desktop_ui_theme.hpp"
#include "penwise/ui/qt_string_converter.hpp"
#include "temp_settings.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace penwise::test {

/// Starts the application with "--fake-cloud", its settings and data in
/// temporary folders, stores it in `app_slot` and runs the tests once its main
/// window is up. `prepare_settings` runs first, with the settings already in
/// their temporary folder.
inline int run_tests_in_fake_cloud_application(int argc, char** argv, ui::desktop::desktop_application*& app_slot,
                                               const std::function<void()>& prepare_settings = {})
{
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);

    QTemporaryDir data;
    setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    temporary_settings_location settings_location;
    if (prepare_settings) {
        prepare_settings();
    }

    qt_string_converter converter;
    ui::ui_theme::theme_ = std::make_unique<ui::desktop::desktop_ui_theme>();
    ui::desktop::desktop_application app(argc, argv);
    ui::desktop::desktop_application_config config;
    char program[] = "quorvel";
    char fake[] = "--fake-cloud";
    char* arguments[] = {program, fake};
    if (config.parse_command_line(2, arguments, "quorvel") != 0) {
        return 1;
    }
    app.set_config(config);
    QApplication::setStyle(ui::ui_theme::theme_->create_app_style().release());
    app_slot = &app;

    if (!wait_until([&] { return app.window() != nullptr; }, 60000)) {
        std::cerr << "the main window did not appear\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}

} // namespace penwise::test
