#include "penwise/ui/desktop/desktop_application.hpp"

#include "penwise/core/log.hpp"
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "penwise/ui/actions/text_actions_actions.hpp"
#include "penwise/ui/acc/email_verification_dialog.hpp"
#include "penwise/ui/acc/loading_dialog.hpp"
#include "penwise/ui/acc/login_dialog.hpp"
#include "penwise/ui/chat/selected_ai_chat.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/cloud_document_actions.hpp"
#include "penwise/ui/docs/cloud_document_list_model.hpp"
#include "penwise/ui/docs/document_edit_actions.hpp"
#include "penwise/ui/docs/document_list_widget.hpp"
#include "penwise/ui/docs/loadable_document_widget.hpp"
#include "penwise/ui/docs/open_file_dialog.hpp"
#include "penwise/ui/docs/qt_document_manager_ui.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/docs/text_widget_disposal.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/ui/font_model.hpp"
#include "penwise/ui/qt_path.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QFileDialog>

namespace penwise::ui::desktop {

desktop_application::desktop_application(int& argc, char** argv) : ui_application(argc, argv)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(application_name));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
    ui_theme::theme_->init_app(*this);
    QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus, false);
    QIcon::setThemeSearchPaths(QStringList{QStringLiteral(":/icons")} + QIcon::themeSearchPaths());
    QIcon::setFallbackThemeName(QStringLiteral("penwise-theme"));
    QGuiApplication::setWindowIcon(app_icon());
}

desktop_application::~desktop_application()
{
    // The texts the closing pages leave are not freed: the process is ending.
    end_text_widget_disposal();
    clear_views();
    // No answer may reach a dialog from now on; a dialog whose window goes
    // deletes itself (see `dialog`).
    pending_operation_.reset();
    for (QPointer<QWidget>& account_window : account_windows_) {
        delete account_window.data();
    }
}

void desktop_application::clear_views()
{
    if (document_ui_) {
        document_ui_->close_windows();
    }
    auto window = std::move(main_window_);
    window.reset();
    auto commands = std::move(text_action_commands_);
    commands.reset();
    auto chat = std::move(selected_chat_);
    chat.reset();
    edit_actions_.reset();
    cloud_actions_.reset();
    list_model_.reset();
}

void desktop_application::set_config(const desktop_application_config& config)
{
    config_ = config;
    QCoreApplication::setApplicationName(
        QString::fromLatin1(config_.fake_cloud() ? fake_cloud_application_name : application_name));
}

application_config& desktop_application::config() { return config_; }

desktop_app_settings& desktop_application::sett() { return settings_; }

void desktop_application::start()
{
    settings_.read(sett_storage());
    ui_application::start();
}

void desktop_application::complete_start()
{
    ui_application::complete_start();
    list_model_ = std::make_unique<cloud_document_list_model>(*documents(), nullptr);
    cloud_actions_ = std::make_unique<cloud_document_actions>(*doc_manager());
    edit_actions_ = std::make_unique<document_edit_actions>(*doc_manager());
    auto commands = std::make_unique<text_actions_actions>(*doc_manager(), *text_actions());
    std::swap(text_action_commands_, commands);
    commands.reset();
    auto chat = std::make_unique<selected_ai_chat>(*doc_manager());
    std::swap(selected_chat_, chat);
    chat.reset();
    new_document();
    auto window = std::make_unique<main_window>(*this);
    std::swap(main_window_, window);
    window.reset();
    main_window_->show();
    PENWISE_LOG_INFO(log::get_logger("app"), "main window shown");
}

void desktop_application::clear_session()
{
    clear_views();
    ui_application::clear_session();
    document_ui_ = nullptr;
}

std::unique_ptr<document_manager_ui> desktop_application::create_document_manager_ui(QWidget* parent)
{
    auto ui = std::make_unique<qt_document_manager_ui>(parent);
    document_ui_ = ui.get();
    return ui;
}

document_widget* desktop_application::create_document_widget(document& doc)
{
    if (auto* loadable = dynamic_cast<loadable_document*>(&doc)) {
        return new loadable_document_widget(*this, *loadable, nullptr);
    }
    if (auto* text = dynamic_cast<ai_text_document*>(&doc); text && editor_font()) {
        return new text_document_view(*text, text_action_commands(), *editor_font());
    }
    return nullptr;
}

std::unique_ptr<document_manager> desktop_application::create_document_manager()
{
    return std::make_unique<multi_document_manager>(
        *documents(), *this, doc_manager_ui(), sett_storage(),
        [this](cloud_document_list_item* item) -> std::unique_ptr<document> {
            return std::make_unique<loadable_cloud_ai_text_document>(cloud_client(), *this, *documents(), item,
                                                                     openai_cfg());
        });
}

std::vector<text_action_info> desktop_application::default_action_infos() { return ui::default_action_infos(); }
template <class Dialog>
Dialog* desktop_application::show_account_dialog()
{
    std::erase_if(account_windows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    auto* dialog = new Dialog(nullptr);
    account_windows_.emplace_back(dialog->widget());
    dialog->show();
    return dialog;
}

penwise::acc::loading_dialog* desktop_application::create_loading_dialog()
{
    return show_account_dialog<acc::ui_loading_dialog>();
}

penwise::acc::login_dialog* desktop_application::create_login_dialog()
{
    return show_account_dialog<acc::ui_login_dialog>();
}

penwise::acc::email_verification_dialog* desktop_application::create_email_verification_dialog()
{
    return show_account_dialog<acc::ui_email_verification_dialog>();
}

penwise::acc::logout_dialog* desktop_application::create_logout_dialog()
{
    return show_account_dialog<acc::ui_logout_dialog>();
}

multi_document_manager* desktop_application::multi_doc_manager() const
{
    return dynamic_cast<multi_document_manager*>(doc_manager());
}

void desktop_application::new_document()
{
    multi_document_manager* manager = multi_doc_manager();
    if (!manager) {
        return;
    }
    manager->new_document([this](const std::wstring& name) -> std::unique_ptr<document> {
        return std::make_unique<loadable_file_ai_text_document>(std::filesystem::path(), name, cloud_client(), *this,
                                                                sett_storage(), openai_cfg());
    });
    focus_selected_document();
}

void desktop_application::open()
{
    open_file_dialog::choose(main_window_.get(), QFileDialog::tr("Select file to open"),
                             [this](const QString& path) { open_file(path_from_qstring(path)); });
}

void desktop_application::open_file(const std::filesystem::path& path)
{
    multi_document_manager* manager = multi_doc_manager();
    if (!manager) {
        return;
    }
    if (document* open = manager->find_open_file_document(path)) {
        manager->set_selected_document(open);
    } else {
        manager->add_document([this, path]() -> std::unique_ptr<document> {
            return std::make_unique<loadable_file_ai_text_document>(path, std::wstring(), cloud_client(), *this,
                                                                    sett_storage(), openai_cfg());
        });
    }
    // Opened by the user, open already or not: the keys go to it.
    focus_selected_document();
}

void desktop_application::focus_selected_document()
{
    if (auto* tabs = main_window_ ? dynamic_cast<document_list_widget*>(main_window_->centralWidget()) : nullptr) {
        tabs->focus_selected_page();
    }
}

void desktop_application::save_and_apply_settings(const desktop_app_settings& settings)
{
    settings_.font = settings.font;
    settings.write(sett_storage());
    apply_settings();
}

} // namespace penwise::ui::desktop
