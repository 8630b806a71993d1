#pragma once

#include "tmvc/position.hpp"

#include <string>
#include <vector>

namespace penwise::text {

/// Folds the assistant's edits of a document into records, each pairing the
/// current range of changed text with the text it replaced, so that putting a
/// record's old text back over its range restores the text from before the
/// assistant's turn. Invariant: no two records overlap or touch. Positions are
/// those of the document at the moment of each call; the recorder never reads
/// the document.
class modification_recorder {
public:
    class modification {
    public:
        modification(const tmvc::range& r, std::wstring old_text);

        [[nodiscard]] const tmvc::range& new_range() const { return range_; }
        void set_new_range(const tmvc::range& r) { range_ = r; }
        [[nodiscard]] const std::wstring& old_text() const { return old_text_; }

    private:
        tmvc::range range_;
        std::wstring old_text_;
    };

    /// After inserting: `r` is the range the new text occupies.
    void record_insert(const tmvc::range& r);

    /// `r` as it was before erasing and exactly the erased characters, line
    /// breaks as '\n'. Throws std::out_of_range when the two do not match.
    void record_erase(const tmvc::range& r, const std::wstring& erased);

    /// After replacing: the erasure of the old range, then the insertion.
    void record_replace(const tmvc::range& old_range, const std::wstring& old_text, const tmvc::range& new_range);

    /// Takes in a change made before the recorder's own (an edit still
    /// awaiting Accept or Reject): its text lies at `r` now and replaced
    /// `old_text`. Call it before recording a change that reaches into it, with
    /// the positions of that moment, so that the change's record restores the
    /// text from before both. It merges with the records it touches, which lie
    /// beside it: no record may overlap it.
    void record_earlier(const tmvc::range& r, std::wstring old_text);

    [[nodiscard]] const std::vector<modification>& modifications() const { return records; }

private:
    std::vector<modification> records;
};

} // namespace penwise::text
