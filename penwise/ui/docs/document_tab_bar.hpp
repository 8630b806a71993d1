#pragma once

#include <QList>
#include <QPoint>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolBar;
class QToolButton;

namespace penwise::ui {

/// One tab of the document tab bar: a title and a close button whose icon shows
/// a dot while the document is modified and the pointer is elsewhere. A title
/// wider than `max_title_width` is shown elided in the middle, with the name in
/// the tab's tool tip, in lines of a bounded width, whole unless it takes more
/// than a few lines, so that no name widens the bar and no tip hides the tab's
/// close button. The tab becomes current
/// on the release of a left click; a left drag past the drag distance announces
/// `drag_started` instead.
class document_tab_widget : public QWidget {
    Q_OBJECT

public:
    document_tab_widget(const QString& title, QWidget* parent);
    ~document_tab_widget() override;

    /// Base background while selected, Window otherwise.
    void set_selected(bool selected);
    void set_title(const QString& title);
    /// The whole title, also when it is shown elided.
    [[nodiscard]] QString title() const { return title_; }
    /// The widest the shown title may be: about 32 characters of the tab's font.
    [[nodiscard]] int max_title_width() const;
    void set_modified(bool modified);
    [[nodiscard]] bool modified() const { return modified_; }
    [[nodiscard]] bool hovered() const { return hovered_; }
    [[nodiscard]] QToolButton* close_button() const { return close_button_; }
    [[nodiscard]] QToolBar* toolbar() const { return toolbar_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void activated();
    void close_requested();
    void drag_started(QPoint global_pos);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void update_button();
    /// Shows the title on one line, elided to `max_title_width`, and an elided one as the tip.
    void update_title();

    QToolBar* toolbar_ = nullptr;
    QLabel* title_label_ = nullptr;
    QToolButton* close_button_ = nullptr;
    QString title_;
    bool modified_ = false;
    bool hovered_ = false;
    QPoint press_point_;
    bool dragging_ = false;
};

/// The row of document tabs: scrolls sideways with the wheel, "Close All" at the
/// right end, a 1-pixel line below. Tabs are addressed by index; the owner maps
/// indices to documents and follows the signals. The bar never takes the
/// keyboard focus: a press on it leaves the focus where it was, and a click
/// that chooses a tab is announced (`tab_activated`) for its owner to move it.
class document_tab_bar : public QWidget {
    Q_OBJECT

public:
    explicit document_tab_bar(QWidget* parent);
    ~document_tab_bar() override;

    /// Appends a tab; the first tab becomes current. Returns its index.
    int add_tab(const QString& title);
    /// Removes the tab (deleted on a later turn, as the call may come from its
    /// own close button). Ends a drag in progress. Announces the current tab.
    void remove_tab(int index);
    void set_tab_text(int index, const QString& text);
    void set_tab_modified(int index, bool modified);
    /// Marks the tab current and emits `current_changed`, unless it already is.
    void set_current_index(int index);
    [[nodiscard]] int current_index() const { return current_index_; }
    [[nodiscard]] int count() const { return static_cast<int>(tabs_.size()); }
    [[nodiscard]] document_tab_widget* tab(int index) const;
    /// The first tab whose geometry contains the point (tab container coordinates), else -1.
    [[nodiscard]] int tab_index_at(QPoint point) const;
    [[nodiscard]] int drag_index() const { return drag_index_; }
    [[nodiscard]] QScrollArea* scroll_area() const { return scroll_area_; }
    [[nodiscard]] QWidget* tab_container() const { return tab_container_; }
    [[nodiscard]] QToolBar* close_all_toolbar() const { return close_all_toolbar_; }

Q_SIGNALS:
    void current_changed(int index);
    void tab_close_requested(int index);
    void tab_moved(int from, int to);
    void close_all_requested();
    /// The user chose the tab with a click, also when it was current already;
    /// after `current_changed`, when the click made it current.
    void tab_activated(int index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connect_tab(document_tab_widget* tab);
    void start_drag(document_tab_widget* tab);
    void end_drag();
    /// Lays the row out and scrolls the current tab into view, 50 pixels clear
    /// of the edges where there is room.
    void ensure_current_visible();
    /// The same on a later turn, once per turn.
    void post_ensure_current_visible();

    QScrollArea* scroll_area_ = nullptr;
    QWidget* tab_container_ = nullptr;
    QHBoxLayout* tab_row_ = nullptr;
    QToolBar* close_all_toolbar_ = nullptr;
    QList<document_tab_widget*> tabs_;
    int current_index_ = -1;
    int drag_index_ = -1;
    bool ensure_posted_ = false;
};

} // namespace penwise::ui
