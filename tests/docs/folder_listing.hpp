#pragma once

#include <QFileDialog>
#include <QFileSystemModel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <utility>

namespace penwise::test {

/// What the folder model of a file dialog takes in of `folder` once the
/// dialog has finished: none of its work goes on then.
class listing_after_close : public QObject {
public:
    listing_after_close(QFileDialog* dialog, QString folder) : folder_(std::move(folder))
    {
        model = dialog->findChild<QFileSystemModel*>();
        if (model == nullptr) {
            return;
        }
        QObject::connect(dialog, &QDialog::finished, this, [this] {
            rows_at_close = model ? model->rowCount(model->index(folder_)) : -1;
        });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, this,
                         [this](const QModelIndex& parent, int first, int last) {
                             if (rows_at_close >= 0 && parent == model->index(folder_)) {
                                 rows_since += last - first + 1;
                             }
                         });
    }

    /// The dialog's model; null once it is gone.
    QPointer<QFileSystemModel> model;
    /// Rows of the folder the model had when the dialog finished; -1 before.
    int rows_at_close = -1;
    /// Rows of the folder it has taken in since.
    int rows_since = 0;

private:
    QString folder_;
};

} // namespace penwise::test
