// Random sequences of every kind of input, checking after each step that the
// widget shows exactly the model's text and selection. The seed and step of a
// failure are printed; QUORVEL_SEED runs one chosen seed.

#include "view_fixture.hpp"

#include <QClipboard>
#include <QMimeData>

#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace tmvc_qt_test;
using tmvc::position;

// Drives view_fixture with choices drawn from `rng`. Reseeding restarts the sequence of draws, so
// adding, dropping or reordering one draw changes what the later steps of a known seed do.
struct random_inputs : testing::Test, view_fixture {
    std::mt19937 rng;

    // Zero needs its own branch: `n - 1` would wrap round to the largest std::size_t. It returns 0
    // without using up a draw.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

    // The column may equal the line's length, so the end of a line can be picked: a line of 3
    // characters gives columns 0 to 3, and an empty line gives 0.
    position any_position()
    {
        const std::size_t line = below(parts.model.line_count());
        return {line, below(parts.model.line_length(line) + 1)};
    }

    // In viewport coordinates, so the point may lie beside the text rather than on it.
    QPoint any_point()
    {
        return {static_cast<int>(below(static_cast<std::size_t>(view->viewport()->width()))),
                static_cast<int>(below(static_cast<std::size_t>(view->viewport()->height())))};
    }

    /// Characters outside the Basic Multilingual Plane, combining marks, block
    /// separators, line breaks and plain letters.
    QString any_text(std::size_t max_length)
    {
        // expected_block turns U+FDD0, U+FDD1 and U+2029 into U+FFFD, so these test the
        // replacement. The two regional indicators form one flag when they land side by side.
        static const char32_t pool[] = {U'a', U'b', U' ', U'\t', U'{', U'}', U'\u00e9', U'\u0301', U'\U0001F600',
                                        U'\U0001F1E9', U'\U0001F1EA', U'\uFDD0', U'\uFDD1', U'\u2029', U'\n', U'\u4F60'};
        std::u32string s;
        // The length can be 0, so empty pastes, drops and commits are tried too. It counts code
        // points: four emoji make eight UTF-16 units in the QString.
        const std::size_t n = below(max_length + 1);
        for (std::size_t i = 0; i < n; ++i) {
            s.push_back(pool[below(std::size(pool))]);
        }
        return QString::fromStdU32String(s);
    }

    void key(int code, Qt::KeyboardModifiers mods = {}, const QString& text = {})
    {
        QKeyEvent e(QEvent::KeyPress, code, mods, text);
        QApplication::sendEvent(view.get(), &e);
    }

    // `button` is the one that changed and `held` the ones still down after the event: a move
    // passes NoButton as `button`, a release passes it as `held`.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, at, view->viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &e);
    }

    /// One random step; returns its name.
    const char* step()
    {
        auto& c = parts.controller;
        // Cases 0 to 16 are written out and 17 falls to the default, so caret moves are as likely
        // as any other kind of step.
        switch (below(18)) {
        case 0: {
            static const char16_t* typed[] = {u"a", u" ", u"\u00e9", u"\U0001F600", u"\U0001F1E9", u"\u0301", u"{", u"}"};
            // The code names no particular key; the event's text carries the character.
            key(Qt::Key_unknown, {}, QString::fromUtf16(typed[below(std::size(typed))]));
            return "type";
        }
        case 1:
            key(Qt::Key_Backspace);
            return "backspace";
        case 2:
            key(Qt::Key_Delete);
            return "delete";
        case 3: {
            // Drawn in a statement of its own because C++ leaves the order of evaluating arguments
            // open. The two ends are not sorted, so the selection may run backwards or be empty.
            const position a = any_position();
            c.select_text_impl(a, any_position());
            key(Qt::Key_X, {}, QStringLiteral("x"));
            return "replace selection";
        }
        case 4:
            key(Qt::Key_Return);
            return "return";
        case 5:
            // This can be the first step of a seed, when load() has just dropped the history, so
            // undoing with nothing to undo is covered as well.
            c.undo();
            return "undo";
        case 6:
            c.redo();
            return "redo";
        case 7: {
            if (below(4) == 0) {
                const QPoint p = any_point();
                mouse(QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
                mouse(QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoButton);
                return "right click";
            }
            // Three separate draws, so the drag may run backwards and end away from its last move.
            mouse(QEvent::MouseButtonPress, any_point(), Qt::LeftButton, Qt::LeftButton);
            mouse(QEvent::MouseMove, any_point(), Qt::NoButton, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, any_point(), Qt::LeftButton, Qt::NoButton);
            return "mouse selection";
        }
        case 8: {
            const QPoint p = any_point();
            mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
            mouse(QEvent::MouseMove, any_point(), Qt::NoButton, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
            return "double-click and drag";
        }
        case 9: {
            QInputMethodEvent e(QString(), {});
            // The replaced part starts 0 to 3 units before the cursor and is 0 to 3 long: -3 with
            // length 1 replaces just the third unit back. It can reach past the start of the text
            // or cut a surrogate pair.
            e.setCommitString(any_text(4), -static_cast<int>(below(4)), static_cast<int>(below(4)));
            QApplication::sendEvent(view.get(), &e);
            return "input-method commit";
        }
        case 10: {
            // Nothing is committed, so the model must stay as it was. The pre-edit is not closed
            // here, and later steps may run while it is open.
            QInputMethodEvent e(any_text(3), {});
            QApplication::sendEvent(view.get(), &e);
            return "input-method pre-edit";
        }
        case 11: {
            if (QApplication::clipboard()->supportsSelection()) {
                QApplication::clipboard()->setText(any_text(5), QClipboard::Selection);
            }
            const QPoint p = any_point();
            mouse(QEvent::MouseButtonPress, p, Qt::MiddleButton, Qt::MiddleButton);
            mouse(QEvent::MouseButtonRelease, p, Qt::MiddleButton, Qt::NoButton);
            return "middle-click paste";
        }
        case 12: {
            // `data` must outlive both events, which hold only a pointer to it; sendEvent returns
            // after delivery, so the stack will do.
            QMimeData data;
            data.setText(any_text(6));
            const QPoint p = any_point();
            QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &enter);
            QDropEvent drop(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &drop);
            return "drop";
        }
        case 13: {
            // The assistant edits the model directly, anywhere, often right at an
            // end of the selection.
            const std::size_t where = below(4);
            // Values 0 and 1 pick an end of the selection, 2 and 3 a random place. `at` is a copy,
            // so it stays put when the edit moves the selection.
            const position at = where == 0 ? parts.selection.anchor() : where == 1 ? parts.selection.pos() : any_position();
            // Both branches bypass the controller, so the widget and selection must follow from
            // the model's change alone.
            if (below(2) == 0) {
                const std::wstring chars = tmvc::qt::impl::qstring_to_chars(any_text(8));
                parts.model.insert(at, std::span<const wchar_t>(chars.data(), chars.size()));
            } else {
                // The second position may come before `at`, hence the ordering.
                parts.model.erase(tmvc::ordered_range(at, any_position()));
            }
            return "model edit";
        }
        case 14:
            key(Qt::Key_Insert);
            return "overwrite toggle";
        case 15:
            key(Qt::Key_Tab, below(2) == 0 ? Qt::ShiftModifier : Qt::NoModifier);
            return "tab";
        case 16:
            QApplication::clipboard()->setText(any_text(6));
            view->paste();
            return "paste";
        default: {
            static const int moves[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End};
            key(moves[below(std::size(moves))], below(2) == 0 ? Qt::ShiftModifier : Qt::NoModifier);
            return "move";
        }
        }
    }

    /// Runs 400 random steps from `text` for each seed, checking the invariant after each.
    void run_seeds(const std::wstring& text, int width, int height)
    {
        std::vector<unsigned> seeds{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        if (const char* chosen = std::getenv("QUORVEL_SEED")) {
            // The chosen seed replaces the whole list. Text that is not a number gives seed 0.
            seeds = {static_cast<unsigned>(std::strtoul(chosen, nullptr, 10))};
        }
        for (const unsigned seed : seeds) {
            rng.seed(seed);
            open(text, width, height);
            // Checked before the first step, so a fault in loading is not blamed on an input. A
            // failed ASSERT leaves run_seeds, skipping the remaining seeds.
            ASSERT_EQ(invariant_violation(parts, *view), "") << "seed " << seed << " at the start";
            for (int i = 0; i < 400; ++i) {
                const char* name = step();
                const std::string violation = invariant_violation(parts, *view);
                ASSERT_EQ(violation, "") << "seed " << seed << ", step " << i << " (" << name << ")";
            }
        }
    }
};

TEST_F(random_inputs, the_widget_always_shows_the_models_text_and_selection)
{
    const std::wstring long_line(3000, L'w');
    // Six lines, one of them empty, in a window small enough that the long one wraps many times.
    run_seeds(L"plain\n\U0001F600 e\u0301 \U0001F1E9\U0001F1EA\n\uFDD0\uFDD1 {\n\n" + long_line + L" end\n\tlast", 260, 160);
}

// A long wrapped line whose characters outside the Basic Multilingual Plane lie
// far from both of its ends and in runs: columns there map through the widget's
// per-line counts and the last mapped point, never from the line's start alone.
TEST_F(random_inputs, a_long_line_with_characters_outside_the_bmp_stays_in_step)
{
    std::wstring long_line;
    for (int i = 0; long_line.size() < 20000; ++i) {
        long_line += L"words and more words ";
        if (i % 7 == 3) {
            long_line += L"\U0001F600\U0001F1E9\U0001F1EA ";
        }
        // Gives nine runs of 40. The first starts at column 1099 but 1120 UTF-16 units into the
        // line, as the seven groups before it hold 21 characters of two units.
        if (i % 97 == 50) {
            long_line += std::wstring(40, L'\U00010348');
        }
    }
    run_seeds(L"short\n" + long_line + L"\n\U0001F600 tail\n" + std::wstring(5000, L'b'), 300, 200);
}

} // namespace
