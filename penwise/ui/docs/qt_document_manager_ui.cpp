/*
 * Asks the user what document management needs to know, shows its errors, and reads or writes the
 * files chosen in its dialogs. Boxes and dialogs open over `dialog_parent()`: the given widget
 * while it lives, else a hidden anchor whose deletion takes its dialogs along. The upload and
 * save-content dialogs return at once and do their work when a file is chosen, while
 * `pick_save_as_path` waits for the choice. Names are shortened for display and, where offered as
 * file names, first made fit for the file system.
 */
#include "penwise/ui/docs/qt_document_manager_ui.hpp"

#include "penwise/documents/file_io.hpp"
#include "penwise/ui/closed_file_dialog.hpp"
#include "penwise/ui/docs/document_name_dialogs.hpp"
#include "penwise/ui/qt_path.hpp"
#include "penwise/ui/text_segments.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>

#include <span>
#include <utility>

namespace penwise::ui {

namespace {

// Free functions have no `tr()` of their own, so the context is spelled out. Translations are
// looked up under this exact string: another spelling here than in `tr_ui_n` or the catalogue
// leaves the texts untranslated.
QString tr_ui(const char* text) { return QCoreApplication::translate("penwise::ui::qt_document_manager_ui", text); }

QString tr_ui_n(const char* text, int n)
{
    // The null is the disambiguation argument, which must be passed to reach `n`. Qt puts `n` in
    // place of `%n` and picks the plural form by it; with no translation loaded the number still
    // goes in, as in "3 document(s)".
    return QCoreApplication::translate("penwise::ui::qt_document_manager_ui", text, nullptr, n);
}

/// The longest file name, in bytes of the file-name encoding, that Linux file systems take.
constexpr qsizetype max_file_name_bytes = 255;
/// The longest extension kept whole when a long name is cut.
constexpr qsizetype max_extension_bytes = 16;

/// The marks and embeddings that reorder the text shown around them.
bool is_bidi_control(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

/// The longest start of `text` whose file-name encoding takes at most `bytes`
/// bytes; a character is never cut in two.
QString cut_to_bytes(const QString& text, qsizetype bytes)
{
    if (QFile::encodeName(text).size() <= bytes) {
        return text;
    }
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        // Characters beyond the 16-bit range take two code units. They are measured and kept as a
        // pair, since half of one has no proper encoding; a high surrogate at the very end counts
        // alone.
        const qsizetype length = text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const qsizetype size = QFile::encodeName(text.mid(end, length)).size();
        // With 255 bytes allowed and 128 characters of two bytes each, 127 are taken for 254
        // bytes; the next would make 256, so the loop stops one byte short rather than split it.
        if (used + size > bytes) {
            break;
        }
        used += size;
        end += length;
    }
    return text.left(end);
}

/// A name or path as the boxes quote it: whole while it takes a few lines, else elided in the middle.
QString quoted_in_box(const std::wstring& name) { return box_quoted_name(QString::fromStdWString(name)); }

/// An error as a box shows it: a line that would take more than a few lines of
/// the box (one naming a long path) elided in the middle as a quoted name is, so
/// that its start and its reason stay whole; the other lines as they are.
QString error_in_box(const std::wstring& error)
{
    QStringList lines = QString::fromStdWString(error).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // The quoted form is used only where it had to shorten the line; otherwise the original
        // line stays untouched. Splitting and joining at the same character keeps empty lines and
        // the line count.
        if (QString quoted = box_quoted_name(line); !quotes_whole(quoted, line)) {
            line = std::move(quoted);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// `save_button` is the button that means save in the box at hand: Save for one document, SaveAll
// on exit. An answer that is neither this nor Discard becomes cancel, so an unexpected button
// can't drop changes.
close_action to_close_action(QMessageBox::StandardButton button, QMessageBox::StandardButton save_button)
{
    if (button == save_button) {
        return close_action::save;
    }
    if (button == QMessageBox::Discard) {
        return close_action::discard;
    }
    return close_action::cancel;
}

} // namespace

// The first `close_windows` has nothing to close and only creates the anchor, so `dialog_parent`
// has a widget to return even with a null `parent`.
qt_document_manager_ui::qt_document_manager_ui(QWidget* parent) : parent_(parent) { close_windows(); }

// Deletes the anchor, and with it the boxes and dialogs under it, while the rest of the object is
// still whole.
qt_document_manager_ui::~qt_document_manager_ui() { anchor_.reset(); }

void qt_document_manager_ui::close_windows()
{
    // A box or dialog destroyed with its parent never answers.
    auto fresh = std::make_unique<QWidget>();
    fresh->setObjectName(QStringLiteral("ui/document_manager_ui/anchor"));
    // The anchor is never shown, but Qt centres a dialog over its parent's window, so its geometry
    // puts the dialogs mid-screen. `primaryScreen()` is null when there is no screen; the default
    // geometry then stays.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        fresh->setGeometry(screen->availableGeometry());
    }
    // The new anchor is in place before the old one is deleted, so code that runs during that
    // deletion and asks for `dialog_parent` gets a live widget, not the one going away.
    std::swap(anchor_, fresh);
    fresh.reset();
}

// `parent_` turns null by itself when the given widget is destroyed, and the anchor takes over.
// The result holds only for the moment, so ask again for each dialog rather than keep it.
QWidget* qt_document_manager_ui::dialog_parent() const { return parent_ ? parent_.data() : anchor_.get(); }

// For example, "a/b", a carriage return, a line feed and "c" give "a_b c", and "../x" gives
// ".._x", which names a file here and not one in the folder above.
QString qt_document_manager_ui::plain_file_name(const QString& name)
{
    QString plain;
    plain.reserve(name.size());
    bool in_break = false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool line_break = u == u'\n' || u == u'\r' || u == u'\t' || u == u'\v' || u == u'\f' ||
                                u == 0x85 || u == 0x2028 || u == 0x2029;
        // Tested before the control characters below: line feed, tab and most of the others are
        // control characters too and would be dropped there, joining the words on either side. A
        // run of them gives one space.
        if (line_break) {
            if (!in_break) {
                plain += QLatin1Char(' ');
            }
            in_break = true;
            continue;
        }
        in_break = false;
        // The bidirectional marks have the category Other_Format, not Other_Control, so they need
        // their own test. The halves of a surrogate pair are neither and pass through unchanged.
        if (c.category() == QChar::Other_Control || is_bidi_control(u)) {
            continue;
        }
        plain += u == u'/' ? QChar(u'_') : c;
    }
    plain = plain.trimmed();
    // Checked after trimming, since " .. " turns into ".." only then.
    if (plain.isEmpty() || plain == QStringLiteral(".") || plain == QStringLiteral("..")) {
        return tr_ui("Untitled");
    }
    return plain;
}

QString qt_document_manager_ui::suggested_file_name(const std::wstring& name)
{
    const QString plain = plain_file_name(QString::fromStdWString(name));
    // The dot is at -1 when there is none and at 0 in a name like ".profile"; neither counts as an
    // extension, so that becomes ".profile.txt". "b.tar.gz" splits into "b.tar" and ".gz".
    const qsizetype dot = plain.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? plain.left(dot) : plain;
    const QString extension = dot > 0 ? plain.mid(dot) : QStringLiteral(".txt");
    // A name too long for the file system is cut before its extension; what
    // follows a dot far from the end is not kept as one.
    const qsizetype extension_bytes = QFile::encodeName(extension).size();
    // The dot counts among the 16 bytes. "Plan. Second draft for May" has 22 bytes from its dot
    // on, so it is taken as a name without an extension and returned as it is, with no ".txt"
    // added.
    if (extension_bytes > max_extension_bytes) {
        return cut_to_bytes(plain, max_file_name_bytes);
    }
    // 300 letters "a" with no dot keep 255 - 4 = 251 of them, and ".txt" brings the name to
    // exactly 255 bytes.
    return cut_to_bytes(stem, max_file_name_bytes - extension_bytes) + extension;
}

bool qt_document_manager_ui::read_upload_file(const QString& path, std::vector<std::byte>& content, QString& error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = tr_ui("The file does not exist.");
        return false;
    }
    // Folders and pipes exist as well, but have no content of a fixed size to read; opening a pipe
    // could also wait for a writer.
    if (!info.isFile()) {
        error = tr_ui("Not a regular file.");
        return false;
    }
    // A file of exactly `max_upload_bytes` passes. This check spares reading a file already known
    // to be too large; the one after the read is what holds the bound.
    if (info.size() > max_upload_bytes) {
        error = tr_ui("The file is larger than %1 MiB.").arg(max_upload_bytes / (1024 * 1024));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    // The file may have grown since it was measured: read at most one byte past the bound.
    const QByteArray bytes = file.read(max_upload_bytes + 1);
    if (bytes.size() > max_upload_bytes) {
        error = tr_ui("The file is larger than %1 MiB.").arg(max_upload_bytes / (1024 * 1024));
        return false;
    }
    // `read` returns an empty array both for an empty file and on failure, so only `error()` tells
    // them apart. An empty file succeeds with empty content.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    const auto* first = reinterpret_cast<const std::byte*>(bytes.constData());
    // `content` is replaced only here, so after a failure the caller's vector is as it was.
    content.assign(first, first + bytes.size());
    return true;
}

void qt_document_manager_ui::show_create_document_error(const std::wstring& error)
{
    ui_theme::theme_->show_critical(dialog_parent(), tr_ui("Error"),
                                    tr_ui("Can't create document: %1").arg(error_in_box(error)));
}

void qt_document_manager_ui::show_open_file_error(const std::wstring& error)
{
    ui_theme::theme_->show_critical(dialog_parent(), tr_ui("Error"),
                                    tr_ui("Can't open document: %1").arg(error_in_box(error)));
}

void qt_document_manager_ui::show_load_document_error(const std::wstring& error)
{
    ui_theme::theme_->show_critical(dialog_parent(), tr_ui("Error"),
                                    tr_ui("Can't load document: %1").arg(error_in_box(error)));
}

void qt_document_manager_ui::show_save_error(const std::wstring& error)
{
    ui_theme::theme_->show_critical(dialog_parent(), tr_ui("Error"),
                                    tr_ui("Can't save document: %1").arg(error_in_box(error)));
}

void qt_document_manager_ui::confirm_remove_document(const std::wstring& name, std::function<void(bool)> callback)
{
    ui_theme::theme_->show_question(
        dialog_parent(), tr_ui("Remove document"),
        tr_ui("Are you sure you want to remove document %1?").arg(quoted_in_box(name)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
        [callback = std::move(callback)](QMessageBox::StandardButton button) {
            // An empty callback is allowed: the box is shown and its answer dropped. An answer
            // other than Yes counts as no.
            if (callback) {
                callback(button == QMessageBox::Yes);
            }
        });
}

void qt_document_manager_ui::show_cloud_document_new_dialog(document_manager& manager)
{
    (new new_document_dialog(manager, dialog_parent()))->show_self_disposing();
}

void qt_document_manager_ui::show_cloud_document_rename_dialog(cloud_document_list& list,
                                                              const cloud_document_list_item* item)
{
    if (!item) {
        return;
    }
    (new rename_document_dialog(list, item, dialog_parent()))->show_self_disposing();
}

void qt_document_manager_ui::select_upload_document(std::function<void(std::wstring, std::vector<std::byte>)> callback)
{
    auto* file_dialog = new QFileDialog(dialog_parent(), tr_ui("Open document"));
    file_dialog->setFileMode(QFileDialog::ExistingFile);
    // Deleted on close, when its turn in the event queue comes: its folder
    // model takes in nothing more meanwhile.
    file_dialog->setAttribute(Qt::WA_DeleteOnClose);
    end_folder_work_when_finished(*file_dialog);
    // The signal comes only when a file is accepted, so after a cancel, as after a failed read,
    // the callback is not called at all.
    QObject::connect(file_dialog, &QFileDialog::filesSelected, file_dialog,
                     [this, callback = std::move(callback)](const QStringList& files) {
                         if (files.isEmpty()) {
                             return;
                         }
                         std::vector<std::byte> content;
                         QString error;
                         if (!read_upload_file(files.first(), content, error)) {
                             show_open_file_error(error.toStdWString());
                             return;
                         }
                         if (callback) {
                             // The callback gets the bare file name, without its folder, and takes
                             // over the bytes.
                             callback(QFileInfo(files.first()).fileName().toStdWString(), std::move(content));
                         }
                     });
    // Returns at once, so the callback must live in the connection above, which goes with the
    // dialog.
    file_dialog->open();
}

void qt_document_manager_ui::save_document_content(const std::wstring& name, const std::vector<std::byte>& content)
{
    // A save dialog owned here so that it closes with the session. The bytes are
    // written as a save writes a document: an existing file keeps its content
    // until the new one is complete, and a failure is shown.
    auto* file_dialog = new QFileDialog(dialog_parent());
    file_dialog->setAcceptMode(QFileDialog::AcceptSave);
    file_dialog->setFileMode(QFileDialog::AnyFile);
    file_dialog->selectFile(suggested_file_name(name));
    file_dialog->setAttribute(Qt::WA_DeleteOnClose);
    end_folder_work_when_finished(*file_dialog);
    // `content` is captured as a copy: the caller's vector may be gone or changed by the time a
    // file is chosen. Each open dialog thus writes the bytes as they were when it was opened.
    QObject::connect(file_dialog, &QFileDialog::fileSelected, file_dialog,
                     [this, content](const QString& file_name) {
                         if (file_name.isEmpty()) {
                             return;
                         }
                         const auto result = save_file_bytes(path_from_qstring(file_name), std::span(content));
                         if (!result.value) {
                             show_save_error(result.error);
                         }
                     });
    // Unlike `open()` for the upload, `show()` leaves the dialog non-modal: the user can go on
    // working, and several may be open at once.
    file_dialog->show();
}

void qt_document_manager_ui::confirm_close_document(const std::wstring& name,
                                                    std::function<void(close_action)> callback)
{
    ui_theme::theme_->show_question(
        dialog_parent(), tr_ui("Unsaved changes"),
        tr_ui("Do you want to save changes to \"%1\"?").arg(quoted_in_box(name)),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save,
        [callback = std::move(callback)](QMessageBox::StandardButton button) {
            if (callback) {
                callback(to_close_action(button, QMessageBox::Save));
            }
        });
}

// Waits in an event loop of its own, so other events are handled before it returns, and the
// callback runs within this call. After a cancel `chosen` is empty, and the callback is still
// called, with the path made from that.
void qt_document_manager_ui::pick_save_as_path(const std::wstring& name,
                                               std::function<void(std::filesystem::path)> callback)
{
    // Replacing an existing file is confirmed by the dialog itself.
    const QString chosen = QFileDialog::getSaveFileName(dialog_parent(), tr_ui("Save file as"),
                                                        suggested_file_name(name), QString(), nullptr);
    if (callback) {
        callback(path_from_qstring(chosen));
    }
}

void qt_document_manager_ui::confirm_overwrite_changed_file(const std::wstring& path,
                                                            std::function<void(bool)> callback)
{
    // The Save button is the Overwrite answer.
    ui_theme::theme_->show_question(
        dialog_parent(), tr_ui("File changed on disk"),
        tr_ui("%1 has been changed on disk by another program. Overwrite it?").arg(quoted_in_box(path)),
        QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel, {{QMessageBox::Save, tr_ui("Overwrite")}},
        [callback = std::move(callback)](QMessageBox::StandardButton button) {
            if (callback) {
                // The button keeps its identity under its new label, so the answer is compared
                // with Save.
                callback(button == QMessageBox::Save);
            }
        });
}

void qt_document_manager_ui::confirm_save_all_on_exit(int count, std::function<void(close_action)> callback)
{
    ui_theme::theme_->show_question(
        dialog_parent(), tr_ui("Unsaved changes"),
        tr_ui_n("%n document(s) have unsaved changes. Save all changes?", count),
        QMessageBox::SaveAll | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::SaveAll,
        [callback = std::move(callback)](QMessageBox::StandardButton button) {
            if (callback) {
                // SaveAll must be named here as the save button: with Save, the answer "save all"
                // would come out as cancel.
                callback(to_close_action(button, QMessageBox::SaveAll));
            }
        });
}

// With an `error` the error box comes first and `ask` runs as its follow-up; with an empty one the
// question is asked right away.
void qt_document_manager_ui::confirm_discard_unsaved(const std::wstring& name, const std::wstring& error,
                                                     std::function<void(bool)> callback)
{
    // The question follows the error box, once that is closed.
    QPointer<QWidget> parent = dialog_parent();
    // `name` is a copy because `ask` may run after this call has returned and the caller's string
    // is gone.
    auto ask = [parent, name, callback = std::move(callback)] {
        if (!parent) {
            return; // the session's windows were closed meanwhile
        }
        ui_theme::theme_->show_question(
            parent, tr_ui("Unsaved changes"),
            tr_ui("\"%1\" could not be saved. Do you want to close it without saving?").arg(quoted_in_box(name)),
            QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel,
            [callback](QMessageBox::StandardButton button) {
                if (callback) {
                    callback(button == QMessageBox::Discard);
                }
            });
    };
    if (error.empty()) {
        ask();
        return;
    }
    ui_theme::theme_->show_critical(parent, tr_ui("Error"),
                                    tr_ui("Can't save document: %1").arg(QString::fromStdWString(error)), ask);
}

void qt_document_manager_ui::confirm_pending_edits(const std::wstring& name,
                                                   std::function<void(pending_edits_action)> callback)
{
    ui_theme::theme_->show_question(
        dialog_parent(), tr_ui("Pending assistant edits"),
        tr_ui("\"%1\" has assistant edits you have not accepted or rejected yet. Accept All keeps the assistant's "
              "text; Reject All restores yours.")
            .arg(quoted_in_box(name)),
        QMessageBox::YesToAll | QMessageBox::NoToAll | QMessageBox::Cancel, QMessageBox::Cancel,
        {{QMessageBox::YesToAll, tr_ui("Accept All")}, {QMessageBox::NoToAll, tr_ui("Reject All")}},
        [callback = std::move(callback)](QMessageBox::StandardButton button) {
            if (!callback) {
                return;
            }
            // Only the two relabelled buttons decide about the edits; another answer is reported
            // as cancel, so neither text is chosen by closing the box.
            if (button == QMessageBox::YesToAll) {
                callback(pending_edits_action::accept_all);
            } else if (button == QMessageBox::NoToAll) {
                callback(pending_edits_action::reject_all);
            } else {
                callback(pending_edits_action::cancel);
            }
        });
}

} // namespace penwise::ui
