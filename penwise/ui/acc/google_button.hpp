#pragma once

#include <boost/signals2/signal.hpp>

#include <QWidget>

namespace penwise::ui::acc {

/// The provider sign-in button: the provider's logo and a text on a white,
/// rounded, thin-bordered face that lightens on hover and on press. Emits
/// `clicked` on a left click released inside it, and on Return or Space while
/// it has the focus (reached with Tab only).
class google_button : public QWidget {
public:
    boost::signals2::signal<void()> clicked;

    google_button(const QString& text, QWidget* parent);
    ~google_button() override;

    [[nodiscard]] bool hovered() const { return hovered_; }
    [[nodiscard]] bool pressed() const { return pressed_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovered_ = false;
    bool pressed_ = false;
};

} // namespace penwise::ui::acc
