#pragma once

#include "scripted_http_server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>


namespace penwise::test {

/// One request as it reached the stand-in service.
struct cloud_request : recorded_request {
    std::string path; // target without the query, one leading "/api" of a doubled "/api/api/" removed

    /// First header of that name, compared case-insensitively.
    [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
};

/// A reply forced on a request instead of the service's own answer.
struct cloud_reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

/// In-memory stand-in of the cloud service on 127.0.0.1: accounts with
/// verification and recovery codes, chats with a scripted tools exchange, text
/// actions and multipart documents. Records every request; a reply can be
/// forced on the next request of a given method and path.
class cloud_stand_in {
public:
    using json = nlohmann::json;

    /// Listens on 127.0.0.1:`port` (0: a port the system chooses).
    explicit cloud_stand_in(std::uint16_t port = 0);
    ~cloud_stand_in();
    cloud_stand_in(const cloud_stand_in&) = delete;
    cloud_stand_in& operator=(const cloud_stand_in&) = delete;

    [[nodiscard]] bool listening() const;
    [[nodiscard]] std::uint16_t port() const;
    /// "http://127.0.0.1:<port>"
    [[nodiscard]] std::string base_url() const;

    [[nodiscard]] const std::vector<cloud_request>& requests() const { return requests_; }
    void clear_requests() { requests_.clear(); }
    /// Called after each request has been recorded and its answer handed to the system (not while it stalls).
    void on_request(std::function<void(const cloud_request&)> callback) { callback_ = std::move(callback); }

    /// The next request with this method and path (as in `cloud_request::path`) gets `reply`.
    void inject(const std::string& method, const std::string& path, cloud_reply reply);
    /// Every later request with this method and path gets no answer until `release_stalled`.
    void stall(const std::string& method, const std::string& path);
    void release_stalled();
    [[nodiscard]] std::size_t stalled_count() const;

    /// Adds a verified account and returns its API key.
    std::string add_user(const std::string& email, const std::string& password, const std::string& name);
    void add_invite(const std::string& invite_id);
    /// Adds a plain-text document to the account of `email`; false when there is no such account.
    bool add_document(const std::string& email, const std::string& name, const std::string& content);
    [[nodiscard]] std::string verification_code(const std::string& email) const;
    [[nodiscard]] std::string recovery_code(const std::string& email) const;
    [[nodiscard]] std::string api_key(const std::string& email) const;
    [[nodiscard]] bool email_verified(const std::string& email) const;
    void expire_recovery_codes();

    /// The next tools message or result is answered with `reply` (a tools reply object).
    void script_tools_reply(json reply);

private:
    struct user;
    struct action;
    struct document;
    struct chat;
    struct handled;

    scripted_response answer(const recorded_request& received);
    cloud_reply route(const cloud_request& request);

    cloud_reply account_route(const cloud_request& request, const json& body);
    cloud_reply chat_route(const cloud_request& request, user& who, const std::vector<std::string>& segments,
                           const json& body);
    cloud_reply action_route(const cloud_request& request, user& who, const std::vector<std::string>& segments,
                             const json& body);
    cloud_reply document_route(const cloud_request& request, user& who, const std::vector<std::string>& segments,
                               const json& body);

    user* find_user(const std::string& email);
    const user* find_user(const std::string& email) const;
    std::string new_key();
    std::string new_code();
    json user_json(const user& who) const;
    json document_json(const document& doc) const;
    json action_json(const action& act) const;

    scripted_http_server server;
    std::vector<cloud_request> requests_;
    std::function<void(const cloud_request&)> callback_;
    std::multimap<std::pair<std::string, std::string>, cloud_reply> injected;
    std::vector<std::pair<std::string, std::string>> stalled_routes;
    std::deque<json> tools_script;

    std::vector<std::unique_ptr<user>> users;
    std::vector<std::string> invites;
    std::map<std::string, std::unique_ptr<chat>> chats;
    std::int32_t next_id = 100;
    std::int32_t next_secret = 1;
};

} // namespace penwise::test
