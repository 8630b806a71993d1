#pragma once

#include "penwise/app/text_action.hpp"

#include <boost/signals2/signal.hpp>

#include <QToolBar>

#include <optional>

class QToolButton;

namespace penwise::ui {

/// The icon row of the action editor: a preview of the action's icon, a button
/// that loads an image file and one that removes the icon. Files up to
/// `max_kept_bytes` are kept byte for byte; larger ones become a 16 x 16 PNG.
class icon_select_widget : public QToolBar {
public:
    /// Files larger than this are shrunk to a 16 x 16 PNG.
    static constexpr qint64 max_kept_bytes = 65536;
    /// Files larger than this are refused unread.
    static constexpr qint64 max_file_bytes = 16 * 1024 * 1024;

    /// The user chose an icon or cleared it; never emitted by `set_icon`.
    boost::signals2::signal<void()> icon_changed;

    explicit icon_select_widget(QWidget* parent);
    ~icon_select_widget() override;

    [[nodiscard]] const std::optional<app_icon>& icon() const { return icon_; }
    /// Replaces the icon without emitting `icon_changed`.
    void set_icon(std::optional<app_icon> icon);
    /// Replaces the icon as the user's choice and emits `icon_changed`.
    void on_icon_selected(std::optional<app_icon> icon);
    void update_preview();

    /// The upload handler after the file dialog: reads the file at `path` and
    /// selects its icon, or shows why it cannot be used and changes nothing.
    void load_file(const QString& path);

    [[nodiscard]] QToolButton* preview_button() const { return preview_; }
    [[nodiscard]] QToolButton* upload_button() const { return upload_; }
    [[nodiscard]] QToolButton* clear_button() const { return clear_; }

private:
    void on_upload_clicked();
    void show_error(const QString& text);

    std::optional<app_icon> icon_;
    QToolButton* preview_ = nullptr;
    QToolButton* upload_ = nullptr;
    QToolButton* clear_ = nullptr;
    /// The icon the preview shows, so that an unchanged icon is not rendered again.
    std::optional<app_icon> previewed_;
};

} // namespace penwise::ui
