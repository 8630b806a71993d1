/*
 * Lets the user pick, preview and clear the icon of an action, held as Base64 text plus a format
 * name. An upload runs from the file dialog through load_file, which checks, reads and decodes the
 * file, to on_icon_selected, which stores the icon, redraws the preview and emits icon_changed.
 * Setting an icon from code takes the silent route through set_icon. Small files are kept byte for
 * byte, while larger ones are reduced to a 16 x 16 PNG.
 */
#include "penwise/ui/actions/icon_select_widget.hpp"

#include "penwise/ui/icons.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QToolButton>

namespace penwise::ui {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("penwise::ui::icon_select_widget", text); }

/// Whether `bytes` decode as an image the way `load_icon` reads them.
bool decodes(QByteArray bytes, const QByteArray& format)
{
    // QBuffer needs a pointer to a modifiable array, which is why bytes is taken by value.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // With detection off, the given format alone decides which decoder is used: PNG data in a file
    // named .jpg is refused here, before it could be stored under a format that does not match.
    reader.setAutoDetectImageFormat(false);
    return !reader.read().isNull();
}

} // namespace

icon_select_widget::icon_select_widget(QWidget* parent) : QToolBar(parent)
{
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(16, 16));
    setStyleSheet(QStringLiteral("QToolBar { border: 1px solid palette(mid); background-color: palette(base); }"));

    preview_ = new QToolButton(this);
    preview_->setFixedSize(24, 24);
    // The button only displays the icon and takes no clicks.
    preview_->setEnabled(false);
    addWidget(preview_);

    // The stretching spacer pushes the upload and clear buttons to the far end of the bar.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    upload_ = new QToolButton(this);
    upload_->setIcon(load_icon(QStringLiteral("upload-16")));
    upload_->setToolTip(translated("Upload icon\u2026"));
    addWidget(upload_);

    clear_ = new QToolButton(this);
    clear_->setIcon(load_icon(QStringLiteral("delete-16")));
    clear_->setToolTip(translated("Clear icon"));
    addWidget(clear_);

    connect(upload_, &QToolButton::clicked, this, [this] { on_upload_clicked(); });
    connect(clear_, &QToolButton::clicked, this, [this] { on_icon_selected(std::nullopt); });
    update_preview();
}

icon_select_widget::~icon_select_widget() = default;

void icon_select_widget::set_icon(std::optional<app_icon> icon)
{
    icon_ = std::move(icon);
    update_preview();
}

// The user's path for both uploading and clearing. The signal comes last, so its listeners already
// see the new icon and preview.
void icon_select_widget::on_icon_selected(std::optional<app_icon> icon)
{
    icon_ = std::move(icon);
    update_preview();
    icon_changed();
}

void icon_select_widget::update_preview()
{
    // Decoding is skipped while the icon equals the one last drawn. The second condition tries
    // again when an icon is set but the button shows nothing, as after a picture that gave no
    // pixmap.
    if (icon_ != previewed_ || (icon_ && preview_->icon().isNull())) {
        if (icon_) {
            const QPixmap pixmap = load_icon(*icon_).pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off);
            QIcon shown;
            shown.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
            // The preview button is disabled, and Qt would draw a greyed version of the icon;
            // giving the same pixmap for the disabled mode keeps its real colours.
            shown.addPixmap(pixmap, QIcon::Disabled, QIcon::Off);
            preview_->setIcon(shown);
        } else {
            preview_->setIcon(QIcon());
        }
        previewed_ = icon_;
    }
    // Outside the comparison, so the button's state is also set on the first call, when nothing
    // has been drawn yet.
    clear_->setEnabled(icon_.has_value());
}

void icon_select_widget::on_upload_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, translated("Select Icon"), QString(),
                                                      translated("Images (*.svg *.png *.jpg *.ico)"));
    // The path is empty when the user cancels, and the current icon then stays.
    if (!path.isEmpty()) {
        load_file(path);
    }
}

void icon_select_widget::show_error(const QString& text)
{
    ui_theme::theme_->show_critical(this, translated("Icon Error"), text);
}

// Every failure shows a message and returns before on_icon_selected, so the former icon survives a
// bad file.
void icon_select_widget::load_file(const QString& path)
{
    const QString read_failed = translated("Failed to read icon file: %1");
    // Only a regular file of bounded size: a device or a pipe could block or never end.
    const QFileInfo info(path);
    // A path that does not exist passes this test on purpose of the message: opening it fails
    // below and supplies the system's error text.
    if (info.exists() && !info.isFile()) {
        show_error(read_failed.arg(translated("Not a regular file")));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        show_error(read_failed.arg(file.errorString()));
        return;
    }
    if (file.size() > max_file_bytes) {
        show_error(read_failed.arg(translated("The file is larger than %1 MB").arg(max_file_bytes / (1024 * 1024))));
        return;
    }
    // Asks for one byte more than the limit, so a file that grew after the size check is noticed:
    // a result of max_file_bytes + 1 bytes is refused, and no more than that is held in memory.
    const QByteArray bytes = file.read(max_file_bytes + 1);
    if (bytes.size() > max_file_bytes) {
        show_error(read_failed.arg(translated("The file is larger than %1 MB").arg(max_file_bytes / (1024 * 1024))));
        return;
    }
    if (bytes.size() <= max_kept_bytes) {
        // The lower-case suffix becomes the stored format, so "Logo.SVG" gives "svg"; a name
        // without a dot gives an empty format.
        const QString suffix = info.fileName().contains(QLatin1Char('.')) ? info.suffix().toLower() : QString();
        if (!decodes(bytes, suffix.toLatin1())) {
            show_error(translated("Failed to load icon image data."));
            return;
        }
        on_icon_selected(app_icon(bytes.toBase64().toStdString(), suffix.toStdString()));
        return;
    }
    QPixmap picture;
    // No format is passed, so here Qt detects it from the data and the file's suffix does not
    // matter.
    if (!picture.loadFromData(bytes)) {
        show_error(translated("Failed to load icon image data."));
        return;
    }
    // The longer side becomes 16 and the proportions are kept: a 400 x 200 picture becomes 16 x 8.
    const QPixmap scaled = picture.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "PNG")) {
        show_error(translated("Failed to convert icon to PNG."));
        return;
    }
    // The format is "png" whatever the source was, since the stored bytes are the newly encoded
    // ones.
    on_icon_selected(app_icon(png.toBase64().toStdString(), "png"));
}

} // namespace penwise::ui
