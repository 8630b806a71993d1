/*
 * Checks the log settings text, a comma-separated list of prefix:level items and bare default
 * levels, and what initialize() changes. The settings are shared by the whole process, so each
 * test that calls initialize() ends with one more call that replaces its own settings. A logger
 * keeps the level it had when it was first fetched, which is why the tests use logger names of
 * their own.
 */
#include "case_name.hpp"
#include "penwise/core/log.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

using penwise::log::log_config;
namespace lvl = spdlog::level;

namespace {

struct level_case {
    const char* name;
    const wchar_t* text;
    const char* logger;
    lvl::level_enum expected;
};

class log_levels : public testing::TestWithParam<level_case> {};

TEST_P(log_levels, longest_prefix_else_default)
{
    const auto& c = GetParam();
    log_config config;
    penwise::log::parse_levels(c.text, config);
    EXPECT_EQ(penwise::log::level_for(config, c.logger), c.expected);
}

// For "text:warning,text/agent:trace" both prefixes fit the logger text/agent, and the longer one
// gives trace; text/other fits only the first and gets warn. Prefixes are compared as plain
// characters, so "text" also fits "textual". In "info,," the empty item between the commas sets
// the default to off, while nothing after a last comma counts as an item, so "debug," stays debug.
INSTANTIATE_TEST_SUITE_P(
    cases, log_levels,
    testing::Values(level_case{"later_item_wins", L"prefix:trace,prefix:debug,info", "prefix.x", lvl::debug},
                    level_case{"others_take_default", L"prefix:trace,prefix:debug,info", "http", lvl::info},
                    level_case{"no_bare_level_keeps_info", L"http:debug,cloud:off", "text/agent", lvl::info},
                    level_case{"prefix_off", L"http:debug,cloud:off", "cloud", lvl::off},
                    level_case{"unknown_name_is_off", L"verbose", "http", lvl::off},
                    level_case{"empty_item_sets_off", L"info,,", "http", lvl::off},
                    level_case{"trailing_comma_no_item", L"debug,", "http", lvl::debug},
                    level_case{"longest_prefix", L"text:warning,text/agent:trace", "text/agent", lvl::trace},
                    level_case{"shorter_prefix", L"text:warning,text/agent:trace", "text/other", lvl::warn},
                    level_case{"byte_prefix_no_separator", L"text:err", "textual", lvl::err},
                    level_case{"empty_prefix_never_matches", L":debug", "http", lvl::info},
                    level_case{"warn_alias", L"warn", "x", lvl::warn},
                    level_case{"case_sensitive", L"INFO", "x", lvl::off},
                    level_case{"empty_text", L"", "x", lvl::info}),
    penwise::test::case_name());

// Gives an empty string for a file that cannot be opened, which the checks on the content then
// report.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(logging, file_sink_appends_and_existing_loggers_keep_their_config)
{
    QTemporaryDir dir;
    // The name as --log-file hands it over: the bytes of the command line, here UTF-8.
    const std::string path = dir.filePath(QStringLiteral("Jürgen – 東京.log")).toStdString();
    {
        // The unnamed stream is closed at the end of the statement, so the line is in the file
        // before the logger opens it.
        std::ofstream(path) << "earlier line\n";
    }
    // Fetched before initialize(), so it has to stay at info although the new prefix "logtest"
    // fits its name.
    auto* before = penwise::log::get_logger("logtest.before");
    penwise::log::initialize(L"logtest:debug,warning", false, path);
    auto* after = penwise::log::get_logger("logtest.after");
    auto* other = penwise::log::get_logger("other.after");

    EXPECT_EQ(before->level(), lvl::info);
    EXPECT_EQ(after->level(), lvl::debug);
    EXPECT_EQ(other->level(), lvl::warn);

    // Gets through only because of the prefix: the default, warning, would drop a debug line.
    PENWISE_LOG_DEBUG(after, "hello {}", 42);
    // The file is read while the logger still has it open, so buffered text has to be written out
    // first.
    after->flush();
    const std::string content = read_file(path);
    EXPECT_EQ(content.rfind("earlier line\n", 0), 0u) << "the file is appended to, not truncated";
    EXPECT_NE(content.find("[logtest.after] [debug] [log_tests.cpp:"), std::string::npos) << content;
    EXPECT_NE(content.find("hello 42"), std::string::npos);

    // Replaces the settings that name a file in this test's folder, so loggers fetched later do
    // not write there.
    penwise::log::initialize(L"", true, {});
}

TEST(logging, unopenable_file_keeps_previous_configuration)
{
    QTemporaryDir dir; // a folder cannot be opened as a log file
    penwise::log::initialize(L"unopen:debug", false, {});
    // The call fails on the file, and its level text must not take effect either: a logger fetched
    // afterwards still gets debug from the earlier call, not trace.
    EXPECT_THROW(penwise::log::initialize(L"unopen:trace", false, dir.path().toStdString()), spdlog::spdlog_ex);
    EXPECT_EQ(penwise::log::get_logger("unopen.logger")->level(), lvl::debug);
    penwise::log::initialize(L"", true, {});
}

TEST(logging, without_sinks_a_logger_discards)
{
    penwise::log::initialize(L"", false, {});
    auto* logger = penwise::log::get_logger("nosink.logger");
    // Even with no output chosen, the logger holds one sink, and the error logged next has to pass
    // through it without harm.
    EXPECT_EQ(logger->sinks().size(), 1u);
    PENWISE_LOG_ERROR(logger, "dropped");
    penwise::log::initialize(L"", true, {});
}

} // namespace
