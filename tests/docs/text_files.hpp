#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <string>

namespace penwise::test {

/// `lines` lines of varied length with characters of one and two UTF-16 units.
inline std::wstring varied_text(int lines)
{
    std::wstring text;
    for (int i = 0; i < lines; ++i) {
        text += L"line " + std::to_wstring(i);
        text += (i % 7 == 0) ? L" \u00e9t\u00e9 \u6771\u4eac \U0001F600 end" : std::wstring(static_cast<std::size_t>(i % 40), L'x');
        if (i + 1 < lines) {
            text += L'\n';
        }
    }
    return text;
}

/// Writes `text` as UTF-8 to `name` in `dir`; returns the path.
inline QString write_text_file(const QTemporaryDir& dir, const QString& name, const std::wstring& text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QString::fromStdWString(text).toUtf8());
    }
    return path;
}

/// Makes `count` files of one byte in `dir`, enough for a file dialog's model
/// to take seconds of the window's thread over the folder (it reads each file
/// to tell its type); true when all are made.
inline bool write_many_files(const QTemporaryDir& dir, int count)
{
    for (int i = 0; i < count; ++i) {
        QFile file(dir.filePath(QStringLiteral("many-%1").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write("x", 1) != 1) {
            return false;
        }
    }
    return true;
}

} // namespace penwise::test
