/*
 * Rejects a pending edit by putting its old text back, and folds pending edits into a new change
 * that reaches them. Both unlink the popups concerned before the model changes, so the document's
 * own popup upkeep no longer finds them.
 */
#include "penwise/text/text_modification.hpp"

#include "penwise/text/text_document.hpp"

#include <memory>
#include <vector>

namespace penwise::text {

text_modification::text_modification(const tmvc::range& r, const std::wstring& old, const std::wstring& added)
    : text_popup(r), old_text(old), new_text(added)
{
}

text_modification::~text_modification() = default;

void restore_old_text(text_document& document, text_modification* popup)
{
    // Keeps the popup alive to the end of the function, since its range and old text are still
    // read below.
    const std::unique_ptr<text_popup> removed = document.remove_popup(popup);
    if (removed == nullptr) {
        return;
    }
    const tmvc::range r = popup->range;
    document.model.erase(r);
    if (!popup->old_text.empty()) {
        document.model.insert(r.start, popup->old_text);
    }
}

void change_over_pending_edits(text_document& document, const tmvc::range& r, bool puts_text,
                               modification_recorder& recorder, const std::function<void()>& change,
                               const std::function<bool(const text_modification*)>& skip)
{
    if (r.empty() && !puts_text) {
        change(); // it changes nothing
        return;
    }
    // Collected first, because removing a popup changes the list this loop walks.
    std::vector<text_modification*> reached;
    for (const auto& popup : document.popups) {
        auto* edit = dynamic_cast<text_modification*>(popup.get());
        if (edit == nullptr || (skip && skip(edit))) {
            continue;
        }
        // With `r` at columns 4 to 8, an edit at 8 to 10 only touches it and is reached just when
        // the change puts no text in; an empty edit at 8 is reached either way.
        const bool touches = edit->range.end >= r.start && edit->range.start <= r.end;
        if (edit->intersects(r) || (touches && (edit->range.empty() || !puts_text))) {
            reached.push_back(edit);
        }
    }
    for (text_modification* edit : reached) {
        // Must come before the removal: the returned owner is dropped at once, and the popup dies
        // with it.
        recorder.record_earlier(edit->range, edit->old_text);
        document.remove_popup(edit);
    }
    change();
}

} // namespace penwise::text
