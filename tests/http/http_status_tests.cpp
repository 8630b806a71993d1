/*
 * Checks what http_status_error makes of a response: no text for the 2xx statuses tried, a wide
 * string for the failures. The string comes from the first source that fits: detail strings or a
 * fixed text for a known code, then the body's own message, then a generic line with the status
 * and raw body. One parameterised test runs the table of cases, and a separate test covers the
 * length limit of the quoted body.
 */
#include "case_name.hpp"
#include "penwise/http/http_status.hpp"

#include <gtest/gtest.h>

using penwise::net::http_response;
using penwise::net::http_status_error;

namespace {

struct status_case {
    const char* name;
    int status;
    std::string body;
    // No value means success. The 200 row has an error code in its body and still expects none, so
    // the status decides before the body does.
    std::optional<std::wstring> expected;
};

class status_messages : public testing::TestWithParam<status_case> {};

TEST_P(status_messages, follow_the_precedence)
{
    const auto& c = GetParam();
    EXPECT_EQ(http_status_error(http_response{c.status, {}, c.body}), c.expected);
}

// In the constraint row the details are a = "x" and n = 3: the number is skipped, and the one
// string left stands alone without a heading. Two strings get the heading and a sorted line each,
// with first_name shown as "First name".
INSTANTIATE_TEST_SUITE_P(
    cases, status_messages,
    testing::Values(
        status_case{"success_200", 200, R"({"code":"NOT_FOUND"})", std::nullopt},
        status_case{"success_204", 204, "", std::nullopt},
        status_case{"success_299", 299, "x", std::nullopt},
        status_case{"table_wins_over_message", 401, R"({"code":"INVALID_CREDENTIALS","message":"nope"})",
                    L"Invalid email or password"},
        status_case{"unknown_code_uses_message", 409, R"({"code":"SOMETHING","message":"Try later"})", L"Try later"},
        status_case{"no_code_uses_message", 400, R"({"message":"Plain"})", L"Plain"},
        status_case{"one_detail_alone", 422,
                    R"({"code":"VALIDATION_ERROR","details":{"email":"is invalid"},"message":"m"})", L"is invalid"},
        status_case{"several_details_sorted", 422,
                    R"({"code":"VALIDATION_ERROR","details":{"first_name":"is required","email":"is invalid"}})",
                    L"Request validation failed:\nEmail: is invalid\nFirst name: is required"},
        status_case{"constraint_details", 422, R"({"code":"CONSTRAINT_VIOLATION","details":{"a":"x","n":3}})", L"x"},
        status_case{"details_all_arrays", 422, R"({"code":"VALIDATION_ERROR","details":{"email":["bad"]}})",
                    L"Request validation failed"},
        status_case{"details_on_other_code_ignored", 403, R"({"code":"FORBIDDEN","details":{"a":"x"}})", L"Forbidden"},
        status_case{"code_case_sensitive", 404, R"({"code":"not_found"})",
                    L"Server responded with HTTP error 404:\n\n{\"code\":\"not_found\"}"},
        status_case{"account_exists", 409, R"({"code":"ACCOUNT_ALREADY_EXISTS"})",
                    L"An account with this email address already exists. Please log in with your password, or use "
                    L"password recovery if you forgot it."},
        status_case{"empty_body", 500, "", L"Server responded with HTTP error 500"},
        status_case{"message_not_string", 404, R"({"message":5})",
                    L"Server responded with HTTP error 404:\n\n{\"message\":5}"},
        status_case{"json_array_body", 400, "[1]", L"Server responded with HTTP error 400:\n\n[1]"},
        status_case{"invalid_utf8_body", 502, "a\xff", L"Server responded with HTTP error 502:\n\na\uFFFD"}),
    penwise::test::case_name());

// Exactly 1000 characters pass unchanged; 5000 are cut to 1000 and then get three dots, which come
// on top of the limit.
TEST(status_messages_fallback, long_body_is_cut_to_1000_characters)
{
    const std::string body(5000, 'h');
    auto text = http_status_error(http_response{502, {}, body});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, L"Server responded with HTTP error 502:\n\n" + std::wstring(1000, L'h') + L"...");

    const std::string exact(1000, 'e');
    EXPECT_EQ(*http_status_error(http_response{502, {}, exact}),
              L"Server responded with HTTP error 502:\n\n" + std::wstring(1000, L'e'));
}

} // namespace
