#pragma once

#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

class QFontMetrics;

namespace penwise::ui {

/// Calls `visit` with each piece of `text` between two consecutive boundaries
/// of `type` (graphemes, line-break opportunities...), in order, as a view into
/// `text`; together the pieces are the whole text.
template <class Visit>
void for_each_segment(const QString& text, QTextBoundaryFinder::BoundaryType type, Visit&& visit)
{
    QTextBoundaryFinder boundaries(type, text);
    const QStringView whole(text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype next = boundaries.toNextBoundary();
        const qsizetype end = next <= start ? text.size() : next;
        visit(whole.mid(start, end - start));
        start = end;
    }
}

/// `text` whole, in lines (a line feed between them) no wider than `width` for
/// `metrics`: broken after a space where the line has one, else between two
/// characters. Linear in the length, however long a word. For tool tips of
/// long names and paths.
QString wrapped(const QString& text, const QFontMetrics& metrics, int width);

/// `text` with no more than `count` characters from each end and `between` in
/// place of the middle (a surrogate pair is never split); `text` itself when it
/// is no longer.
QString ends_of(const QString& text, qsizetype count, const QString& between = {});

/// `text` elided in the middle to `width` for `metrics`. No more characters
/// from each end are measured than `width` has pixels, so a huge text costs no
/// more than one that fills the width.
QString elided_middle(const QString& text, const QFontMetrics& metrics, int width);

/// The room a quoted name may take, in average characters of the font it is
/// shown in: one line (a label that does not wrap, a line of a tool tip)...
constexpr int name_line_characters = 64;
/// ...a line that has the width of a window (a window title, a status message)...
constexpr int name_wide_line_characters = 96;
/// ...or the few lines of a message box or a tool tip: more than a file name
/// (255 bytes) takes in any script.
constexpr int name_lines_characters = 320;

/// `text` on one line: each line break or tab a space.
QString one_line(QString text);

/// `name` as a message, tip, label, title, status message or menu quotes it: on
/// one line (as `one_line` puts it) and, when wider than `characters`
/// average characters of `metrics`' font, elided in the middle to that width.
/// Costs no more for a huge name than for one that fills the room.
QString quoted_name(const QString& name, const QFontMetrics& metrics, int characters);

/// Whether `quoted`, as `quoted_name` made it of `name`, shows all of it: no
/// character elided, only line breaks and tabs made spaces.
bool quotes_whole(const QString& quoted, const QString& name);

/// `name` quoted in a message box: in `name_lines_characters` of a box's font.
QString box_quoted_name(const QString& name);

/// `name` as a menu item shows it: in `name_line_characters` of a menu's font,
/// so that no name widens a menu.
QString menu_quoted_name(const QString& name);

/// `name` as a tool tip shows it: quoted in `name_lines_characters` of the tip
/// font, in lines no wider than `line_width` (by default `name_line_characters`
/// of that font), so that the tip stays small beside what it is the tip of.
QString name_tip(const QString& name, int line_width = 0);

} // namespace penwise::ui
