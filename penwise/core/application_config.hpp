#pragma once

#include <string>

namespace penwise {

/// Base URL of the maker's cloud service.
extern const char* const default_server_url;

/// Start-up choices of a run: built-in defaults, overridden by the command line.
class application_config {
public:
    application_config();
    virtual ~application_config() = default;
    application_config(const application_config&) = default;
    application_config& operator=(const application_config&) = default;

    [[nodiscard]] bool fake_cloud() const { return fake_cloud_; }
    void set_fake_cloud(bool value) { fake_cloud_ = value; }
    [[nodiscard]] const std::wstring& server_url() const { return server_url_; }
    void set_server_url(const std::wstring& value) { server_url_ = value; }
    [[nodiscard]] bool openai_enabled() const { return openai_enabled_; }
    void set_openai_enabled(bool value) { openai_enabled_ = value; }
    [[nodiscard]] const std::wstring& openai_key() const { return openai_key_; }
    void set_openai_key(const std::wstring& value) { openai_key_ = value; }
    [[nodiscard]] const std::wstring& openai_model() const { return openai_model_; }
    void set_openai_model(const std::wstring& value) { openai_model_ = value; }

    /// Parses the command line. Returns 0 to go on, 1 when help or version was
    /// printed (exit 0), 2 when an error was printed to standard error (exit 1).
    int parse_command_line(int argc, char** argv, const std::string& program_name);

private:
    bool fake_cloud_ = false;
    std::wstring server_url_;
    bool openai_enabled_ = false;
    std::wstring openai_key_;
    std::wstring openai_model_ = L"gpt-5.1";
};

} // namespace penwise
