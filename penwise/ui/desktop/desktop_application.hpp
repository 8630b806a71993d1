#pragma once

#include "penwise/core/application_config.hpp"
#include "penwise/ui/ui_app_settings.hpp"
#include "penwise/ui/ui_application.hpp"

#include <filesystem>
#include <memory>

namespace penwise {
class multi_document_manager;
}

namespace penwise::ui {
class selected_ai_chat;
}

namespace penwise::ui::desktop {

class main_window;

/// The configuration of the desktop program, as the command line gives it.
class desktop_application_config : public application_config {};

/// The UI settings of the desktop program.
class desktop_app_settings : public ui_app_settings {};

/// The desktop program's application object: names, icon theme and window icon,
/// the configuration and UI settings, the multi-document manager with its
/// document factories, and the main window of the session.
class desktop_application : public ui_application {
public:
    desktop_application(int& argc, char** argv);
    /// Deletes the main window first.
    ~desktop_application() override;

    void set_config(const desktop_application_config& config);
    application_config& config() override;
    desktop_app_settings& sett() override;

    void start() override;
    /// Opens the first untitled document and shows a new main window.
    void complete_start() override;
    /// Deletes the main window before anything else of the session.
    void clear_session() override;
    std::unique_ptr<document_manager> create_document_manager() override;

    /// The session's document manager; null outside a session.
    [[nodiscard]] multi_document_manager* multi_doc_manager() const;
    [[nodiscard]] main_window* window() const { return main_window_.get(); }
    /// The chat of the selected document; null outside a session.
    [[nodiscard]] selected_ai_chat* selected_chat() const { return selected_chat_.get(); }

    void new_document();
    /// Lets the user pick a file, then opens it.
    void open();
    /// Opens a local file, or selects it when it is open already.
    void open_file(const std::filesystem::path& path);
    /// Keeps, writes and applies the settings.
    void save_and_apply_settings(const desktop_app_settings& settings);

private:
    desktop_app_settings settings_;
    desktop_application_config config_;
    std::unique_ptr<selected_ai_chat> selected_chat_;
    std::unique_ptr<main_window> main_window_;
};

} // namespace penwise::ui::desktop
