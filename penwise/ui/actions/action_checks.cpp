/*
 * Checks text actions and reports the first problem found as a translated message, where an empty
 * string means there is none. The rules for a single record run first, then its shortcut is
 * compared with those of a live list or of the earlier records in a batch. Shortcuts arrive as
 * portable text and are parsed before they are compared or shown. The remaining code picks a
 * parent window for dialogs and caches loaded icons until a prune finds them unused.
 */
#include "penwise/ui/actions/action_checks.hpp"

#include "penwise/app/text_action_list.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/text_segments.hpp"
#include "penwise/ui/ui_application.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QPixmap>

#include <array>

namespace penwise::ui {

namespace {

// The context has to equal the one in the QT_TRANSLATE_NOOP entries below, or the command names
// would not find their translations.
QString tr(const char* text) { return QCoreApplication::translate("penwise::ui::text_actions", text); }

// Native text is for display only: a portable "Ctrl+S" appears with the Command sign on macOS.
QString shown(const QKeySequence& keys) { return keys.toString(QKeySequence::NativeText); }

QKeySequence parsed(const std::wstring& portable)
{
    return QKeySequence::fromString(QString::fromStdWString(portable), QKeySequence::PortableText);
}

// Holds the untranslated literal, because the table is built at compile time; the name goes
// through tr when a message needs it.
struct command {
    QKeySequence::StandardKey key;
    const char* name;
};

/// The program's own commands with keys of their own.
constexpr std::array commands{
    command{QKeySequence::New, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "New")},
    command{QKeySequence::Open, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Open")},
    command{QKeySequence::Save, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Save")},
    command{QKeySequence::SaveAs, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Save As")},
    command{QKeySequence::Quit, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Exit")},
    command{QKeySequence::Undo, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Undo")},
    command{QKeySequence::Redo, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Redo")},
    command{QKeySequence::Cut, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Cut")},
    command{QKeySequence::Copy, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Copy")},
    command{QKeySequence::Paste, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Paste")},
    command{QKeySequence::Delete, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Delete")},
    command{QKeySequence::SelectAll, QT_TRANSLATE_NOOP("penwise::ui::text_actions", "Select All")},
};

/// The rules every record follows on its own.
QString record_problem(const text_action_info& info)
{
    // Trimming makes a name of blanks count as empty. The record itself keeps its text.
    const QString name = QString::fromStdWString(info.name).trimmed();
    if (name.isEmpty()) {
        return tr("Every action needs a name.");
    }
    if (QString::fromStdWString(info.prompt).trimmed().isEmpty()) {
        return tr("The action \"%1\" needs a prompt.").arg(box_quoted_name(name));
    }
    // An empty shortcut is allowed and means that the action has none.
    if (!info.shortcut.empty()) {
        const QKeySequence keys = parsed(info.shortcut);
        if (keys.isEmpty()) {
            // Both values go into one arg call; with chained calls, a "%2" inside the shortcut
            // text would be taken for a placeholder.
            return tr("The shortcut \"%1\" of the action \"%2\" is no valid key.")
                .arg(box_quoted_name(QString::fromStdWString(info.shortcut)), box_quoted_name(name));
        }
        if (QString problem = shortcut_problem(keys); !problem.isEmpty()) {
            return problem;
        }
    }
    return {};
}

QString taken_message(const std::wstring& shortcut, const std::wstring& holder)
{
    return tr("The shortcut %1 is already used by the action \"%2\".")
        .arg(shown(parsed(shortcut)), box_quoted_name(QString::fromStdWString(holder)));
}

} // namespace

// Prefers the active window, so a dialog opened from another dialog belongs to that one. The cast
// also yields null when the application object is of another class or does not exist yet, so
// callers have to accept a null parent.
QWidget* dialog_parent()
{
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    if (auto* app = dynamic_cast<ui_application*>(QCoreApplication::instance())) {
        return app->main_widget();
    }
    return nullptr;
}

// Checks each key of a sequence, not just the first: "Ctrl+K, B" fails at B. Shift alone does not
// count as a modifier here, so "Shift+A" is refused, while "Shift+F5" passes as a function key.
QString shortcut_problem(const QKeySequence& shortcut)
{
    for (int i = 0; i < shortcut.count(); ++i) {
        const QKeyCombination combination = shortcut[static_cast<uint>(i)];
        const Qt::KeyboardModifiers chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        const bool function_key = combination.key() >= Qt::Key_F1 && combination.key() <= Qt::Key_F35;
        if (!(combination.keyboardModifiers() & chords) && !function_key) {
            return tr("The shortcut %1 is needed for typing. Choose a key with Ctrl or Alt, or a function key.")
                .arg(shown(shortcut));
        }
    }
    for (const command& cmd : commands) {
        // One command can have several bindings, depending on the platform; Copy on Windows has
        // both Ctrl+C and Ctrl+Insert.
        for (const QKeySequence& binding : QKeySequence::keyBindings(cmd.key)) {
            if (binding == shortcut) {
                return tr("The shortcut %1 is already used by the command \"%2\".").arg(shown(shortcut), tr(cmd.name));
            }
        }
    }
    return {};
}

// Compares parsed keys, so "Shift+Ctrl+A" equals "Ctrl+Shift+A". Two empty texts are not the same
// shortcut, otherwise actions without keys would clash with one another.
bool same_shortcut(const std::wstring& a, const std::wstring& b)
{
    if (a.empty() || b.empty()) {
        return false;
    }
    const QKeySequence left = parsed(a);
    return !left.isEmpty() && left == parsed(b);
}

QString action_problem(const text_action_info& info, const text_action_list& list, std::optional<int> own_id)
{
    if (QString problem = record_problem(info); !problem.isEmpty()) {
        return problem;
    }
    for (const auto& action : list.actions()) {
        // An action being edited is still in the list with its old values; without this skip,
        // keeping its own shortcut would be reported as taken.
        if (own_id && action->id() == *own_id) {
            continue;
        }
        if (same_shortcut(action->shortcut(), info.shortcut)) {
            return taken_message(info.shortcut, action->name());
        }
    }
    return {};
}

// Compares the records only with each other, not with a stored list. Each one is held against
// those before it, so with three records the pairs are 1-0, 2-0 and 2-1, and the message names the
// earlier record as the holder.
QString actions_problem(const std::vector<text_action_info>& infos)
{
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (QString problem = record_problem(infos[i]); !problem.isEmpty()) {
            return problem;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (same_shortcut(infos[j].shortcut, infos[i].shortcut)) {
                return taken_message(infos[i].shortcut, infos[j].name);
            }
        }
    }
    return {};
}

icon_cache::entry& icon_cache::find(const app_icon& icon)
{
    // The key is the icon's content, so equal pictures share one entry. An existing entry is left
    // as it is, and only a new one is loaded.
    auto [it, inserted] = entries_.try_emplace(key{icon.format(), icon.base64()});
    if (inserted) {
        it->second.icon = load_icon(icon);
    }
    it->second.used = true;
    return it->second;
}

const QIcon& icon_cache::icon(const app_icon& icon) { return find(icon).icon; }

const QIcon& icon_cache::disabled_icon(const app_icon& icon)
{
    entry& found = find(icon);
    // Made on the first request and kept with the entry. The greyed 24 by 24 pixmap becomes an
    // icon of its own, so it looks disabled even when drawn in normal mode.
    if (!found.disabled) {
        found.disabled = QIcon(found.icon.pixmap(QSize(24, 24), QIcon::Disabled, QIcon::Off));
    }
    return *found.disabled;
}

// Drops the entries that were not asked for since the last prune, then clears the marks for the
// next round. An icon requested once survives the first prune and goes at the second, unless it is
// requested again in between.
void icon_cache::prune()
{
    std::erase_if(entries_, [](const auto& item) { return !item.second.used; });
    for (auto& [k, value] : entries_) {
        value.used = false;
    }
}

} // namespace penwise::ui
