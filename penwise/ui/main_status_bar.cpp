#include "penwise/ui/main_status_bar.hpp"

#include "penwise/documents/document_manager.hpp"
#include "penwise/ui/ui_theme.hpp"

namespace penwise::ui {

namespace {

QString ready_text() { return QStatusBar::tr("Ready."); }

} // namespace

main_status_bar::main_status_bar(document_manager& manager, QWidget* parent) : QStatusBar(parent)
{
    setStyleSheet(QStringLiteral(".QStatusBar { border-top: 1px solid %1; }")
                      .arg(ui_theme::theme_->border_color().name()));
    showMessage(ready_text(), 0);
    connect(this, &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (message.isEmpty()) {
            showMessage(ready_text(), 0);
        }
    });
    started_connection_ =
        manager.operation_started.connect([this](const std::wstring& text) { on_operation_started(text); });
    finished_connection_ =
        manager.operation_finished.connect([this](const std::wstring& text) { on_operation_finished(text); });
}

main_status_bar::~main_status_bar()
{
    started_connection_.disconnect();
    finished_connection_.disconnect();
}

void main_status_bar::on_operation_started(const std::wstring& text)
{
    showMessage(QString::fromStdWString(text), 0);
}

void main_status_bar::on_operation_finished(const std::wstring& text)
{
    showMessage(QString::fromStdWString(text), finished_timeout_ms);
}

} // namespace penwise::ui
