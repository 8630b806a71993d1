#pragma once

#include <boost/signals2/signal.hpp>

#include <QIcon>
#include <QListView>
#include <QStyledItemDelegate>

namespace penwise {
struct cloud_document_list_item;
}

namespace penwise::ui {

class cloud_document_list_model;

/// Paints a cloud document row: background by selection and hover, the name
/// on one line (its line breaks as spaces) clipped 56 px before the right edge
/// (a longer one is cut there, not elided), and on the hovered row the download and delete boxes with their hover and
/// pressed looks. The view writes the hover and pressed rows; the delegate only
/// reads them.
class document_list_delegate : public QStyledItemDelegate {
public:
    explicit document_list_delegate(QAbstractItemView* view);
    ~document_list_delegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// Whether the download (delete) box of the index's row contains the point
    /// (viewport coordinates, edges included); false for an invalid index.
    [[nodiscard]] bool is_over_download_icon(const QModelIndex& index, const QPoint& point) const;
    [[nodiscard]] bool is_over_delete_icon(const QModelIndex& index, const QPoint& point) const;

    /// Boxes of a row rectangle.
    static QRect text_rect(const QRect& row);
    static QRect delete_box(const QRect& row);
    static QRect download_box(const QRect& row);
    static QRect icon_rect(const QRect& box);

    QAbstractItemView* view;
    QIcon download_icon;
    QIcon delete_icon;
    int hovered_row = -1;
    int hovered_download_row = -1;
    int hovered_delete_row = -1;
    int pressed_download_row = -1;
    int pressed_delete_row = -1;
};

/// The list of cloud documents: rows painted by `document_list_delegate`, icon
/// clicks and the row menu turned into the three signals below. The row menu
/// keeps a persistent index of its row: when the document has left the list by
/// the time an entry is chosen, nothing is emitted and the user is told. A
/// press on a row's icon is a button's press: the list takes no keyboard focus
/// from it, and the keys stay where they were (the editor).
class cloud_document_list_view : public QListView {
public:
    boost::signals2::signal<void(const cloud_document_list_item*)> download_requested;
    boost::signals2::signal<void(const cloud_document_list_item*)> remove_requested;
    boost::signals2::signal<void(const cloud_document_list_item*)> rename_requested;

    cloud_document_list_view();
    ~cloud_document_list_view() override;

    void setModel(QAbstractItemModel* model) override;
    [[nodiscard]] document_list_delegate* delegate() const { return delegate_; }
    [[nodiscard]] cloud_document_list_model* list_model() const { return model_; }

    void on_download_icon_clicked(int row);
    void on_remove_icon_clicked(int row);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    /// Takes the focus from a click except while the pointer is over an icon.
    void update_click_focus();

    cloud_document_list_model* model_ = nullptr;
    document_list_delegate* delegate_ = nullptr;
    Qt::FocusPolicy focus_policy_ = Qt::StrongFocus; ///< the list's own, away from the icons
};

} // namespace penwise::ui
