#pragma once

// What the account view tests share: typing as a user, the message boxes on
// screen, and key presses built from the platform's own bindings.
#include "user_input.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <string>
#include <vector>

namespace penwise::test {

/// One message box on screen: its title and text.
struct shown_box {
    std::string title;
    std::string text;
    friend bool operator==(const shown_box&, const shown_box&) = default;
    friend std::ostream& operator<<(std::ostream& out, const shown_box& box)
    {
        return out << '"' << box.title << "\" / \"" << box.text << '"';
    }
};

/// The visible message boxes, oldest first.
inline std::vector<QMessageBox*> visible_boxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

inline std::vector<shown_box> shown_boxes()
{
    std::vector<shown_box> shown;
    for (QMessageBox* box : visible_boxes()) {
        shown.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
    }
    return shown;
}

/// Closes every message box on screen, as the user would with OK.
inline void close_boxes()
{
    for (QMessageBox* box : visible_boxes()) {
        end_dialog(box, QDialog::Accepted);
    }
    process_pending_events();
}

/// Replaces the field's text by typing it.
inline void type_into(QLineEdit* field, const QString& text)
{
    field->selectAll();
    if (!field->text().isEmpty()) {
        QTest::keyClick(field, Qt::Key_Delete);
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else { // QTest knows ASCII keys only: the text alone, as an input method would send it
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &key);
        }
    }
}

/// Sends the first key binding of `key` to `target`.
inline void press(QWidget* target, QKeySequence::StandardKey key)
{
    const QKeySequence sequence = QKeySequence::keyBindings(key).value(0);
    ASSERT_FALSE(sequence.isEmpty());
    const QKeyCombination combination = sequence[0];
    QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
}

/// Activates the link of the first label under `root` whose text holds `fragment`,
/// as a click on it would.
inline void activate_link(QWidget* root, const QString& fragment)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text().contains(fragment)) {
            Q_EMIT label->linkActivated(QStringLiteral("#"));
            return;
        }
    }
    ADD_FAILURE() << "no link with " << fragment.toStdString();
}

} // namespace penwise::test
