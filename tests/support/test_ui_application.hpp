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

private:
    application_config config_;
    ui::ui_app_settings settings_;
};

} // namespace penwise::test
