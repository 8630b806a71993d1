#pragma once

#include "penwise/documents/document_manager.hpp"
#include "penwise/ui/ui_app_settings.hpp"
#include "penwise/ui/ui_application.hpp"

#include <memory>

namespace penwise::test {

/// The application object of the test programs: the Qt back ends and the event
/// queue of the real one, without a session (it never starts one).
class test_ui_application : public ui::ui_application {
public:
    using ui::ui_application::ui_application;

    application_config& config() override { return config_; }
    ui::ui_app_settings& sett() override { return settings_; }
    std::unique_ptr<document_manager> create_document_manager() override { return nullptr; }
    void start() override {}
    // Never asked for: this application starts no session.
    acc::loading_dialog* create_loading_dialog() override { return nullptr; }
    acc::login_dialog* create_login_dialog() override { return nullptr; }
    acc::email_verification_dialog* create_email_verification_dialog() override { return nullptr; }
    acc::logout_dialog* create_logout_dialog() override { return nullptr; }

private:
    application_config config_;
    ui::ui_app_settings settings_;
};

} // namespace penwise::test
