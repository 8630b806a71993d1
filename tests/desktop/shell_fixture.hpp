#pragma once

namespace penwise::ui::desktop {
class desktop_application;
}

namespace penwise::test {
/// The running desktop application of the shell tests, signed in with its main window shown.
extern ui::desktop::desktop_application* shell_app;
} // namespace penwise::test
