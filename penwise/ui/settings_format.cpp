#include "penwise/ui/settings_format.hpp"

#include "penwise/documents/file_io.hpp"
#include "penwise/documents/file_system_calls.hpp"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <QVariant>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penwise::ui {

namespace {

using namespace Qt::StringLiterals;

// ---- What the format found, by file --------------------------------------------------------

/// Per settings file: why its last write failed (empty: it went through), and
/// whether its last read found lines not in the format.
struct file_notes {
    QMutex mutex;
    QHash<QString, QString> write_failures;
    QHash<QString, bool> malformed;
};

file_notes& notes()
{
    static auto* const made = new file_notes; // read and written until the process ends
    return *made;
}

QString error_text(int error)
{
    const std::string reason = file_error_reason(error);
    return reason.empty() ? u"the file cannot be written"_s : QString::fromStdString(reason);
}

// ---- Writing -------------------------------------------------------------------------------

bool is_hex_digit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

char upper_hex(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

/// A key or a group's name: '/' as '\', letters, digits and "_-." as they
/// are, any other character as %XX or %UXXXX.
void append_escaped_key(const QString& key, QByteArray& out)
{
    for (const QChar qch : key) {
        const char16_t ch = qch.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                   ch == '-' || ch == '.') {
            out += static_cast<char>(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += upper_hex(ch >> 4);
            out += upper_hex(ch);
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += upper_hex(static_cast<unsigned>(ch) >> shift);
            }
        }
    }
}

/// A value's text: C escapes for control characters, '"' and '\'; other
/// characters in UTF-8, but those of a stream of bytes ("@ByteArray(...)",
/// "@Variant(...)") beyond ASCII as \x escapes; a hexadecimal digit right
/// after a \x escape escaped too; in quotes where it holds ';', ',' or '=' or
/// begins or ends with a blank.
void append_escaped_string(const QString& text, QByteArray& out)
{
    bool needs_quotes = false;
    bool escape_next_if_digit = false;
    const bool as_utf8 = !(text.startsWith("@ByteArray("_L1) || text.startsWith("@Variant("_L1) ||
                           text.startsWith("@DateTime("_L1));
    const qsizetype start = out.size();
    QStringEncoder to_utf8(QStringEncoder::Utf8);
    for (const QChar qch : text) {
        const char16_t ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=') {
            needs_quotes = true;
        }
        if (escape_next_if_digit && is_hex_digit(ch)) {
            out += "\\x" + QByteArray::number(static_cast<int>(ch), 16);
            continue;
        }
        escape_next_if_digit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escape_next_if_digit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && !as_utf8)) {
                out += "\\x" + QByteArray::number(static_cast<int>(ch), 16);
                escape_next_if_digit = true;
            } else if (as_utf8) {
                out += QByteArray(to_utf8(QStringView(&qch, 1)));
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    if (needs_quotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

/// The text of a value that is not a list: "@Invalid()" for none, a string
/// or number as its text ("@@" for a leading '@', "@String(...)" where it holds
/// a NUL), "@ByteArray(...)" for bytes, "@Rect(x y w h)", "@Size(w h)" and
/// "@Point(x y)", and any other value streamed ("@DateTime(...)" for a date
/// and time, "@Variant(...)" for the rest).
QString variant_text(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return u"@Invalid()"_s;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return "@ByteArray("_L1 + QLatin1StringView(bytes.constData(), bytes.size()) + u')';
    }
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null)) {
            return "@String("_L1 + text + u')';
        }
        if (text.startsWith(u'@')) {
            text.prepend(u'@');
        }
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        const bool date_time = value.metaType().id() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(date_time ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return (date_time ? "@DateTime("_L1 : "@Variant("_L1) + QLatin1StringView(bytes.constData(), bytes.size()) +
               u')';
    }
    }
}

// ---- Reading -------------------------------------------------------------------------------

constexpr unsigned char blank = 1;
constexpr unsigned char special = 2;

unsigned char traits_of(char ch)
{
    switch (ch) {
    case '\t':
    case ' ':
        return blank;
    case '\n':
    case '\r':
        return blank | special;
    case '"':
    case ';':
    case '=':
    case '\\':
        return special;
    default:
        return 0;
    }
}

/// One line of INI text from `pos` on: leading blanks skipped, comments
/// (a ';' at the start of a line) passed over, and line breaks inside quotes
/// or after a '\' kept in the line; `equals` is the first '=' outside quotes,
/// -1 without one. False at the end of the text.
bool read_line(QByteArrayView data, qsizetype& pos, qsizetype& start, qsizetype& length, qsizetype& equals)
{
    const qsizetype size = data.size();
    bool in_quotes = false;
    equals = -1;
    start = pos;
    while (start < size && (traits_of(data[start]) & blank) != 0) {
        ++start;
    }
    qsizetype i = start;
    while (i < size) {
        char ch = data[i];
        while ((traits_of(ch) & special) == 0) {
            if (++i == size) {
                pos = i;
                length = i - start;
                return length > 0;
            }
            ch = data[i];
        }
        ++i;
        if (ch == '=') {
            if (!in_quotes && equals == -1) {
                equals = i - 1;
            }
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!in_quotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char next = data[i++];
                if (i < size) {
                    const char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n')) {
                        ++i;
                    }
                }
            }
        } else if (ch == '"') {
            in_quotes = !in_quotes;
        } else { // ';'
            if (i == start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r') {
                    ++i;
                }
                while (i < size && (traits_of(data[i]) & blank) != 0) {
                    ++i;
                }
                start = i;
            } else if (!in_quotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    length = i - start;
    return length > 0;
}

int hex_value(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

int octal_value(char ch) { return ch >= '0' && ch <= '7' ? ch - '0' : -1; }

/// Appends the key or group name of `escaped` (UTF-8, '\' for '/', %XX and
/// %UXXXX escapes) to `out`.
void append_unescaped_key(QByteArrayView escaped, QString& out)
{
    const QString decoded = QString::fromUtf8(escaped);
    const qsizetype size = decoded.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t ch = decoded.at(i).unicode();
        if (ch == '\\') {
            out += u'/';
            ++i;
            continue;
        }
        if (ch != '%' || i == size - 1) {
            out += QChar(ch);
            ++i;
            continue;
        }
        qsizetype first_digit = i + 1;
        qsizetype digits = 2;
        if (decoded.at(i + 1) == u'U') {
            ++first_digit;
            digits = 4;
        }
        // Qt's own number parsing, which also takes blanks around the digits and a "0x".
        bool ok = first_digit + digits <= size;
        const ushort value = ok ? QStringView(decoded).sliced(first_digit, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(static_cast<char16_t>(value));
        i = first_digit + digits;
    }
}

void chop_trailing_blanks(QString& text, qsizetype limit)
{
    qsizetype n = text.size() - 1;
    while (n >= limit && (text.at(n) == u' ' || text.at(n) == u'\t')) {
        text.truncate(n--);
    }
}

/// The value of `text` (what follows the '='): its characters unescaped and
/// unquoted, trailing blanks outside quotes dropped; true and the items in
/// `list` where commas outside quotes made it a list, else false and the
/// string in `string`.
bool unescaped_value(QByteArrayView text, QString& string, QStringList& list)
{
    static constexpr char escape_codes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                               {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                               {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    enum class step { skip_blanks, normal, hex_escape, octal_escape, end };
    const qsizetype size = text.size();
    bool is_list = false;
    bool in_quotes = false;
    bool quoted = false;
    char16_t escaped = 0;
    qsizetype i = 0;
    QStringDecoder from_utf8(QStringDecoder::Utf8);
    step now = step::skip_blanks;
    while (now != step::end) {
        switch (now) {
        case step::skip_blanks:
            while (i < size && (text[i] == ' ' || text[i] == '\t')) {
                ++i;
            }
            now = step::normal;
            break;
        case step::normal: {
            qsizetype chop_limit = string.size();
            now = step::end;
            bool chop_at_end = true;
            while (i < size) {
                const char ch = text[i];
                if (ch == '\\') {
                    ++i;
                    if (i >= size) {
                        chop_at_end = false;
                        break;
                    }
                    const char code = text[i++];
                    bool known = false;
                    for (const auto& escape : escape_codes) {
                        if (code == escape[0]) {
                            string += QLatin1Char(escape[1]);
                            known = true;
                            break;
                        }
                    }
                    if (known) {
                        now = step::normal;
                        break;
                    }
                    if (code == 'x') {
                        escaped = 0;
                        if (i >= size) {
                            chop_at_end = false;
                            break;
                        }
                        if (hex_value(text[i]) >= 0) {
                            now = step::hex_escape;
                            break;
                        }
                    } else if (octal_value(code) >= 0) {
                        escaped = static_cast<char16_t>(octal_value(code));
                        now = step::octal_escape;
                        break;
                    } else if (code == '\n' || code == '\r') {
                        if (i < size) {
                            const char next = text[i];
                            if ((next == '\n' || next == '\r') && next != code) {
                                ++i;
                            }
                        }
                    }
                    // Any other character after a '\' is dropped.
                    chop_limit = string.size();
                } else if (ch == '"') {
                    ++i;
                    quoted = true;
                    in_quotes = !in_quotes;
                    if (!in_quotes) {
                        now = step::skip_blanks;
                        break;
                    }
                } else if (ch == ',' && !in_quotes) {
                    if (!quoted) {
                        chop_trailing_blanks(string, chop_limit);
                    }
                    if (!is_list) {
                        is_list = true;
                        list.clear();
                    }
                    list.append(string);
                    string.clear();
                    quoted = false;
                    ++i;
                    now = step::skip_blanks;
                    break;
                } else {
                    qsizetype j = i + 1;
                    while (j < size && text[j] != '\\' && text[j] != '"' && text[j] != ',') {
                        ++j;
                    }
                    string += QString(from_utf8(text.sliced(i, j - i)));
                    i = j;
                }
            }
            if (now == step::end && chop_at_end && !quoted) {
                chop_trailing_blanks(string, chop_limit);
            }
            break;
        }
        case step::hex_escape:
        case step::octal_escape: {
            const bool hex = now == step::hex_escape;
            const int digit = i < size ? (hex ? hex_value(text[i]) : octal_value(text[i])) : -1;
            if (digit < 0) {
                string += QChar(escaped);
                now = i < size ? step::normal : step::end;
            } else {
                escaped = static_cast<char16_t>(escaped * (hex ? 16 : 8) + digit);
                ++i;
            }
            break;
        }
        case step::end:
            break;
        }
    }
    if (is_list) {
        list.append(string);
    }
    return is_list;
}

/// The arguments of "@Rect(1 2 3 4)" and the like, `open` the place of the '('.
QStringList arguments_of(const QString& text, qsizetype open)
{
    QStringList items;
    QString item;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u')') {
            items.append(item);
        } else if (c == u' ') {
            items.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return items;
}

/// The value that the text of a value that is not a list stands for (see `variant_text`).
QVariant text_variant(const QString& text)
{
    if (text.startsWith(u'@')) {
        if (text.endsWith(u')')) {
            if (text.startsWith("@ByteArray("_L1)) {
                return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
            }
            if (text.startsWith("@String("_L1)) {
                return QVariant(QStringView(text).sliced(8).chopped(1).toString());
            }
            if (text.startsWith("@Variant("_L1) || text.startsWith("@DateTime("_L1)) {
                const bool date_time = text.at(1) == u'D';
                QByteArray bytes = QStringView(text).mid(date_time ? 10 : 9).toLatin1();
                QDataStream stream(&bytes, QIODevice::ReadOnly);
                stream.setVersion(date_time ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant value;
                stream >> value;
                return value;
            }
            if (text.startsWith("@Rect("_L1)) {
                const QStringList args = arguments_of(text, 5);
                if (args.size() == 4) {
                    return QVariant(QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt()));
                }
            } else if (text.startsWith("@Size("_L1)) {
                const QStringList args = arguments_of(text, 5);
                if (args.size() == 2) {
                    return QVariant(QSize(args[0].toInt(), args[1].toInt()));
                }
            } else if (text.startsWith("@Point("_L1)) {
                const QStringList args = arguments_of(text, 6);
                if (args.size() == 2) {
                    return QVariant(QPoint(args[0].toInt(), args[1].toInt()));
                }
            } else if (text == "@Invalid()"_L1) {
                return {};
            }
        }
        if (text.startsWith("@@"_L1)) {
            return QVariant(text.mid(1));
        }
    }
    return QVariant(text);
}

/// The value of a list's items: a list of strings ("@@" read as '@'), or, where
/// any item stands for another value, a list of the values.
QVariant list_variant(const QStringList& items)
{
    QStringList strings = items;
    for (QString& item : strings) {
        if (item.startsWith(u'@')) {
            if (item.size() < 2 || item.at(1) != u'@') {
                QVariantList values;
                values.reserve(items.size());
                for (const QString& each : items) {
                    values.append(text_variant(each));
                }
                return values;
            }
            item.remove(0, 1);
        }
    }
    return strings;
}

// ---- The format's functions ----------------------------------------------------------------

bool read_settings(QIODevice& device, QSettings::SettingsMap& settings)
{
    const bool well_formed = read_settings_text(device.readAll(), settings);
    if (const auto* file = qobject_cast<const QFileDevice*>(&device)) {
        file_notes& n = notes();
        const QMutexLocker lock(&n.mutex);
        n.malformed.insert(file->fileName(), !well_formed);
    }
    // The keys of the lines in the format are kept, as Qt's own reader keeps
    // them: a file changed by hand meanwhile loses no other setting when the
    // settings are written next.
    return true;
}

/// Writes the settings into the new file that QSettings opened for them
/// (beside the old one, which it replaces only when this answers true):
/// straight to its descriptor, each write checked, then synced.
bool write_settings(QIODevice& device, const QSettings::SettingsMap& settings)
{
    const QByteArray text = settings_text(settings);
    auto* file = qobject_cast<QFileDevice*>(&device);
    int error = 0;
    if (file != nullptr && file->handle() >= 0) {
        if (!write_all(file->handle(), std::as_bytes(std::span(text.constData(), static_cast<std::size_t>(text.size())))) ||
            ::fsync(file->handle()) != 0) {
            error = last_error();
        }
    } else if (device.write(text) != text.size()) {
        error = EIO;
    }
    if (file != nullptr) {
        file_notes& n = notes();
        const QMutexLocker lock(&n.mutex);
        n.write_failures.insert(file->fileName(), error == 0 ? QString() : error_text(error));
    }
    return error == 0;
}

/// The error of writing a byte to the new, empty file `fd` and syncing it; 0
/// where the file system has room for it.
int writing_error(int fd)
{
    const std::byte one{'\n'};
    return write_all(fd, std::span(&one, 1)) && ::fdatasync(fd) == 0 ? 0 : last_error();
}

/// The error of making a file in the existing folder `folder` and writing to
/// it (a full disk takes files but no bytes); 0 where both can be done.
int file_making_error(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const unique_descriptor unnamed(::open(path.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.is_open()) {
        return writing_error(unnamed.get());
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return errno;
    }
    // No unnamed files there: a named one, removed again.
    QByteArray name = path + "/.quorvel-settings-XXXXXX";
    const unique_descriptor named(::mkstemp(name.data()));
    if (!named.is_open()) {
        return errno;
    }
    const int error = writing_error(named.get());
    ::unlink(name.constData());
    return error;
}

} // namespace

QSettings::Format settings_format()
{
    static const QSettings::Format format =
        QSettings::registerFormat(u"conf"_s, read_settings, write_settings, Qt::CaseSensitive);
    return format;
}

bool read_settings_text(const QByteArray& text, QSettings::SettingsMap& settings)
{
    // First the groups, each with the text of its lines (a group named more
    // than once has all of them); then the lines of each group in the order
    // of their names, as Qt reads them.
    const QByteArrayView data(text);
    qsizetype pos = 0;
    if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
        static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF) {
        pos = 3;
    }
    bool well_formed = true;
    std::map<QString, QByteArray> groups; // by name with its trailing '/'; empty for the general group
    QString group;
    qsizetype group_start = 0; // the general group's lines begin at the very start, byte-order mark and all
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
    const auto close_group = [&](qsizetype end) {
        QByteArray& lines = groups[group];
        if (!lines.isEmpty()) {
            lines += '\n';
        }
        lines += data.sliced(group_start, end - group_start).toByteArray();
    };
    while (read_line(data, pos, start, length, equals)) {
        const QByteArrayView line = data.sliced(start, length);
        if (!line.startsWith('[')) {
            continue;
        }
        close_group(start);
        const qsizetype close = line.indexOf(']');
        QByteArray name;
        if (close == -1) {
            well_formed = false;
            name = line.sliced(1).toByteArray().trimmed();
        } else {
            name = line.sliced(1, close - 1).toByteArray().trimmed();
        }
        group.clear();
        if (name.compare("general", Qt::CaseInsensitive) != 0) {
            if (name.compare("%general", Qt::CaseInsensitive) == 0) {
                group = QString::fromLatin1(name.mid(1));
            } else {
                append_unescaped_key(name, group);
            }
            group += u'/';
        }
        group_start = pos;
    }
    close_group(data.size());

    for (const auto& [name, lines] : groups) {
        const QByteArrayView lines_data(lines);
        pos = 0;
        while (read_line(lines_data, pos, start, length, equals)) {
            const QByteArrayView line = lines_data.sliced(start, length);
            if (equals == -1) {
                if (!line.startsWith(';')) {
                    well_formed = false;
                }
                continue;
            }
            const QByteArray key = lines_data.sliced(start, equals - start).toByteArray().trimmed();
            const QByteArrayView value = lines_data.sliced(equals + 1, start + length - equals - 1);
            QString full_key = name;
            append_unescaped_key(key, full_key);
            QString string;
            QStringList list;
            settings.insert(full_key, unescaped_value(value, string, list) ? list_variant(list) : text_variant(string));
        }
    }
    return well_formed;
}

QByteArray settings_text(const QSettings::SettingsMap& settings)
{
    // By group (the key's first part), each in the order of its name.
    std::map<QString, std::vector<std::pair<QString, const QVariant*>>> groups;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash == -1) {
            groups[QString()].emplace_back(it.key(), &it.value());
        } else {
            groups[it.key().left(slash)].emplace_back(it.key().mid(slash + 1), &it.value());
        }
    }
    QByteArray out;
    bool first = true;
    for (const auto& [name, entries] : groups) {
        QByteArray header;
        append_escaped_key(name, header);
        if (header.isEmpty()) {
            header = "[General]";
        } else if (header.compare("general", Qt::CaseInsensitive) == 0) {
            header = "[%General]";
        } else {
            header = '[' + header + ']';
        }
        if (!first) {
            out += '\n';
        }
        first = false;
        out += header + '\n';
        for (const auto& [key, value] : entries) {
            append_escaped_key(key, out);
            out += '=';
            const int type = value->metaType().id();
            if (type == QMetaType::QStringList ||
                (type == QMetaType::QVariantList && value->toList().size() != 1)) {
                const QVariantList items = value->toList();
                if (items.isEmpty()) {
                    out += "@Invalid()";
                }
                for (qsizetype i = 0; i < items.size(); ++i) {
                    if (i != 0) {
                        out += ", ";
                    }
                    append_escaped_string(variant_text(items[i]), out);
                }
            } else {
                append_escaped_string(variant_text(*value), out);
            }
            out += '\n';
        }
    }
    return out;
}

QString settings_write_failure(const QString& file_name)
{
    file_notes& n = notes();
    const QMutexLocker lock(&n.mutex);
    return n.write_failures.value(file_name);
}

bool settings_file_malformed(const QString& file_name)
{
    file_notes& n = notes();
    const QMutexLocker lock(&n.mutex);
    return n.malformed.value(file_name, false);
}

QString settings_file_unwritable_reason(const QString& file_name)
{
    const QByteArray path = QFile::encodeName(file_name);
    struct stat info {};
    if (::stat(path.constData(), &info) == 0) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return error_text(errno);
        }
        ::close(fd);
    } else if (errno != ENOENT) {
        return error_text(errno);
    }
    // The folder, or the first of the folders above it that exists.
    QString folder = QFileInfo(file_name).absolutePath();
    QString missing;
    while (::stat(QFile::encodeName(folder).constData(), &info) != 0 && errno == ENOENT) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder) {
            return {};
        }
        missing = folder;
        folder = parent;
    }
    if (!S_ISDIR(info.st_mode)) {
        return error_text(ENOTDIR);
    }
    if (!missing.isEmpty()) {
        // The folder that QSettings would have made: made where it can be.
        if (::mkdir(QFile::encodeName(missing).constData(), 0777) != 0 && errno != EEXIST) {
            return error_text(errno);
        }
        return {};
    }
    const int error = file_making_error(folder);
    return error == 0 ? QString() : error_text(error);
}

} // namespace penwise::ui
