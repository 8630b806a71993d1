// Entry point of every test executable: a UTF-8 locale, the string converter,
// the application object under the offscreen platform, and the names that
// place QSettings where the test command's temporary XDG folders say.
#include "penwise/ui/qt_string_converter.hpp"
#include "test_ui_application.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);

    penwise::qt_string_converter converter;
    QCoreApplication::setOrganizationName(QStringLiteral("Corvath Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-desktop"));
    penwise::test::test_ui_application app(argc, argv);
    return RUN_ALL_TESTS();
}
