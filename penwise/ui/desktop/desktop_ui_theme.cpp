#include "penwise/ui/desktop/desktop_ui_theme.hpp"

#include "penwise/ui/desktop/desktop_dialog.hpp"
#include "penwise/ui/desktop/desktop_form_widget_impl.hpp"
#include "penwise/ui/desktop/desktop_list_edit_layout_widget.hpp"
#include "penwise/ui/desktop/desktop_style.hpp"
#include "penwise/ui/text_segments.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDialog>
#include <QFontMetrics>
#include <QMetaObject>
#include <QPointer>
#include <QStyleFactory>

namespace penwise::ui::desktop {

namespace {

// Ends a self-deleting box: once it has finished, `on_finished` runs on a later
// turn of the event loop, when none of the box's own handlers is on the stack
// any more, so that it may even run a nested loop; the box is deleted after it.
// A box destroyed meanwhile (with its parent) never calls back.
void end_after_finished(QDialog* box, std::function<void(int)> on_finished)
{
    QObject::connect(box, &QDialog::finished, box, [box, on_finished = std::move(on_finished)](int result) {
        QMetaObject::invokeMethod(
            box,
            [box, on_finished, result] {
                const QPointer<QDialog> alive(box);
                if (on_finished) {
                    on_finished(result);
                }
                if (alive) {
                    alive->deleteLater();
                }
            },
            Qt::QueuedConnection);
    });
}

/// The widest word a box's text keeps whole, in pixels.
constexpr int max_box_word_width = 360;

/// `text` with a zero-width space between the characters of each piece between
/// two line-break opportunities that is wider than `width` for `metrics`, so
/// that word wrapping keeps such a piece (a long file name) within the box, on
/// several lines; the rest of the text stays as it is.
QString breakable(const QString& text, const QFontMetrics& metrics, int width)
{
    QString out;
    for_each_segment(text, QTextBoundaryFinder::Line, [&](QStringView view) {
        const QString piece = view.toString();
        if (metrics.horizontalAdvance(piece) <= width) {
            out += piece;
            return;
        }
        bool first = true;
        for_each_segment(piece, QTextBoundaryFinder::Grapheme, [&](QStringView grapheme) {
            if (!first) {
                out += QChar(0x200B);
            }
            first = false;
            out += grapheme;
        });
    });
    return out;
}

// Shows a heap message box that calls `on_finished` once closed and then deletes
// itself. Its text wraps within about 500 pixels, however long a word in it.
void show_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
              QMessageBox::StandardButtons buttons, std::function<void(int)> on_finished,
              QMessageBox::StandardButton default_button = QMessageBox::NoButton,
              const ui_theme::button_texts& texts = {})
{
    auto* box = new QMessageBox(icon, title, QString(), buttons, parent);
    box->setText(breakable(text, box->fontMetrics(), max_box_word_width));
    if (default_button != QMessageBox::NoButton) {
        box->setDefaultButton(default_button);
    }
    for (const auto& [button, label] : texts) {
        if (QAbstractButton* shown = box->button(button)) {
            shown->setText(label);
        }
    }
    end_after_finished(box, std::move(on_finished));
    box->show();
}

} // namespace

desktop_ui_theme::desktop_ui_theme() = default;

desktop_ui_theme::~desktop_ui_theme() = default;

std::unique_ptr<dialog_impl> desktop_ui_theme::make_dialog(dialog_impl::type type, dialog_impl::buttons buttons,
                                                           QWidget* parent, bool framed)
{
    return std::make_unique<desktop_dialog>(type, buttons, parent, framed);
}

void desktop_ui_theme::show_font_dialog(const QFont& initial, QWidget* parent,
                                        const std::function<void(const QFont&)>& callback)
{
    auto* box = new QFontDialog(initial, parent);
    box->setModal(true);
    end_after_finished(box, [box, callback](int result) {
        if (result == QDialog::Accepted) {
            callback(box->selectedFont());
        }
    });
    box->show();
}

void desktop_ui_theme::show_critical(QWidget* parent, const QString& title, const QString& text)
{
    show_box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, {});
}

void desktop_ui_theme::show_information(QWidget* parent, const QString& title, const QString& text)
{
    show_box(QMessageBox::Information, parent, title, text, QMessageBox::Ok, {});
}

void desktop_ui_theme::show_critical(QWidget* parent, const QString& title, const QString& text,
                                     const std::function<void()>& callback)
{
    std::function<void(int)> on_finished;
    if (callback) {
        on_finished = [callback](int) { callback(); };
    }
    show_box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, std::move(on_finished));
}

void desktop_ui_theme::show_question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button, const button_texts& texts,
                                     const std::function<void(QMessageBox::StandardButton)>& callback)
{
    std::function<void(int)> on_finished;
    if (callback) {
        on_finished = [callback](int result) { callback(static_cast<QMessageBox::StandardButton>(result)); };
    }
    show_box(QMessageBox::Question, parent, title, text, buttons, std::move(on_finished), default_button, texts);
}

std::unique_ptr<form_widget_impl> desktop_ui_theme::create_form(QWidget* parent)
{
    return std::make_unique<desktop_form_widget_impl>(parent);
}

std::unique_ptr<list_edit_layout_widget> desktop_ui_theme::make_list_edit_layout(QWidget* editor)
{
    return std::make_unique<desktop_list_edit_layout_widget>(editor);
}

std::unique_ptr<QStyle> desktop_ui_theme::create_app_style() const
{
    return std::make_unique<desktop_style>(QStyleFactory::create(QStringLiteral("Fusion")));
}

void desktop_ui_theme::init_app(QApplication& app)
{
    app.setStyleSheet(QStringLiteral("QMainWindow::separator { background-color: %1; width: 1px; height: 1px; }")
                          .arg(border_color().name()));
}

} // namespace penwise::ui::desktop
