/*
 * Builds named spdlog loggers from one shared configuration of sinks and levels. Initialize
 * replaces that configuration, and get_logger reads it when a name is first asked for. A logger
 * keeps the sinks and level it was created with, so initialize has to run before the loggers it
 * should affect are requested.
 */
#include "penwise/core/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace penwise::log {

namespace {

log_config make_default_config()
{
    log_config config;
    config.sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
    return config;
}

// Built on first use, so a logger asked for before initialize gets the console default.
log_config& g_config()
{
    static log_config config = make_default_config();
    return config;
}

std::string narrow_low_bytes(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
    }
    return out;
}

// Names match exactly, in lower case; an unknown or empty name gives off.
spdlog::level::level_enum level_from_name(const std::string& name)
{
    static const std::map<std::string, spdlog::level::level_enum> names = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warning", spdlog::level::warn}, {"warn", spdlog::level::warn},  {"error", spdlog::level::err},
        {"err", spdlog::level::err},      {"critical", spdlog::level::critical}, {"off", spdlog::level::off},
    };
    auto it = names.find(name);
    return it == names.end() ? spdlog::level::off : it->second;
}

} // namespace

// Reads comma-separated items: a bare level sets the default, prefix:level sets one prefix. For
// "warn,net:debug" the comma at 4 ends "warn", the default; the next item starts at 5 and its
// colon at 3 splits "net" from "debug". A repeated prefix takes the last level given.
void parse_levels(const std::wstring& text, log_config& config)
{
    if (text.empty()) {
        return;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t comma = text.find(L',', start);
        if (comma == std::wstring::npos) {
            comma = text.size();
        }
        const std::wstring item = text.substr(start, comma - start);
        const std::size_t colon = item.find(L':');
        if (colon == std::wstring::npos) {
            config.default_level = level_from_name(narrow_low_bytes(item));
        } else {
            config.prefix_levels[narrow_low_bytes(item.substr(0, colon))] =
                level_from_name(narrow_low_bytes(item.substr(colon + 1)));
        }
        start = comma + 1;
    }
}

// The longest matching prefix wins, whatever the order: with net at info and net.http at debug,
// "net.http.client" gets debug. Matching is by plain text, so net also covers "network".
spdlog::level::level_enum level_for(const log_config& config, const std::string& name)
{
    spdlog::level::level_enum level = config.default_level;
    std::size_t best = 0;
    for (const auto& [prefix, prefix_level] : config.prefix_levels) {
        if (!prefix.empty() && prefix.size() > best && name.starts_with(prefix)) {
            best = prefix.size();
            level = prefix_level;
        }
    }
    return level;
}

void initialize(const std::wstring& text, bool console, const std::filesystem::path& file)
{
    log_config config;
    parse_levels(text, config);
    if (console) {
        config.sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
    }
    if (!file.empty()) {
        // The false means append, so earlier contents of the file are kept.
        config.sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false));
    }
    // Assigned last: if opening the file throws, the previous configuration stays in force.
    g_config() = std::move(config);
}

spdlog::logger* get_logger(const char* name)
{
    if (auto existing = spdlog::get(name)) {
        return existing.get();
    }
    const log_config& config = g_config();
    std::vector<spdlog::sink_ptr> sinks = config.sinks;
    if (sinks.empty()) {
        sinks.push_back(std::make_shared<spdlog::sinks::null_sink_st>());
    }
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(level_for(config, name));
    spdlog::register_logger(logger);
    // The bare pointer stays valid as long as spdlog's registry holds the logger.
    return logger.get();
}

} // namespace penwise::log
