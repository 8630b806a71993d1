#pragma once

#include <QObject>
#include <QTextObjectInterface>

namespace penwise::ui {

/// Draws the "Thinking..." line of the chat log: the text in dark grey with a
/// light band that moves across it, one step per `move_next_animation_step`.
/// Registered on the log document as the handler of its thinking object type.
class chat_state_object : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    chat_state_object(const QString& text, QObject* parent);
    ~chat_state_object() override;

    QSizeF intrinsicSize(QTextDocument* doc, int pos_in_document, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int pos_in_document,
                    const QTextFormat& format) override;

    /// Moves the light band on by one twentieth of a sweep, wrapping past 1.
    void move_next_animation_step();

    /// Where the light band stands, from 0 to 1.
    [[nodiscard]] double phase() const { return animation_phase; }

private:
    QString text;
    double animation_phase = 0.0;
};

} // namespace penwise::ui
