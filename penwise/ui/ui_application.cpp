#include "penwise/ui/ui_application.hpp"

#include "penwise/core/log.hpp"
#include "penwise/core/memory_secret_storage.hpp"
#include "penwise/core/utf8.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/failure_reason.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "penwise/ui/callback_event.hpp"
#include "penwise/ui/font_model.hpp"
#include "penwise/ui/qt_event_queue_impl.hpp"
#include "penwise/ui/qt_path.hpp"
#include "penwise/ui/qt_secret_storage.hpp"
#include "penwise/ui/ui_app_settings.hpp"
#include "penwise/ui/ui_theme.hpp"
#include "penwise/documents/document_manager_ui.hpp"

#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <exception>
#include <string>

#include <sys/stat.h>

namespace penwise::ui {

namespace {

/// Entry of the settings that older versions kept the API key in.
constexpr char legacy_api_key[] = "api_key";
/// Service name of the program's entries in the desktop's secret store.
constexpr char secret_service[] = "quorvel-desktop";

/// Stores `fresh` in `member`, then destroys what `member` held before.
template <class T>
void replace(std::unique_ptr<T>& member, std::unique_ptr<T> fresh)
{
    std::swap(member, fresh);
    fresh.reset();
}

QString settings_status_text(QSettings::Status status)
{
    return status == QSettings::AccessError ? QStringLiteral("the file cannot be read")
                                            : QStringLiteral("the file is not in the settings format");
}

/// The first file that QSettings reads for the per-user settings of this
/// application (its own file and the organization's, in the user's folder and
/// in the system's) that exists but is not a regular file, or an empty string.
/// QSettings opens and reads them whole: a FIFO would block it for good, a
/// device would never end.
QString irregular_settings_file()
{
    const QString organization = QCoreApplication::organizationName();
    const QStringList names{organization + QLatin1Char('/') + QCoreApplication::applicationName() +
                                QStringLiteral(".conf"),
                            organization + QStringLiteral(".conf")};
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        for (const QString& name : names) {
            const QString file = folder + QLatin1Char('/') + name;
            struct stat info {};
            // A missing file is no problem: there is nothing to read.
            if (::stat(QFile::encodeName(file).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
                return file;
            }
        }
    }
    return {};
}

} // namespace

ui_application::ui_application(int& argc, char** argv)
    : application(std::make_unique<qt_event_queue_impl>(*this), std::make_unique<net::qt_http_client_impl>()),
      QApplication(argc, argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvath Labs"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("corvathlabs.com"));
    for (const char* file : {":/images/icon-colored-16.png", ":/images/icon-colored-22.png",
                             ":/images/icon-colored-24.png", ":/images/icon-colored-32.png",
                             ":/images/icon-colored-48.png"}) {
        app_icon_.addFile(QString::fromLatin1(file), QSize(), QIcon::Normal, QIcon::Off);
    }
    // The store is opened by the first check, once the application name is in place.
    QTimer::singleShot(settings_check_interval_ms, Qt::PreciseTimer, this, [this] { check_settings_ready(1); });
}

ui_application::~ui_application()
{
    main_widget_ = nullptr;
    document_list_error_connection_.disconnect();
    // The session's core objects refer to the dialogs, the cloud client and the
    // settings: they go first, while everything they use still exists.
    application::clear_session();
    document_manager_ui_.reset();
    font_model_.reset();
    // Exchanges still open (the sign-in check when Exit ended the program) are
    // given up now, and Qt's network manager and its thread end while the
    // QApplication exists: ended after it with an exchange open, Qt leaves the
    // thread and the exchange's objects behind.
    http_client::shut_down();
}

void ui_application::check_settings_ready(int attempt)
{
    if (const QString file = irregular_settings_file(); !file.isEmpty()) {
        give_up_on_settings(file, QSettings::AccessError);
        return;
    }
    if (!settings_storage_) {
        settings_storage_ = std::make_unique<qt_settings_storage>();
    } else {
        settings_storage_->qt_settings().sync();
    }
    QSettings& settings = settings_storage_->qt_settings();
    if (settings_storage_->status() == QSettings::NoError) {
        settings_storage_->set_write_failure_handler([this](const QString& file_name, const QString& reason) {
            if (!ui_theme::theme_) {
                return;
            }
            const QString text = tr("Can't save the settings to \"%1\": %2.\n\n"
                                    "The file keeps the settings it had. Settings changed since are lost when "
                                    "Quorvel ends.")
                                     .arg(file_name, reason);
            display_error(tr("Settings Error").toStdWString(), text.toStdWString());
        });
        run_guarded([this] { start(); });
        return;
    }
    if (attempt >= settings_check_limit) {
        give_up_on_settings(settings.fileName(), settings_storage_->status());
        return;
    }
    QTimer::singleShot(settings_check_interval_ms, Qt::PreciseTimer, this,
                       [this, attempt] { check_settings_ready(attempt + 1); });
}

void ui_application::give_up_on_settings(const QString& file_name, QSettings::Status status)
{
    const QString text = tr("Can't read the settings from \"%1\": %2.\n\nQuorvel ends now.")
                             .arg(file_name, settings_status_text(status));
    PENWISE_LOG_ERROR(log::get_logger("ui"), "settings stay unreadable: {}", text.toStdString());
    ui_theme::theme_->show_critical(nullptr, tr("Settings Error"), text, [] { QCoreApplication::exit(1); });
}

void ui_application::post(const std::function<void()>& function)
{
    QCoreApplication::postEvent(this, new callback_event(function), Qt::NormalEventPriority);
}

bool ui_application::event(QEvent* event)
{
    if (event->type() == callback_event::event_type) {
        if (auto* callback = dynamic_cast<callback_event*>(event)) {
            run_guarded(callback->function);
            return true;
        }
    }
    return QApplication::event(event);
}

bool ui_application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_exception(std::current_exception());
    }
    return false;
}

void ui_application::run_guarded(const std::function<void()>& function)
{
    if (!function) {
        return;
    }
    try {
        function();
    } catch (...) {
        report_exception(std::current_exception());
    }
}

void ui_application::report_exception(const std::exception_ptr& failure)
{
    static bool box_shown = false;
    try {
        const std::wstring reason = failure_reason(failure);
        PENWISE_LOG_ERROR(log::get_logger("ui"), "unhandled exception: {}", to_utf8_lossy(reason));
        auto* app = dynamic_cast<ui_application*>(QCoreApplication::instance());
        if (box_shown || app == nullptr || !ui_theme::theme_) {
            return;
        }
        box_shown = true;
        ui_theme::theme_->show_critical(
            app->main_widget_, tr("Unexpected Error"),
            tr("An operation failed unexpectedly:\n%1\n\nQuorvel goes on; save your documents to be safe.")
                .arg(QString::fromStdWString(reason)),
            [] { box_shown = false; });
    } catch (...) {
        box_shown = false;
        PENWISE_LOG_ERROR(log::get_logger("ui"), "an unhandled exception could not be reported");
    }
}

net::cloud_client& ui_application::cloud_client() { return *cloud_client_; }

qt_settings_storage& ui_application::sett_storage() { return *settings_storage_; }

QSettings& ui_application::qt_settings() { return settings_storage_->qt_settings(); }

secret_storage& ui_application::secret_store() { return *secret_storage_; }

void ui_application::display_error(const std::wstring& title, const std::wstring& text)
{
    ui_theme::theme_->show_critical(main_widget_, QString::fromStdWString(title), QString::fromStdWString(text));
}

void ui_application::display_info(const std::wstring& title, const std::wstring& text)
{
    ui_theme::theme_->show_information(main_widget_, QString::fromStdWString(title), QString::fromStdWString(text));
}

void ui_application::start()
{
    std::unique_ptr<net::cloud_client> client;
    std::unique_ptr<secret_storage> secrets;
    if (config().fake_cloud()) {
        client = std::make_unique<net::fake_cloud_client>(*this);
        secrets = std::make_unique<memory_secret_storage>(*this);
        // The account manager would move a real key found there into the
        // in-memory store and clear it in the settings.
        settings_storage_->hide_key(legacy_api_key);
    } else {
        client = std::make_unique<net::http_cloud_client>(*this);
        secrets = std::make_unique<qt_secret_storage>(secret_service);
    }
    replace(cloud_client_, std::move(client));
    replace(secret_storage_, std::move(secrets));
    application::start();
}

void ui_application::complete_start()
{
    application::complete_start();
    document_list_error_connection_ = documents()->load_failed.connect([this](const std::wstring& error) {
        display_error(L"Document List Error", L"Can't load document list: " + error);
    });
    replace(document_manager_ui_, create_document_manager_ui(main_widget_));
    init_document_manager();
    replace(font_model_, std::make_unique<font_model>(sett().font));
}

void ui_application::clear_session()
{
    document_list_error_connection_.disconnect();
    replace(font_model_, {});
    main_widget_ = nullptr;
    application::clear_session();
    replace(document_manager_ui_, {});
}

std::vector<text_action_info> ui_application::default_action_infos() { return {}; }

std::filesystem::path ui_application::documents_storage_path() const
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (path.isEmpty()) {
        path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    return path_from_qstring(path);
}

void ui_application::apply_settings()
{
    if (font_model_) {
        font_model_->set_font(sett().font);
    }
}

void ui_application::set_main_widget(QWidget* widget) { main_widget_ = widget; }

document_manager_ui& ui_application::doc_manager_ui() { return *document_manager_ui_; }

std::unique_ptr<document_manager_ui> ui_application::create_document_manager_ui(QWidget*) { return nullptr; }

document_widget* ui_application::create_document_widget(document&) { return nullptr; }

} // namespace penwise::ui
