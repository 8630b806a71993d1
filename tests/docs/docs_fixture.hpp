#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace penwise {
class multi_document_manager;
}

namespace penwise::ui::desktop {
class desktop_application;
}

namespace penwise::test {

/// The running desktop application of the document view tests, signed in to the
/// fake cloud with its main window shown.
extern ui::desktop::desktop_application* docs_app;

/// The session's manager.
multi_document_manager& manager();

/// The visible message box with that title, or null.
QMessageBox* visible_box(const QString& title);

/// Waits for a visible box with that title; null when none came.
QMessageBox* wait_for_box(const QString& title);

/// Closes every open document at once and waits until the session has none.
void close_all_documents();

} // namespace penwise::test
