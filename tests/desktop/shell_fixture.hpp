#pragma once

#include <QStringList>

namespace penwise::ui::desktop {
class desktop_application;
}

namespace penwise::test {
/// The running desktop application of the shell tests, signed in with its main window shown.
extern ui::desktop::desktop_application* shell_app;
/// The twelve recent files stored before the start, most recent first.
QStringList stored_recent_files();
} // namespace penwise::test
