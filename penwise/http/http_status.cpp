/*
 * Turns a response outside 200 to 299 into a text for the user, going from the most specific
 * source to the most general. The body is parsed as JSON, and the members of its top-level object
 * choose the text; a step that finds nothing usable falls through to the next. The last step needs
 * only the status, so an empty result comes from a 2xx status alone.
 */
#include "penwise/http/http_status.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <map>

namespace penwise::net {

namespace {

// The lookup is exact and case-sensitive. An unlisted code gives nothing, which lets the caller go
// on to the server's own message.
std::optional<std::wstring> message_for_error_code(const std::string& code)
{
    static const std::map<std::string, std::wstring> messages = {
        {"VALIDATION_ERROR", L"Request validation failed"},
        {"CONSTRAINT_VIOLATION", L"Request validation failed"},
        {"BAD_JSON", L"Bad request"},
        {"MISSING_HEADER", L"Internal client error"},
        {"METHOD_NOT_ALLOWED", L"Method is not allowed"},
        {"TYPE_MISMATCH", L"Bad request"},
        {"UNAUTHORIZED", L"Unauthorized"},
        {"FORBIDDEN", L"Forbidden"},
        {"NOT_FOUND", L"Not found"},
        {"CONFLICT", L"Conflict"},
        {"TOO_MANY_REQUESTS", L"Too many requests"},
        {"AI_MONTHLY_LIMIT_EXCEEDED", L"Monthly AI limit exceeded"},
        {"ACCOUNT_ALREADY_EXISTS",
         L"An account with this email address already exists. Please log in with your password, or use password "
         L"recovery if you forgot it."},
        {"INVALID_CREDENTIALS", L"Invalid email or password"},
        {"REGISTRATION_DISABLED", L"Registration is disabled"},
        {"EMAIL_NOT_VERIFIED", L"Email is not verified"},
        {"INVALID_VERIFICATION_CODE", L"Invalid verification code"},
        {"VERIFICATION_CODE_EXPIRED", L"Verification code expired"},
        {"VERIFICATION_RESEND_LIMIT_EXCEEDED", L"Verification email limit exceeded"},
        {"INVALID_INVITE", L"Invalid invite code"},
        {"INVITE_EXPIRED", L"Invite expired"},
        {"INVALID_PASSWORD_RECOVERY_CODE", L"Invalid password recovery code"},
        {"PASSWORD_RECOVERY_CODE_EXPIRED", L"Password recovery code expired"},
        {"PASSWORD_RECOVERY_LIMIT_EXCEEDED", L"Password recovery limit exceeded"},
        {"EMAIL_SEND_FAILED", L"Could not send email"},
        {"AI_UPSTREAM_ERROR", L"AI service error"},
        {"DATABASE_ERROR", L"Database error"},
        {"SERVICE_UNAVAILABLE", L"Service unavailable"},
        {"INTERNAL_ERROR", L"Internal server error"},
    };
    auto it = messages.find(code);
    if (it == messages.end()) {
        return std::nullopt;
    }
    return it->second;
}

// One string entry gives its message alone, without the field name. Several give a heading and a
// line each, in the key order of QJsonObject: {"first_name": "too short", "email": "invalid"} ends
// in "Email: invalid" and then "First name: too short".
std::optional<std::wstring> validation_details_message(const QJsonObject& details)
{
    std::vector<std::pair<QString, QString>> pairs;
    for (auto it = details.begin(); it != details.end(); ++it) {
        // Values of other types are skipped. If no string is left, the caller falls back to the
        // general text of the error code.
        if (it.value().isString()) {
            pairs.emplace_back(it.key(), it.value().toString());
        }
    }
    if (pairs.empty()) {
        return std::nullopt;
    }
    if (pairs.size() == 1) {
        return pairs.front().second.toStdWString();
    }
    QString text = QStringLiteral("Request validation failed:");
    for (const auto& [field, message] : pairs) {
        QString name = field;
        name.replace(QLatin1Char('_'), QLatin1Char(' '));
        // JSON allows an empty key, and an empty QString has no first character to change.
        if (!name.isEmpty()) {
            name[0] = name[0].toUpper();
        }
        text += QLatin1Char('\n') + name + QStringLiteral(": ") + message;
    }
    return text.toStdWString();
}

} // namespace

std::optional<std::wstring> http_status_error(const http_response& response)
{
    if (response.status >= 200 && response.status <= 299) {
        return std::nullopt;
    }
    // A body that is not valid JSON gives a null document, for which `isObject` is false, so an
    // HTML error page goes straight to the fallback.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(response.body.data(), static_cast<qsizetype>(response.body.size())));
    if (document.isObject()) {
        const QJsonObject object = document.object();
        // A missing code, or one that is not a string, becomes an empty string here and skips the
        // table.
        const std::string code = object.value(QStringLiteral("code")).toString().toStdString();
        if ((code == "VALIDATION_ERROR" || code == "CONSTRAINT_VIOLATION") &&
            object.value(QStringLiteral("details")).isObject()) {
            if (auto text = validation_details_message(object.value(QStringLiteral("details")).toObject())) {
                return text;
            }
        }
        if (!code.empty()) {
            if (auto text = message_for_error_code(code)) {
                return text;
            }
        }
        const QJsonValue message = object.value(QStringLiteral("message"));
        // Tested by type because `toString` would turn a missing message into an empty text and
        // hide the fallback.
        if (message.isString()) {
            return message.toString().toStdWString();
        }
    }

    std::wstring text = L"Server responded with HTTP error " + std::to_wstring(response.status);
    if (!response.body.empty()) {
        std::wstring body = QString::fromUtf8(response.body.data(), static_cast<qsizetype>(response.body.size()))
                                .toStdWString();
        // Cut after decoding, so the limit counts wide characters and cannot split a UTF-8
        // sequence: 1500 characters become 1000 plus the dots, while exactly 1000 stay whole.
        if (body.size() > 1000) {
            body.resize(1000);
            body += L"...";
        }
        text += L":\n\n" + body;
    }
    return text;
}

} // namespace penwise::net
