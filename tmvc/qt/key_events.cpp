/*
 * Separates typed characters from command keys: a result of 0 lets the key fall through to
 * selection handling.
 */
#include "tmvc/qt/key_events.hpp"

namespace tmvc::qt {

Q_LOGGING_CATEGORY(key_log, "quorvel.editor.keys", QtInfoMsg)

namespace impl {

char32_t printable_code_point(const QKeyEvent& event)
{
    const QString text = event.text();
    char32_t cp = 0;
    // An unpaired surrogate matches neither branch and leaves 0.
    if (text.size() == 1 && !text[0].isSurrogate()) {
        cp = text[0].unicode();
    } else if (text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(text[0], text[1]);
    }
    // Control characters such as U+001B also become 0.
    return cp != 0 && QChar::isPrint(cp) ? cp : 0;
}

} // namespace impl
} // namespace tmvc::qt
