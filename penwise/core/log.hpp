#pragma once

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace penwise::log {

/// Process-wide logging configuration, used for loggers created after it is set.
struct log_config {
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::map<std::string, spdlog::level::level_enum> prefix_levels;
    std::vector<spdlog::sink_ptr> sinks;
};

/// Parses a level text such as "prefix:trace,prefix:debug,info" into `config`
/// (levels only). Unknown level names, the empty one included, mean off.
void parse_levels(const std::wstring& text, log_config& config);

/// Level of a logger named `name`: that of the longest non-empty matching prefix, else the default.
spdlog::level::level_enum level_for(const log_config& config, const std::string& name);

/// Replaces the configuration. Console adds a coloured stdout sink; a non-empty
/// `file` adds a sink that appends to it. Throws spdlog::spdlog_ex when the file
/// cannot be opened, leaving the previous configuration in force.
void initialize(const std::wstring& config, bool console, const std::filesystem::path& file);

/// The registered logger of that name, created with the current configuration
/// on first use. The registry keeps it alive for the rest of the process.
spdlog::logger* get_logger(const char* name);

} // namespace penwise::log

#define PENWISE_LOG_TRACE(logger, ...) SPDLOG_LOGGER_TRACE(logger, __VA_ARGS__)
#define PENWISE_LOG_DEBUG(logger, ...) SPDLOG_LOGGER_DEBUG(logger, __VA_ARGS__)
#define PENWISE_LOG_INFO(logger, ...) SPDLOG_LOGGER_INFO(logger, __VA_ARGS__)
#define PENWISE_LOG_WARN(logger, ...) SPDLOG_LOGGER_WARN(logger, __VA_ARGS__)
#define PENWISE_LOG_ERROR(logger, ...) SPDLOG_LOGGER_ERROR(logger, __VA_ARGS__)
