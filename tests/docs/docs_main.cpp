// Entry point of the document view tests: the real desktop application with the
// fake cloud backend, settings and data in temporary folders, tests run once the
// main window is up.
#include "docs_fixture.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/desktop_ui_theme.hpp"
#include "penwise/ui/qt_string_converter.hpp"
#include "temp_settings.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <iostream>

namespace penwise::test {

ui::desktop::desktop_application* docs_app = nullptr;

multi_document_manager& manager() { return *docs_app->multi_doc_manager(); }

QMessageBox* visible_box(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == title) {
            return box;
        }
    }
    // Boxes over a hidden parent are children of it, not top-level widgets of their own.
    for (QMessageBox* box : qApp->findChildren<QMessageBox*>()) {
        if (box->isVisible() && box->windowTitle() == title) {
            return box;
        }
    }
    return nullptr;
}

QMessageBox* wait_for_box(const QString& title)
{
    QMessageBox* box = nullptr;
    wait_until([&] { return (box = visible_box(title)) != nullptr; }, 10000);
    return box;
}

void close_all_documents()
{
    while (!manager().open_documents().empty()) {
        manager().close_document(manager().open_documents().front().get(), true);
    }
    process_pending_events();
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
    penwise::test::docs_app = &app;

    if (!penwise::test::wait_until([&] { return app.window() != nullptr; }, 60000)) {
        std::cerr << "the main window did not appear\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}
