/*
 * Starts the desktop program: it parses the command line, sets up logging, installs the theme,
 * builds the application and runs the event loop. A failure in parsing or log setup is printed to
 * stderr and ends the program with 1 before any window exists.
 */
#include "penwise/core/log.hpp"
#include "penwise/core/log_init.hpp"
#include "penwise/core/process_signals.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/desktop_ui_theme.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <QStyle>

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    // A save past the file size limit, or a log line to a closed pipe, fails and is told; it does not end the program.
    penwise::ignore_write_failure_signals();
    penwise::qt_string_converter converter;

    penwise::ui::desktop::desktop_application_config config;
    try {
        // Result 0 goes on to start the program, 1 ends it with success, and other values end it
        // with exit code 1.
        switch (config.parse_command_line(argc, argv, "quorvel")) {
        case 0:
            break;
        case 1:
            return 0;
        default:
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }

    try {
        penwise::log_init::initialize(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    PENWISE_LOG_INFO(penwise::log::get_logger("app"), "starting ({} cloud)", config.fake_cloud() ? "fake" : "remote");

    // Installed before the application is constructed, so that code run by its constructor can
    // already reach the theme.
    penwise::ui::ui_theme::theme_ = std::make_unique<penwise::ui::desktop::desktop_ui_theme>();
    penwise::ui::desktop::desktop_application app(argc, argv);
    app.set_config(config);
    if (auto style = penwise::ui::ui_theme::theme_->create_app_style()) {
        // `setStyle` takes ownership, hence the `release()`.
        QApplication::setStyle(style.release());
    }
    return QApplication::exec();
}
