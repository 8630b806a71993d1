#pragma once

#include <boost/signals2/signal.hpp>

#include <QFont>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace penwise::ui {

/// Shows the chosen font and lets the user pick another one through the
/// theme's font box ("Select...") or go back to the default ("Reset").
class font_select_widget : public QWidget {
public:
    /// Emitted after every accepted font box and every Reset, also when the
    /// font did not change.
    boost::signals2::signal<void()> changed;

    font_select_widget(const QFont& current, const QFont& default_font, QWidget* parent);
    ~font_select_widget() override;

    QFont selected_font() const;
    /// Makes `font` current and updates the preview and Reset; emits nothing.
    void select_font(const QFont& font);

private:
    QLineEdit* preview_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    QFont current_;
    QFont default_;
};

} // namespace penwise::ui
