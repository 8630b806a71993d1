#pragma once

#include <optional>
#include <string>

namespace penwise {

/// An image file held as Base64 text, with the name of its image format ("svg").
class app_icon {
public:
    app_icon(std::string base64, std::string format);

    /// The file's bytes in Base64, exactly as produced or received.
    const std::string& base64() const { return base64_; }
    /// The image format name under which the bytes are read.
    const std::string& format() const { return format_; }

    /// Byte-for-byte equality of both texts; nothing is normalised.
    bool operator==(const app_icon& other) const;
    bool operator!=(const app_icon& other) const { return !(*this == other); }

private:
    std::string base64_;
    std::string format_;
};

/// One stored text action. Immutable: a changed action is replaced whole by
/// move assignment, so pointers to a stored entry stay valid.
class text_action {
public:
    text_action(int id, std::wstring name, std::wstring prompt, std::optional<app_icon> icon,
                std::wstring shortcut, bool display_in_toolbar);

    /// The cloud service's id; 0 when none is known.
    int id() const { return id_; }
    const std::wstring& name() const { return name_; }
    const std::wstring& prompt() const { return prompt_; }
    const std::optional<app_icon>& icon() const { return icon_; }
    /// Portable key sequence text ("Ctrl+G"); empty without a shortcut.
    const std::wstring& shortcut() const { return shortcut_; }
    bool display_in_toolbar() const { return display_in_toolbar_; }

private:
    int id_;
    std::wstring name_;
    std::wstring prompt_;
    std::optional<app_icon> icon_;
    std::wstring shortcut_;
    bool display_in_toolbar_;
};

/// The editable content of a text action, without an id. No equality: users
/// compare the fields they need. A new record is meant for the toolbar; the
/// flag takes effect only once the action has an icon.
struct text_action_info {
    std::wstring name;
    std::wstring prompt;
    std::optional<app_icon> icon;
    std::wstring shortcut;
    bool display_in_toolbar = true;
};

} // namespace penwise
