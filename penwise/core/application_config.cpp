/*
 * Turns the command line into the start-up settings. The constructor fills in the default server
 * address, and parse_command_line then overwrites a setting when its option is present. Option
 * text arrives as UTF-8 bytes and is stored as wide strings.
 */
#include "penwise/core/application_config.hpp"

#include "penwise/core/log_init.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/core/version.hpp"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

#include <iostream>

namespace po = boost::program_options;

namespace penwise {

const char* const default_server_url = "https://cloud.quorvel.app/api";

namespace {

// Cuts each wide character down to one byte with no encoding step, so ASCII text comes through
// unchanged.
std::string narrow_chars(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::wstring widen_chars(const char* text)
{
    std::wstring out;
    for (; *text != '\0'; ++text) {
        // Going through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
        // 0xE9, not a negative value.
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    }
    return out;
}

} // namespace

application_config::application_config() : server_url_(widen_chars(default_server_url)) {}

int application_config::parse_command_line(int argc, char** argv, const std::string& program_name)
{
    // Help lines wrap at 80 columns, of which at least 40 are kept for the descriptions.
    po::options_description options("Options", 80, 40);
    options.add_options()
        ("help", "Show this help message")
        ("version", "Show version information")
        ("fake-cloud", "Use fake in-memory cloud client")
        ("openai", "Use OpenAI API instead of cloud backend")
        ("openai-key", po::value<std::string>(), "OpenAI API key (required with --openai)")
        ("openai-model", po::value<std::string>(), "OpenAI model name")
        ("server-url", po::value<std::string>(), "Override server URL");
    options.add(log_init::log_options());

    po::variables_map vm;
    try {
        // Options not listed above are let through instead of raising an error; a listed option
        // without its value still throws and ends in the handler below.
        po::store(po::command_line_parser(argc, argv).options(options).allow_unregistered().run(), vm);
        po::notify(vm);
    } catch (const po::error& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 2;
    }

    // Help wins over version, and both return before a setting is changed.
    if (vm.count("help")) {
        std::cout << "Usage: " << program_name << " [options]\n\n" << options << "\n";
        return 1;
    }
    if (vm.count("version")) {
        std::cout << narrow_chars(product_name()) << " " << narrow_chars(product_version()) << "\n";
        return 1;
    }
    if (vm.count("fake-cloud")) {
        fake_cloud_ = true;
    }
    if (vm.count("openai")) {
        // The key and model options count only together with --openai; without a model option the
        // built-in model stays.
        if (!vm.count("openai-key")) {
            std::cerr << "Error: --openai-key is required when --openai is set\n";
            return 2;
        }
        openai_enabled_ = true;
        openai_key_ = string_from_utf8(vm["openai-key"].as<std::string>());
        if (vm.count("openai-model")) {
            openai_model_ = string_from_utf8(vm["openai-model"].as<std::string>());
        }
    }
    if (vm.count("server-url")) {
        server_url_ = string_from_utf8(vm["server-url"].as<std::string>());
    }
    return 0;
}

} // namespace penwise
