/*
 * Turns built-in SVG resources and Base64 icon records into QIcon objects, and packs a resource
 * into such a record. A record from load_app_icon can be passed to the second load_icon, which
 * decodes it again.
 */
#include "penwise/ui/icons.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QPixmap>

namespace penwise::ui {

QIcon load_icon(const QString& name)
{
    return QIcon(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
}

QIcon load_icon(const app_icon& icon)
{
    QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(icon.base64()));
    const QByteArray format = QByteArray::fromStdString(icon.format());
    QIcon result;
    for (const int size : {16, 24, 32, 48}) {
        // Each size needs a fresh buffer and reader, since reading consumes the data; `bytes` must
        // outlive them.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false); // the format name decides, never the content
        // Set before read, so a vector image is rendered at this size instead of being scaled
        // afterwards.
        reader.setScaledSize(QSize(size, size));
        // A failed read gives a null pixmap, which QIcon ignores.
        result.addPixmap(QPixmap::fromImage(reader.read()), QIcon::Normal, QIcon::Off);
    }
    return result;
}

std::optional<app_icon> load_app_icon(const QString& name)
{
    QFile file(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return app_icon(file.readAll().toBase64().toStdString(), "svg");
}

} // namespace penwise::ui
