/*
 * Declares the logging options and hands what the command line gives for them to log::initialize,
 * which sets up the levels and sinks.
 */
#include "penwise/core/log_init.hpp"

#include "penwise/core/log.hpp"

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

namespace po = boost::program_options;

namespace penwise::log_init {

po::options_description log_options()
{
    po::options_description options("Logging options", 80, 40);
    options.add_options()
        ("log-level", po::value<std::string>(), "Log levels config (e.g. \"prefix:trace,prefix:debug,info\")")
        ("log-file", po::value<std::string>(), "Path to log file");
    return options;
}

void initialize(int argc, char** argv)
{
    po::variables_map vm;
    // Options not declared above pass through without an error, but a declared one given without
    // its value still throws.
    po::store(po::command_line_parser(argc, argv).options(log_options()).allow_unregistered().run(), vm);
    po::notify(vm);

    std::wstring levels;
    if (vm.count("log-level")) {
        for (char c : vm["log-level"].as<std::string>()) {
            // Without the step through unsigned char, a byte such as 0xE9 would sign-extend to a
            // negative value where char is signed, instead of becoming 233.
            levels.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        }
    }
    std::filesystem::path file;
    if (vm.count("log-file")) {
        file = vm["log-file"].as<std::string>();
    }
    log::initialize(levels, true, file);
}

} // namespace penwise::log_init
