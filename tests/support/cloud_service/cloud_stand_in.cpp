#include "cloud_stand_in.hpp"

#include <QByteArray>
#include <QDateTime>

#include <algorithm>
#include <cctype>

namespace penwise::test {

namespace {

using json = nlohmann::json;

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

/// Path segments after "/api/", percent-decoded.
std::vector<std::string> split_path(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const std::string piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        segments.push_back(percent_decode(piece));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return segments;
}

cloud_reply json_reply(int status, const json& body) { return {status, body.dump(), "application/json"}; }

cloud_reply error_reply(int status, const std::string& code, const std::string& message = {})
{
    json body = {{"code", code}};
    if (!message.empty()) {
        body["message"] = message;
    }
    return json_reply(status, body);
}

cloud_reply validation_error(const std::string& field, const std::string& message)
{
    return json_reply(422, {{"code", "VALIDATION_ERROR"}, {"details", {{field, message}}}});
}

cloud_reply no_content() { return {204, {}, {}}; }

cloud_reply not_found() { return error_reply(404, "NOT_FOUND", "No such resource"); }

/// A string member of a JSON object body, or nothing.
std::optional<std::string> string_member(const json& body, const char* name)
{
    if (body.is_object()) {
        const auto it = body.find(name);
        if (it != body.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> parse_id(const std::string& text)
{
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) {
        return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return static_cast<std::int32_t>(text[0] == '-' ? -value : value);
}

struct multipart_part {
    std::string disposition;
    std::string content_type;
    std::string content;
};

/// Parts of a multipart body; nothing when the body does not follow the boundary.
std::optional<std::vector<multipart_part>> parse_multipart(const std::string& content_type, const std::string& body)
{
    const std::string marker = "boundary=";
    const auto at = content_type.find(marker);
    if (content_type.rfind("multipart/form-data", 0) != 0 || at == std::string::npos) {
        return std::nullopt;
    }
    const std::string delimiter = "--" + content_type.substr(at + marker.size());
    if (body.rfind(delimiter + "\r\n", 0) != 0) {
        return std::nullopt;
    }
    std::vector<multipart_part> parts;
    std::size_t pos = delimiter.size() + 2;
    for (;;) {
        const auto headers_end = body.find("\r\n\r\n", pos);
        if (headers_end == std::string::npos) {
            return std::nullopt;
        }
        multipart_part part;
        std::size_t line = pos;
        while (line < headers_end) {
            auto line_end = body.find("\r\n", line);
            const std::string text = body.substr(line, line_end - line);
            const auto colon = text.find(':');
            if (colon != std::string::npos) {
                const std::string name = text.substr(0, colon);
                if (iequals(name, "Content-Disposition")) {
                    part.disposition = trim(text.substr(colon + 1));
                } else if (iequals(name, "Content-Type")) {
                    part.content_type = trim(text.substr(colon + 1));
                }
            }
            line = line_end + 2;
        }
        const auto next = body.find("\r\n" + delimiter, headers_end + 4);
        if (next == std::string::npos) {
            return std::nullopt;
        }
        part.content = body.substr(headers_end + 4, next - headers_end - 4);
        parts.push_back(std::move(part));
        pos = next + 2 + delimiter.size();
        if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) {
            return parts;
        }
        if (body.compare(pos, 2, "\r\n") != 0) {
            return std::nullopt;
        }
        pos += 2;
    }
}

std::string disposition_name(const std::string& disposition)
{
    const std::string marker = "; name=\"";
    const auto at = disposition.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const auto end = disposition.find('"', at + marker.size());
    return disposition.substr(at + marker.size(), end - at - marker.size());
}

double now_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

std::optional<std::string> cloud_request::header(const std::string& name) const
{
    if (!has_header(name)) {
        return std::nullopt;
    }
    return recorded_request::header(name);
}

struct cloud_stand_in::action {
    std::int32_t id = 0;
    std::int32_t order_index = 0;
    std::string name;
    std::string prompt;
    json data;
};

struct cloud_stand_in::document {
    std::int32_t id = 0;
    std::string name;
    std::string content_type;
    std::string content;
    double updated_at = 0;
    std::optional<std::string> chat_id;
};

struct cloud_stand_in::user {
    std::int32_t id = 0;
    std::string email;
    std::string password;
    std::string name;
    std::string key;
    bool verified = true;
    std::string verification_code;
    std::string recovery_code;
    bool recovery_expired = false;
    std::vector<action> actions;
    std::vector<document> documents;
};

struct cloud_stand_in::chat {
    std::string owner;
    std::vector<std::pair<std::string, std::string>> log; // role, text
};

cloud_stand_in::cloud_stand_in(std::uint16_t port) : server(port)
{
    server.set_handler([this](const recorded_request& received) { return answer(received); });
    QObject::connect(&server, &scripted_http_server::request_answered, [this] {
        if (callback_ && !requests_.empty()) {
            callback_(requests_.back());
        }
    });
}

cloud_stand_in::~cloud_stand_in() = default;

bool cloud_stand_in::listening() const { return server.listening(); }

std::uint16_t cloud_stand_in::port() const { return server.port(); }

std::string cloud_stand_in::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void cloud_stand_in::inject(const std::string& method, const std::string& path, cloud_reply reply)
{
    injected.emplace(std::make_pair(method, path), std::move(reply));
}

void cloud_stand_in::stall(const std::string& method, const std::string& path)
{
    stalled_routes.emplace_back(method, path);
}

void cloud_stand_in::release_stalled()
{
    stalled_routes.clear();
    server.release_stalled();
}

std::size_t cloud_stand_in::stalled_count() const { return server.stalled_count(); }

std::string cloud_stand_in::new_key() { return "key-" + std::to_string(next_secret++) + "-stand-in"; }

std::string cloud_stand_in::new_code() { return std::to_string(100000 + next_secret++); }

std::string cloud_stand_in::add_user(const std::string& email, const std::string& password, const std::string& name)
{
    auto who = std::make_unique<user>();
    who->id = next_id++;
    who->email = email;
    who->password = password;
    who->name = name;
    who->key = new_key();
    std::string key = who->key;
    users.push_back(std::move(who));
    return key;
}

void cloud_stand_in::add_invite(const std::string& invite_id) { invites.push_back(invite_id); }

bool cloud_stand_in::add_document(const std::string& email, const std::string& name, const std::string& content)
{
    user* who = find_user(email);
    if (who == nullptr) {
        return false;
    }
    document added;
    added.id = next_id++;
    added.name = name;
    added.content_type = "text/plain";
    added.content = content;
    added.updated_at = now_seconds();
    who->documents.push_back(std::move(added));
    return true;
}

cloud_stand_in::user* cloud_stand_in::find_user(const std::string& email)
{
    for (auto& who : users) {
        if (who->email == email) {
            return who.get();
        }
    }
    return nullptr;
}

const cloud_stand_in::user* cloud_stand_in::find_user(const std::string& email) const
{
    return const_cast<cloud_stand_in*>(this)->find_user(email);
}

std::string cloud_stand_in::verification_code(const std::string& email) const
{
    const user* who = find_user(email);
    return who ? who->verification_code : std::string();
}

std::string cloud_stand_in::recovery_code(const std::string& email) const
{
    const user* who = find_user(email);
    return who ? who->recovery_code : std::string();
}

std::string cloud_stand_in::api_key(const std::string& email) const
{
    const user* who = find_user(email);
    return who ? who->key : std::string();
}

bool cloud_stand_in::email_verified(const std::string& email) const
{
    const user* who = find_user(email);
    return who != nullptr && who->verified;
}

void cloud_stand_in::expire_recovery_codes()
{
    for (auto& who : users) {
        who->recovery_expired = true;
    }
}

void cloud_stand_in::script_tools_reply(json reply) { tools_script.push_back(std::move(reply)); }

cloud_stand_in::json cloud_stand_in::user_json(const user& who) const
{
    return {{"id", who.id},           {"email", who.email}, {"name", who.name},
            {"provider", "email"},    {"role", "user"},     {"emailVerified", who.verified}};
}

cloud_stand_in::json cloud_stand_in::document_json(const document& doc) const
{
    json value = {{"id", doc.id},
                  {"name", doc.name},
                  {"contentType", doc.content_type},
                  {"sizeBytes", doc.content.size()},
                  {"updatedAt", doc.updated_at}};
    value["associatedChatSessionId"] = doc.chat_id ? json(*doc.chat_id) : json(nullptr);
    return value;
}

cloud_stand_in::json cloud_stand_in::action_json(const action& act) const
{
    return {{"id", act.id}, {"orderIndex", act.order_index}, {"name", act.name}, {"prompt", act.prompt},
            {"data", act.data}};
}

scripted_response cloud_stand_in::answer(const recorded_request& received)
{
    cloud_request request;
    static_cast<recorded_request&>(request) = received;
    request.path = request.target.substr(0, request.target.find('?'));
    while (request.path.rfind("/api/api/", 0) == 0) {
        request.path.erase(0, 4);
    }
    requests_.push_back(request);

    cloud_reply reply;
    const auto key = std::make_pair(request.method, request.path);
    if (auto it = injected.find(key); it != injected.end()) {
        reply = std::move(it->second);
        injected.erase(it);
    } else {
        reply = route(request);
    }

    scripted_response response;
    response.status = reply.status;
    response.reason = reply.status < 400 ? "OK" : "Error";
    if (!reply.content_type.empty()) {
        response.headers.emplace_back("Content-Type", reply.content_type);
    }
    response.body = std::move(reply.body);
    if (std::find(stalled_routes.begin(), stalled_routes.end(), key) != stalled_routes.end()) {
        response.how = scripted_response::mode::stall;
    }
    return response;
}

cloud_reply cloud_stand_in::route(const cloud_request& request)
{
    const std::vector<std::string> segments = split_path(request.path);
    if (segments.size() < 2 || segments[0] != "api") {
        return not_found();
    }
    json body;
    if (!request.body.empty() && request.header("Content-Type").value_or("") == "application/json") {
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) {
            return error_reply(400, "BAD_JSON", "Malformed request body");
        }
    }
    const std::string& area = segments[1];
    if (area == "auth" && segments.size() >= 3 &&
        (segments[2] == "register" || segments[2] == "login" || segments[2] == "logout" ||
         segments[2] == "password-recovery")) {
        return account_route(request, body);
    }

    const auto login = request.header("X-User-Login");
    const auto key = request.header("X-User-Key");
    if (!login || !key) {
        return error_reply(400, "MISSING_HEADER", "X-User-Login and X-User-Key are required");
    }
    user* who = find_user(*login);
    if (who == nullptr || who->key != *key || key->empty()) {
        return error_reply(401, "UNAUTHORIZED", "Unknown login or key");
    }
    const bool verification_route = area == "auth" && segments.size() == 3 &&
                                    (segments[2] == "verify-email" || segments[2] == "verification-email");
    const bool resend_route = area == "auth" && segments.size() == 4 && segments[2] == "verification-email";
    if (!who->verified && !verification_route && !resend_route) {
        return error_reply(403, "EMAIL_NOT_VERIFIED", "Confirm your e-mail address first");
    }
    const bool needs_request_id =
        (area == "ai") || (area == "chat" && segments.size() >= 4 && request.method == "POST") ||
        (area == "auth" && segments.size() == 3 && segments[2] == "reset-key") ||
        (area == "actions" && request.method != "GET");
    if (needs_request_id && request.header("Request-Id").value_or("").empty()) {
        return error_reply(400, "MISSING_HEADER", "Request-Id header is required");
    }

    if (area == "me" && segments.size() == 2) {
        if (request.method == "GET") {
            return json_reply(200, {{"user", user_json(*who)}});
        }
        if (request.method == "PATCH") {
            const auto name = string_member(body, "name");
            if (!name || name->empty()) {
                return validation_error("name", "must not be empty");
            }
            who->name = *name;
            return json_reply(200, {{"user", user_json(*who)}});
        }
        return error_reply(405, "METHOD_NOT_ALLOWED");
    }
    if (area == "auth" && request.method == "POST") {
        if (verification_route && segments[2] == "verify-email") {
            if (string_member(body, "code").value_or("") != who->verification_code || who->verification_code.empty()) {
                return error_reply(422, "INVALID_VERIFICATION_CODE");
            }
            who->verified = true;
            who->verification_code.clear();
            return no_content();
        }
        if (resend_route && segments[3] == "resend") {
            who->verification_code = new_code();
            return no_content();
        }
        if (segments.size() == 3 && segments[2] == "reset-key") {
            who->key = new_key();
            return json_reply(200, {{"apiKey", who->key}});
        }
        if (segments.size() == 3 && segments[2] == "password") {
            const auto password = string_member(body, "password");
            if (!password || password->size() < 4) {
                return validation_error("password", "is too short");
            }
            who->password = *password;
            return no_content();
        }
    }
    if (area == "ai" && segments.size() == 3 && segments[2] == "ask" && request.method == "POST") {
        const auto prompt = string_member(body, "prompt");
        const auto text = string_member(body, "text");
        if (!prompt || !text) {
            return validation_error(prompt ? "text" : "prompt", "is required");
        }
        return json_reply(200, {{"text", "[" + *prompt + "] " + *text}});
    }
    if (area == "chat") {
        return chat_route(request, *who, segments, body);
    }
    if (area == "actions") {
        return action_route(request, *who, segments, body);
    }
    if (area == "documents") {
        return document_route(request, *who, segments, body);
    }
    return not_found();
}

cloud_reply cloud_stand_in::account_route(const cloud_request& request, const json& body)
{
    if (request.method != "POST") {
        return error_reply(405, "METHOD_NOT_ALLOWED");
    }
    const std::vector<std::string> segments = split_path(request.path);
    const std::string& what = segments[2];
    if (what == "register" && segments.size() == 3) {
        const auto email = string_member(body, "email");
        const auto name = string_member(body, "name");
        const auto password = string_member(body, "password");
        if (!email || email->find('@') == std::string::npos) {
            return validation_error("email", "is invalid");
        }
        if (!name || name->empty() || !password || password->empty()) {
            json details = json::object();
            if (!name || name->empty()) {
                details["name"] = "is required";
            }
            if (!password || password->empty()) {
                details["password"] = "is required";
            }
            return json_reply(422, {{"code", "VALIDATION_ERROR"}, {"details", details}});
        }
        if (const auto invite = string_member(body, "invite_id")) {
            if (std::find(invites.begin(), invites.end(), *invite) == invites.end()) {
                return error_reply(400, "INVALID_INVITE");
            }
        }
        if (find_user(*email) != nullptr) {
            return error_reply(409, "ACCOUNT_ALREADY_EXISTS");
        }
        const std::string key = add_user(*email, *password, *name);
        user* who = find_user(*email);
        who->verified = false;
        who->verification_code = new_code();
        return json_reply(201, {{"userKey", key}, {"user", user_json(*who)}});
    }
    if (what == "login" && segments.size() == 3) {
        user* who = find_user(string_member(body, "email").value_or(""));
        if (who == nullptr || who->password != string_member(body, "password").value_or("")) {
            return error_reply(401, "INVALID_CREDENTIALS", "Wrong e-mail address or password");
        }
        return json_reply(200, {{"userKey", who->key}});
    }
    if (what == "logout" && segments.size() == 3) {
        return no_content();
    }
    if (what == "password-recovery" && segments.size() == 4 && segments[3] == "request") {
        if (user* who = find_user(string_member(body, "email").value_or(""))) {
            who->recovery_code = new_code();
            who->recovery_expired = false;
        }
        return no_content();
    }
    if (what == "password-recovery" && segments.size() == 4 && segments[3] == "reset") {
        const std::string code = string_member(body, "code").value_or("");
        for (auto& who : users) {
            if (!code.empty() && who->recovery_code == code) {
                if (who->recovery_expired) {
                    return error_reply(422, "PASSWORD_RECOVERY_CODE_EXPIRED");
                }
                const auto password = string_member(body, "password");
                if (!password || password->empty()) {
                    return validation_error("password", "is required");
                }
                who->password = *password;
                who->recovery_code.clear();
                who->key = new_key();
                return json_reply(200, {{"userLogin", who->email}, {"userKey", who->key}});
            }
        }
        return error_reply(422, "INVALID_PASSWORD_RECOVERY_CODE");
    }
    return not_found();
}

cloud_reply cloud_stand_in::chat_route(const cloud_request& request, user& who,
                                       const std::vector<std::string>& segments, const json& body)
{
    if (segments.size() == 2 && request.method == "POST") {
        const std::string id = "chat-" + std::to_string(next_id++);
        auto created = std::make_unique<chat>();
        created->owner = who.email;
        chats[id] = std::move(created);
        return json_reply(201, {{"chat_id", id}});
    }
    if (segments.size() < 4) {
        return not_found();
    }
    const auto it = chats.find(segments[2]);
    if (it == chats.end() || it->second->owner != who.email) {
        return not_found();
    }
    chat& conversation = *it->second;
    if (segments.size() == 4 && segments[3] == "log" && request.method == "GET") {
        json messages = json::array();
        for (const auto& [role, text] : conversation.log) {
            messages.push_back({{"role", role}, {"text", text}});
        }
        return json_reply(200, {{"messages", messages}});
    }
    if (segments.size() == 4 && segments[3] == "message" && request.method == "POST") {
        const auto text = string_member(body, "text");
        if (!text) {
            return validation_error("text", "is required");
        }
        const std::string answer = "You said: " + *text;
        conversation.log.emplace_back("user", *text);
        conversation.log.emplace_back("assistant", answer);
        return json_reply(200, {{"answer", answer}});
    }
    if (segments.size() == 5 && segments[3] == "message" && segments[4] == "tools" && request.method == "POST") {
        const std::string mode = string_member(body, "access_mode").value_or("");
        if (mode != "none" && mode != "read" && mode != "write") {
            return validation_error("access_mode", "is invalid");
        }
        const auto items = body.is_object() ? body.find("items") : body.end();
        if (items == body.end() || !items->is_array() || items->size() != 1 || !(*items)[0].is_object()) {
            return validation_error("items", "must hold one item");
        }
        const json& item = (*items)[0];
        const std::string type = string_member(item, "type").value_or("");
        json reply;
        if (type == "message") {
            conversation.log.emplace_back("user", string_member(item, "content").value_or(""));
            if (mode == "none") {
                reply = {{"type", "message"}, {"content", "I cannot see the document."}};
            } else {
                reply = {{"type", "tool_call"},
                         {"toolName", "get_text"},
                         {"callId", "call-" + std::to_string(next_id++)},
                         {"arguments", json::object()}};
            }
        } else if (type == "tool_result") {
            reply = {{"type", "message"},
                     {"content", "Tool " + string_member(item, "toolName").value_or("") +
                                     " returned: " + string_member(item, "content").value_or("")}};
        } else {
            return validation_error("type", "is invalid");
        }
        if (!tools_script.empty()) {
            reply = std::move(tools_script.front());
            tools_script.pop_front();
        }
        if (const auto answer = string_member(reply, "content"); answer && string_member(reply, "type") == "message") {
            conversation.log.emplace_back("assistant", *answer);
        }
        return json_reply(200, reply);
    }
    return not_found();
}

cloud_reply cloud_stand_in::action_route(const cloud_request& request, user& who,
                                         const std::vector<std::string>& segments, const json& body)
{
    auto read_action = [](const json& source, action& into) -> std::optional<cloud_reply> {
        const auto name = string_member(source, "name");
        const auto prompt = string_member(source, "prompt");
        if (!name || !prompt) {
            return validation_error(name ? "prompt" : "name", "is required");
        }
        into.name = *name;
        into.prompt = *prompt;
        into.data = source.value("data", json(nullptr));
        return std::nullopt;
    };
    auto next_order = [&who] {
        std::int32_t order = 0;
        for (const action& act : who.actions) {
            order = std::max(order, act.order_index + 1);
        }
        return order;
    };
    if (segments.size() == 2) {
        if (request.method == "GET") {
            // Served in id order; the client sorts by order index.
            std::vector<const action*> sorted;
            for (const action& act : who.actions) {
                sorted.push_back(&act);
            }
            std::sort(sorted.begin(), sorted.end(), [](const action* a, const action* b) { return a->id < b->id; });
            json list = json::array();
            for (const action* act : sorted) {
                list.push_back(action_json(*act));
            }
            return json_reply(200, list);
        }
        if (request.method == "POST") {
            action created;
            if (auto error = read_action(body, created)) {
                return *error;
            }
            created.id = next_id++;
            created.order_index = next_order();
            who.actions.push_back(created);
            return json_reply(201, action_json(created));
        }
        return error_reply(405, "METHOD_NOT_ALLOWED");
    }
    if (segments.size() == 3 && segments[2] == "batch" && request.method == "PUT") {
        const auto list = body.is_object() ? body.find("actions") : body.end();
        if (list == body.end() || !list->is_array()) {
            return validation_error("actions", "must be an array");
        }
        std::vector<action> replaced;
        for (const json& item : *list) {
            action next;
            if (auto error = read_action(item, next)) {
                return *error;
            }
            next.id = next_id++;
            next.order_index = static_cast<std::int32_t>(replaced.size());
            replaced.push_back(std::move(next));
        }
        who.actions = std::move(replaced);
        json reply = json::array();
        for (const action& act : who.actions) {
            reply.push_back(action_json(act));
        }
        return json_reply(200, reply);
    }
    const auto id = parse_id(segments[2]);
    auto it = std::find_if(who.actions.begin(), who.actions.end(),
                           [&](const action& act) { return id && act.id == *id; });
    if (it == who.actions.end()) {
        return not_found();
    }
    if (segments.size() == 3 && request.method == "PUT") {
        if (auto error = read_action(body, *it)) {
            return *error;
        }
        return json_reply(200, action_json(*it));
    }
    if (segments.size() == 3 && request.method == "DELETE") {
        who.actions.erase(it);
        return no_content();
    }
    if (segments.size() == 4 && segments[3] == "execute" && request.method == "POST") {
        const auto text = string_member(body, "text");
        if (!text) {
            return validation_error("text", "is required");
        }
        return json_reply(200, {{"text", it->prompt + ": " + *text}});
    }
    return not_found();
}

cloud_reply cloud_stand_in::document_route(const cloud_request& request, user& who,
                                           const std::vector<std::string>& segments, const json& body)
{
    // Reads the "name" and "file" parts of an upload into `doc`.
    auto read_upload = [&request](document& doc) -> std::optional<cloud_reply> {
        const auto parts = parse_multipart(request.header("Content-Type").value_or(""), request.body);
        if (!parts) {
            return error_reply(400, "BAD_REQUEST", "Malformed multipart body");
        }
        const multipart_part* name = nullptr;
        const multipart_part* file = nullptr;
        for (const auto& part : *parts) {
            const std::string part_name = disposition_name(part.disposition);
            if (part_name == "name") {
                name = &part;
            } else if (part_name == "file") {
                file = &part;
            }
        }
        if (name == nullptr || file == nullptr || parts->size() != 2) {
            return validation_error("file", "name and file parts are required");
        }
        doc.name = name->content;
        doc.content_type = file->content_type;
        doc.content = file->content;
        return std::nullopt;
    };
    if (segments.size() == 2) {
        if (request.method == "GET") {
            json list = json::array();
            for (const document& doc : who.documents) {
                list.push_back(document_json(doc));
            }
            return json_reply(200, list);
        }
        if (request.method == "POST") {
            document created;
            if (auto error = read_upload(created)) {
                return *error;
            }
            created.id = next_id++;
            created.updated_at = now_seconds();
            who.documents.push_back(created);
            return json_reply(201, document_json(created));
        }
        return error_reply(405, "METHOD_NOT_ALLOWED");
    }
    const auto id = parse_id(segments[2]);
    auto it = std::find_if(who.documents.begin(), who.documents.end(),
                           [&](const document& doc) { return id && doc.id == *id; });
    if (it == who.documents.end()) {
        return not_found();
    }
    if (segments.size() == 4 && segments[3] == "content" && request.method == "GET") {
        return {200, it->content, it->content_type};
    }
    if (segments.size() != 3) {
        return not_found();
    }
    if (request.method == "PATCH") {
        if (!body.is_object() || !body.contains("associatedChatSessionId")) {
            return validation_error("associatedChatSessionId", "is required");
        }
        const json& chat_id = body["associatedChatSessionId"];
        if (!chat_id.is_null() && !chat_id.is_string()) {
            return validation_error("associatedChatSessionId", "must be a string");
        }
        if (chat_id.is_string()) {
            it->chat_id = chat_id.get<std::string>();
        }
        if (const auto name = string_member(body, "name")) {
            it->name = *name;
        }
        it->updated_at = now_seconds();
        return json_reply(200, document_json(*it));
    }
    if (request.method == "PUT") {
        document updated = *it;
        if (auto error = read_upload(updated)) {
            return *error;
        }
        updated.updated_at = now_seconds();
        *it = std::move(updated);
        return json_reply(200, document_json(*it));
    }
    if (request.method == "DELETE") {
        who.documents.erase(it);
        return no_content();
    }
    return error_reply(405, "METHOD_NOT_ALLOWED");
}

} // namespace penwise::test
