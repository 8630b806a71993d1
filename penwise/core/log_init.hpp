#pragma once

#include <boost/program_options/options_description.hpp>

namespace penwise::log_init {

/// "Logging options": --log-level and --log-file.
boost::program_options::options_description log_options();

/// Reads --log-level and --log-file (other options pass through) and sets up
/// logging with console output on. Throws when the log file cannot be opened.
void initialize(int argc, char** argv);

} // namespace penwise::log_init
