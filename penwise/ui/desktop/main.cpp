#include "penwise/core/application_config.hpp"
#include "penwise/core/log.hpp"
#include "penwise/core/log_init.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    penwise::qt_string_converter converter;

    penwise::application_config config;
    switch (config.parse_command_line(argc, argv, "quorvel")) {
    case 0:
        break;
    case 1:
        return 0;
    default:
        return 1;
    }

    try {
        penwise::log_init::initialize(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }

    PENWISE_LOG_INFO(penwise::log::get_logger("app"), "starting ({} cloud)", config.fake_cloud() ? "fake" : "remote");
    return 0;
}
