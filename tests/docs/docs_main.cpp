// Entry point of the document view tests: the real desktop application with the
// fake cloud backend, settings and data in temporary folders, tests run once the
// main window is up.
#include "docs_fixture.hpp"
#include "fake_cloud_app_main.hpp"
#include "penwise/documents/multi_document_manager.hpp"

#include <QApplication>
#include <QMessageBox>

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
    return penwise::test::run_tests_in_fake_cloud_application(argc, argv, penwise::test::docs_app);
}
