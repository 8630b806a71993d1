/*
 * Checks how a command line turns into an application_config, and what the product calls itself.
 * parse() runs the real parser on a made-up argv with both output streams captured, and hands back
 * the return code, the texts and the config together. In these tests the code is 0 when the
 * arguments were taken, 1 when help or the version was printed, and 2 on an error, whose text goes
 * to the error stream.
 */
#include "case_name.hpp"
#include "penwise/core/application_config.hpp"
#include "penwise/core/version.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct parse_outcome {
    int result;
    std::string out;
    std::string err;
    penwise::application_config config;
};

parse_outcome parse(std::vector<std::string> args)
{
    // The first argument is the program's own name, which the parser does not read as an option.
    args.insert(args.begin(), "quorvel-desktop");
    std::vector<char*> argv;
    for (auto& a : args) {
        // The pointers lead into the strings of args, so args must not change from here until the
        // parser has returned.
        argv.push_back(a.data());
    }
    // Ends the array with a null pointer, as main() gets it. The count passed on is args.size(),
    // which leaves it out.
    argv.push_back(nullptr);

    std::ostringstream out;
    std::ostringstream err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    parse_outcome outcome{0, {}, {}, {}};
    outcome.result = outcome.config.parse_command_line(static_cast<int>(args.size()), argv.data(), "quorvel");
    // The streams get their own buffers back before out and err are destroyed; otherwise later
    // output would go to buffers that no longer exist.
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// Widens the address character by character, which is right as long as it is plain ASCII.
const std::wstring default_url(penwise::default_server_url, penwise::default_server_url + std::char_traits<char>::length(penwise::default_server_url));

TEST(command_line, defaults_without_arguments)
{
    auto o = parse({});
    EXPECT_EQ(o.result, 0);
    EXPECT_FALSE(o.config.fake_cloud());
    EXPECT_FALSE(o.config.openai_enabled());
    EXPECT_EQ(o.config.openai_model(), L"gpt-5.1");
    EXPECT_EQ(o.config.openai_key(), L"");
    EXPECT_EQ(o.config.server_url(), default_url);
    EXPECT_TRUE(o.config.server_url().starts_with(L"https://"));
    EXPECT_TRUE(o.config.server_url().ends_with(L"/api"));
    EXPECT_TRUE(o.out.empty() && o.err.empty());
}

struct cli_case {
    const char* name;
    std::vector<std::string> args;
    int result;
    bool fake;
    bool openai;
    std::wstring key;
    std::wstring model;
    // Compared with the whole error output, so an empty string means that nothing may be printed.
    const char* err;
};

class command_line_cases : public testing::TestWithParam<cli_case> {};

TEST_P(command_line_cases, sets_fields_and_result)
{
    const auto& c = GetParam();
    auto o = parse(c.args);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.config.fake_cloud(), c.fake);
    EXPECT_EQ(o.config.openai_enabled(), c.openai);
    EXPECT_EQ(o.config.openai_key(), c.key);
    EXPECT_EQ(o.config.openai_model(), c.model);
    EXPECT_EQ(o.err, c.err);
}

const char* const missing_key = "Error: --openai-key is required when --openai is set\n";

// The bytes c3 a9 are the UTF-8 form of é, so the key has to be decoded and not widened byte by
// byte. Without --openai the model and the key are dropped. With --openai but no key the result is
// 2 and OpenAI stays off, yet a --fake-cloud beside it still takes effect. Unknown options and
// bare words are passed over.
INSTANTIATE_TEST_SUITE_P(
    cases, command_line_cases,
    testing::Values(
        cli_case{"fake_cloud", {"--fake-cloud"}, 0, true, false, L"", L"gpt-5.1", ""},
        cli_case{"openai_with_key", {"--openai", "--openai-key", "K"}, 0, false, true, L"K", L"gpt-5.1", ""},
        cli_case{"openai_key_with_equals", {"--openai", "--openai-key=K\xc3\xa9", "--openai-model=gpt-x"}, 0, false,
                 true, L"K\u00e9", L"gpt-x", ""},
        cli_case{"model_without_openai_ignored", {"--openai-model", "gpt-x", "--openai-key", "K"}, 0, false, false,
                 L"", L"gpt-5.1", ""},
        cli_case{"openai_without_key", {"--openai"}, 2, false, false, L"", L"gpt-5.1", missing_key},
        cli_case{"fake_then_missing_key", {"--fake-cloud", "--openai"}, 2, true, false, L"", L"gpt-5.1", missing_key},
        cli_case{"unknown_and_bare_words", {"--bogus", "word", "--fake-cloud"}, 0, true, false, L"", L"gpt-5.1", ""},
        cli_case{"unique_abbreviation", {"--fake"}, 0, true, false, L"", L"gpt-5.1", ""},
        cli_case{"log_options_accepted", {"--log-level", "http:debug", "--log-file", "/tmp/x.log"}, 0, false, false,
                 L"", L"gpt-5.1", ""}),
    penwise::test::case_name());

struct error_case {
    const char* name;
    std::vector<std::string> args;
};

class command_line_errors : public testing::TestWithParam<error_case> {};

TEST_P(command_line_errors, print_library_message_and_fail)
{
    auto o = parse(GetParam().args);
    EXPECT_EQ(o.result, 2);
    // rfind() with position 0 only finds a match at the very start, so this is a test of the
    // prefix.
    EXPECT_EQ(o.err.rfind("Error: ", 0), 0u) << o.err;
    // "Error: " and the line break make 8 characters, so anything longer has a message between
    // them.
    EXPECT_GT(o.err.size(), 8u);
    EXPECT_EQ(o.err.back(), '\n');
    EXPECT_TRUE(o.out.empty());
}

// "--log" fits both --log-level and --log-file and is refused, while "--fake" in the table above
// fits one option and is accepted.
INSTANTIATE_TEST_SUITE_P(cases, command_line_errors,
                         testing::Values(error_case{"value_missing", {"--server-url"}},
                                         error_case{"value_given_twice", {"--server-url=a", "--server-url=b"}},
                                         error_case{"value_to_switch", {"--fake-cloud=yes"}},
                                         error_case{"ambiguous_abbreviation", {"--log", "x"}}),
                         penwise::test::case_name());

TEST(command_line, help_wins_over_everything)
{
    // --openai without a key would give 2, and --fake-cloud would set its flag. Neither happens,
    // so help is dealt with before the options are checked or stored.
    auto o = parse({"--openai", "--help", "--fake-cloud"});
    EXPECT_EQ(o.result, 1);
    EXPECT_FALSE(o.config.fake_cloud());
    EXPECT_EQ(o.out.rfind("Usage: quorvel [options]\n\nOptions:\n", 0), 0u) << o.out;
    for (const char* text : {"--help", "Show this help message", "--openai-key arg",
                             "OpenAI API key (required with --openai)", "--server-url arg", "Override server URL",
                             "Logging options:", "--log-level arg", "--log-file arg", "Path to log file"}) {
        EXPECT_NE(o.out.find(text), std::string::npos) << text;
    }
    EXPECT_TRUE(o.err.empty());
}

TEST(command_line, version_wins_over_key_check)
{
    auto o = parse({"--version", "--openai"});
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "Quorvel 0.1.3\n");
    EXPECT_TRUE(o.err.empty());
}

TEST(command_line, server_url_is_stored_unchecked)
{
    // Neither https nor the form of the address is asked for; the text is kept as given.
    auto o = parse({"--server-url", "http://127.0.0.1:9/api"});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.config.server_url(), L"http://127.0.0.1:9/api");
}

// A new version number has to be entered here and in version_wins_over_key_check.
TEST(version, names)
{
    EXPECT_EQ(penwise::product_name(), L"Quorvel");
    EXPECT_EQ(penwise::product_version(), L"0.1.3");
    EXPECT_EQ(penwise::full_product_version(), penwise::product_version());
    EXPECT_EQ(penwise::full_product_name(), L"Quorvel version 0.1.3");
}

} // namespace
