#pragma once

// A text model with its selection, history and controller, and the text widget
// over them; plus checks of the widget against the model computed on their own.

#include "tmvc/modification.hpp"
#include "tmvc/qt/text_view_impl.hpp"
#include "tmvc/selection_model.hpp"
#include "tmvc/single_edit_controller.hpp"
#include "tmvc/text_model.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <span>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tmvc_qt_test {

using model_type = tmvc::simple_text_model;
using selection_type = tmvc::simple_single_selection_model<model_type>;
using controller_type = tmvc::single_edit_controller<model_type>;
using view_type = tmvc::qt::native::text_view_impl<QPlainTextEdit, model_type, selection_type, controller_type>;

/// Names a parameterised case after the `name` field of its row.
struct row_name {
    template <class P>
    std::string operator()(const testing::TestParamInfo<P>& row) const
    {
        return row.param.name;
    }
};

/// One key press: a standard combination of the platform, or a key code with modifiers and text.
struct key_press {
    std::optional<QKeySequence::StandardKey> standard;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

inline key_press standard(QKeySequence::StandardKey k) { return {k, 0, {}, {}}; }
inline key_press plain(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {})
{
    return {std::nullopt, key, modifiers, text};
}

/// The event for a press; empty when the platform binds nothing to a standard combination.
inline std::unique_ptr<QKeyEvent> make_event(const key_press& k)
{
    if (!k.standard) {
        return std::make_unique<QKeyEvent>(QEvent::KeyPress, k.key, k.modifiers, k.text);
    }
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(*k.standard);
    if (bindings.isEmpty()) {
        return nullptr;
    }
    const QKeyCombination combination = bindings.first()[0];
    return std::make_unique<QKeyEvent>(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
}

struct editor_parts {
    model_type model;
    selection_type selection{model};
    tmvc::modification_history<wchar_t> history;
    controller_type controller{selection, model, history};
};

/// `piece` `times` over.
inline std::wstring repeated(const std::wstring& piece, std::size_t times)
{
    std::wstring s;
    for (std::size_t i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

/// The widget text of one model line, derived from the code points alone.
inline QString expected_block(std::span<const wchar_t> line)
{
    std::u32string cps;
    for (wchar_t ch : line) {
        const auto c = static_cast<char32_t>(ch);
        const bool separator = c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
        cps.push_back(separator || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? U'\uFFFD' : c);
    }
    return QString::fromStdU32String(cps);
}

/// The widget's document position of a model position, summed over the lines before it.
inline int expected_qt_position(const model_type& model, const tmvc::position& p)
{
    int pos = 0;
    for (std::size_t l = 0; l < p.line; ++l) {
        pos += static_cast<int>(expected_block(model.line(l)).size()) + 1;
    }
    const auto& line = model.line(p.line);
    return pos + static_cast<int>(expected_block(std::span<const wchar_t>(line.data(), p.column)).size());
}

/// Empty when the widget shows exactly the model's text and selection, else what differs.
inline std::string invariant_violation(const editor_parts& parts, const view_type& view)
{
    const QTextDocument* doc = view.document();
    if (static_cast<std::size_t>(doc->blockCount()) != parts.model.line_count()) {
        return "blocks " + std::to_string(doc->blockCount()) + " vs lines " + std::to_string(parts.model.line_count());
    }
    QTextBlock block = doc->begin();
    for (std::size_t l = 0; l < parts.model.line_count(); ++l, block = block.next()) {
        if (block.text() != expected_block(parts.model.line(l))) {
            return "line " + std::to_string(l) + ": widget \"" + block.text().toStdString() + "\" vs model \"" +
                   expected_block(parts.model.line(l)).toStdString() + "\"";
        }
    }
    const QTextCursor cursor = view.textCursor();
    const int anchor = expected_qt_position(parts.model, parts.selection.anchor());
    const int pos = expected_qt_position(parts.model, parts.selection.pos());
    if (cursor.anchor() != anchor || cursor.position() != pos) {
        return "cursor " + std::to_string(cursor.anchor()) + "-" + std::to_string(cursor.position()) + " vs model " +
               std::to_string(anchor) + "-" + std::to_string(pos);
    }
    return {};
}

struct view_fixture {
    editor_parts parts;
    std::unique_ptr<view_type> view;

    /// Loads the text into the model with the caret at the start and no
    /// history, then makes the widget, not yet initialised.
    void load(const std::wstring& text)
    {
        tmvc::clear(parts.model);
        parts.model.insert({}, std::span<const wchar_t>(text.data(), text.size()));
        parts.controller.select_text_impl({}, {});
        parts.history.drop_entries();
        view = std::make_unique<view_type>(parts.controller, parts.selection, parts.model);
    }

    /// Loads the text, then initialises and shows the widget.
    void open(const std::wstring& text, int width = 400, int height = 300)
    {
        load(text);
        view->init();
        view->resize(width, height);
        view->show();
        QApplication::processEvents();
    }

    void select(tmvc::position anchor, tmvc::position caret) { parts.controller.select_text_impl(anchor, caret); }

    /// Sends the press to the widget; returns whether the widget took it.
    bool press(const key_press& k)
    {
        auto e = make_event(k);
        if (!e) {
            ADD_FAILURE() << "no binding for the standard key";
            return false;
        }
        e->setAccepted(true);
        QApplication::sendEvent(view.get(), e.get());
        return e->isAccepted();
    }

    void send(QEvent& e) { QApplication::sendEvent(view->viewport(), &e); }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, at, view->viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        send(e);
    }
    void click(QPoint at)
    {
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    /// Enters with the drag, then drops.
    void drop_at(QDropEvent& drop)
    {
        QDragEnterEvent enter(drop.position().toPoint(), drop.possibleActions(), drop.mimeData(), drop.buttons(),
                              drop.modifiers());
        send(enter);
        send(drop);
    }
    void double_click(QPoint at)
    {
        click(at);
        mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    }

    [[nodiscard]] std::wstring text() const
    {
        return tmvc::characters_str(parts.model, {{}, parts.model.end_position()});
    }

    /// A point of the viewport inside the character cell that starts at a model position.
    [[nodiscard]] QPoint point_at(tmvc::position p, int dx = 1) const
    {
        QTextCursor c(view->document());
        c.setPosition(view->qt_position(p));
        const QRect r = view->cursorRect(c);
        return {r.left() + dx, r.center().y()};
    }
};

} // namespace tmvc_qt_test
