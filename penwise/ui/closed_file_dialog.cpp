#include "penwise/ui/closed_file_dialog.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>

namespace penwise::ui {

namespace {

/// Refuses every queued call to the object it filters: the gatherer thread
/// reaches a folder model only through those.
class queued_calls_refused : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override { return event->type() == QEvent::MetaCall; }
};

void end_folder_work(QFileDialog& dialog)
{
    for (QFileSystemModel* files : dialog.findChildren<QFileSystemModel*>()) {
        files->setOption(QFileSystemModel::DontWatchForChanges);
        files->installEventFilter(new queued_calls_refused(files));
        QCoreApplication::removePostedEvents(files, QEvent::MetaCall);
    }
}

} // namespace

void end_folder_work_when_finished(QFileDialog& dialog)
{
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] { end_folder_work(dialog); },
                     Qt::SingleShotConnection);
}

} // namespace penwise::ui
