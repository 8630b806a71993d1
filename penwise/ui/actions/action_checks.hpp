#pragma once

#include "penwise/app/text_action.hpp"

#include <QIcon>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class QKeySequence;

namespace penwise {
class text_action_list;
}

namespace penwise::ui {

/// Parent of the dialogs these views open: the active window, else the main
/// window of the session, so that no dialog outlives the session's window.
QWidget* dialog_parent();

/// Why `shortcut` (portable text, one key combination) cannot be a text
/// action's shortcut on its own: a key that typing needs, or one of the
/// program's own commands. Empty when it can.
QString shortcut_problem(const QKeySequence& shortcut);

/// Why `info` cannot be stored in `list` as a new action (`own_id` empty) or
/// as the action with that id: an empty name or prompt (after trimming), or a
/// shortcut that typing needs, a command of the program or another action
/// holds. Empty when it can.
QString action_problem(const text_action_info& info, const text_action_list& list, std::optional<int> own_id);

/// The same rules for a whole list of records, as saved at once.
QString actions_problem(const std::vector<text_action_info>& infos);

/// Whether two portable shortcut texts name the same keys; empty ones never collide.
bool same_shortcut(const std::wstring& a, const std::wstring& b);

/// Icons of action records, decoded once per Base64 text and format.
class icon_cache {
public:
    /// The icon rendered by `load_icon`; the reference stays valid until `prune`.
    const QIcon& icon(const app_icon& icon);
    /// The disabled look of `icon`.
    const QIcon& disabled_icon(const app_icon& icon);
    /// Forgets every icon not looked up since the last `prune`.
    void prune();

private:
    struct entry {
        QIcon icon;
        /// The icon's 24 x 24 pixmap in the disabled look; made on first use.
        std::optional<QIcon> disabled;
        bool used = true;
    };
    using key = std::pair<std::string, std::string>;
    entry& find(const app_icon& icon);

    std::map<key, entry> entries_;
};

} // namespace penwise::ui
