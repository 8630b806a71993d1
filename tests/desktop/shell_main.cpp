// Entry point of the shell tests: the real desktop application with the fake
// cloud backend, settings and data in temporary folders, and the tests run
// once its main window is up.
#include "fake_cloud_app_main.hpp"
#include "shell_fixture.hpp"

#include <QSettings>

namespace penwise::test {
ui::desktop::desktop_application* shell_app = nullptr;

QStringList stored_recent_files()
{
    QStringList files{QStringLiteral("/srv/a/note.txt"), QStringLiteral("/srv/b/note.txt")};
    for (int i = 3; i <= 12; ++i) {
        files << QStringLiteral("/srv/Jürgen Ölçü/文書 – %1.txt").arg(i); // as the user named them
    }
    return files;
}
} // namespace penwise::test

int main(int argc, char** argv)
{
    return penwise::test::run_tests_in_fake_cloud_application(argc, argv, penwise::test::shell_app, [] {
        // What a real account left in its settings; a fake run never reads or writes them.
        QSettings real(QStringLiteral("Corvath Labs"),
                       QString::fromLatin1(penwise::ui::desktop::desktop_application::application_name));
        real.setValue(QStringLiteral("api_key"), QStringLiteral("real-stored-key"));
        real.setValue(QStringLiteral("user"), QStringLiteral("real-user"));
        // The recent files of earlier fake runs.
        QSettings fake(QStringLiteral("Corvath Labs"),
                       QString::fromLatin1(penwise::ui::desktop::desktop_application::fake_cloud_application_name));
        fake.setValue(QStringLiteral("files/recent"), penwise::test::stored_recent_files());
    });
}
