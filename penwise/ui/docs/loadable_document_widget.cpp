#include "penwise/ui/docs/loadable_document_widget.hpp"

#include "penwise/core/log.hpp"
#include "penwise/core/utf8.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/text_disposal.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/circular_spinner_widget.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/held_input.hpp"
#include "penwise/ui/text_segments.hpp"
#include "penwise/ui/ui_application.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace penwise::ui {

namespace {

/// The grid shared by the loading and error pages: content centred across and a
/// third of the way down. Returns the box of the middle cell.
QVBoxLayout* centred_box(QWidget* page)
{
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(2, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    grid->addLayout(box, 1, 1);
    return box;
}

/// The narrowest a label of unbounded text may make its page: about a dozen
/// characters of its font. Wider text is elided or wrapped, never given room
/// by widening the window.
int bounded_minimum_width(const QLabel& label) { return label.fontMetrics().averageCharWidth() * 12; }

/// Word-wrapped text whose longest word does not set the label's width: a word
/// wider than the label is cut at its edge (the text stays selectable whole).
class wrapped_label : public QLabel {
public:
    explicit wrapped_label(const QString& text) : QLabel(text) { setWordWrap(true); }

    QSize minimumSizeHint() const override
    {
        QSize size = QLabel::minimumSizeHint();
        size.setWidth(std::min(size.width(), bounded_minimum_width(*this)));
        return size;
    }
};

/// The part of the loading page's share that reading and decoding the stored
/// text stands for; the editor taking the text in is the rest.
constexpr double read_part = 0.3;

} // namespace

/// A name between fixed words ("Loading document <name>... 40%"), on one
/// line when it fits. On a narrower label the name is elided in the middle and
/// the words stay whole: on the same line while that leaves the name some
/// room, else the words before it go on lines of their own and the name, with
/// the words after it, on the last. `text()` keeps the whole line.
class name_elided_label : public QLabel {
public:
    name_elided_label(const QString& before, const QString& name, const QString& after)
        : before_(before), name_(name)
    {
        set_after(after);
    }

    /// The words after the name.
    void set_after(const QString& after)
    {
        after_ = after;
        text_changed();
    }

    void set_name(const QString& name)
    {
        name_ = name;
        text_changed();
    }

    /// The lines painted at a width of the label's contents; those of the last width asked are kept.
    [[nodiscard]] QStringList lines_at(int width) const
    {
        if (width != measured_width_) {
            measured_lines_ = measure_lines(width);
            measured_width_ = width;
        }
        return measured_lines_;
    }

    [[nodiscard]] QStringList shown() const { return lines_at(contentsRect().width()); }

    // QLabel's own hints would lay out the whole line, however long the name.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics = fontMetrics();
        const int width = metrics.horizontalAdvance(before_ + ends_of(name_, widest_name, ellipsis()) + after_);
        const QMargins margins = contentsMargins();
        return {width + margins.left() + margins.right(), metrics.height() + margins.top() + margins.bottom()};
    }

    QSize minimumSizeHint() const override
    {
        QSize size = sizeHint();
        size.setWidth(std::min(size.width(), bounded_minimum_width(*this)));
        return size;
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }

    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QMargins margins = contentsMargins();
        const auto lines = lines_at(width - margins.left() - margins.right()).size();
        return static_cast<int>(lines) * fontMetrics().height() + margins.top() + margins.bottom();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            measured_width_ = -1;
        }
        QLabel::changeEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QStringList lines = shown();
        const int height = fontMetrics().height();
        const QRect area = contentsRect();
        // The lines as a block, placed in the label as its alignment places one line.
        QRect line(area.left(), area.top() + (area.height() - height * static_cast<int>(lines.size())) / 2,
                   area.width(), height);
        for (const QString& text : lines) {
            style()->drawItemText(&painter, line, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                                  isEnabled(), text, foregroundRole());
            line.translate(0, height);
        }
    }

private:
    /// Characters from each end of the name that fill more than any screen.
    static constexpr qsizetype widest_name = 512;

    static QString ellipsis() { return QString(QChar(0x2026)); }

    void text_changed()
    {
        setText(before_ + name_ + after_);
        measured_width_ = -1;
        updateGeometry();
    }

    /// The lines at `width`. No more of the name is measured than the width has
    /// pixels, nor than a screen can show (an ellipsis in place of the rest), so
    /// a huge name costs no more than one that fills the line.
    [[nodiscard]] QStringList measure_lines(int width) const
    {
        const QFontMetrics metrics = fontMetrics();
        const qsizetype measured = std::min<qsizetype>(std::max(width, 0), widest_name);
        const QString name = ends_of(name_, measured, ellipsis());
        const bool cut = name_.size() > 2 * measured;
        if (!cut && metrics.horizontalAdvance(text()) <= width) {
            return {text()};
        }
        // A name elided to fewer than this many average characters reads as none.
        constexpr int least_name = 6;
        const int room = width - metrics.horizontalAdvance(before_) - metrics.horizontalAdvance(after_);
        if (room >= std::min(metrics.horizontalAdvance(name), metrics.averageCharWidth() * least_name)) {
            return {before_ + metrics.elidedText(name, Qt::ElideMiddle, room) + after_};
        }
        QStringList lines;
        QString line;
        for (const QString& word : before_.split(u' ', Qt::SkipEmptyParts)) {
            const QString longer = line.isEmpty() ? word : line + u' ' + word;
            if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
                lines.append(metrics.elidedText(line, Qt::ElideRight, width));
                line = word;
            } else {
                line = longer;
            }
        }
        if (!line.isEmpty()) {
            lines.append(metrics.elidedText(line, Qt::ElideRight, width));
        }
        const QString elided =
            metrics.elidedText(name, Qt::ElideMiddle, std::max(width - metrics.horizontalAdvance(after_), 0));
        lines.append(elided.isEmpty() && !name.isEmpty() ? metrics.elidedText(name + after_, Qt::ElideMiddle, width)
                                                         : elided + after_);
        return lines;
    }

    QString before_;
    QString name_;
    QString after_;
    mutable int measured_width_ = -1; ///< the width `measured_lines_` were made for; -1: none
    mutable QStringList measured_lines_;
};

loadable_document_widget::loadable_document_widget(ui_application& app, loadable_document& doc, QWidget* parent)
    : document_widget(&doc, parent), app_(app), document_(doc)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // While loading, the page takes the focus and holds what is typed (see `take_input`).
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    set_content_widget(new loadable_document_widget_placeholder(doc.name(), nullptr));
    loaded_connection_ = doc.loaded.connect([this](document* loaded) { on_loaded(loaded); });
    error_connection_ = doc.load_failed.connect([this](const std::wstring& message) { on_load_error(message); });
    progress_connection_ = doc.load_progressed.connect([this](double share) {
        large_ = true; // only a large stored text reports its progress
        show_progress(read_part * share);
    });
    // The tab follows a new name (Save As while the editor fills, a cloud rename): so does the loading page.
    name_connection_ = doc.name_changed.connect([this](const std::wstring&) { show_name(); });
    if (cloud_document_list* list = app_.documents()) {
        cloud_item_connection_ = list->item_changed.connect([this](const cloud_document_list_item*) { show_name(); });
    }
    if (document* loaded = doc.document()) {
        on_loaded(loaded);
    }
}

loadable_document_widget::~loadable_document_widget()
{
    loaded_connection_.disconnect();
    error_connection_.disconnect();
    progress_connection_.disconnect();
    name_connection_.disconnect();
    cloud_item_connection_.disconnect();
    if (large_) {
        // Posted: the document goes after its page. The freeing thread gives
        // the memory back, so that the window does not wait for that.
        app_.post(give_back_free_memory);
    }
}

bool loadable_document_widget::event(QEvent* event)
{
    // Before QWidget's own handling, which would move the focus on Tab.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod) && take_input(event)) {
        event->accept();
        return true;
    }
    return document_widget::event(event);
}

bool loadable_document_widget::take_input(QEvent* event)
{
    if (passing_) {
        return false; // the page did not use it: on to the parents
    }
    if (holding_) {
        // Typed here, or into the editor still taking in a large text, which takes no input.
        return held_.hold(*event);
    }
    // The page is shown but the focus has not moved into it yet: in a window
    // that is not the active one, the loading page keeps it until a later turn
    // (Qt moves an active window's focus to the new focus proxy at once).
    QWidget* page = content_;
    if (page == nullptr || focusProxy() != page || window()->focusWidget() != this) {
        return false;
    }
    passing_ = true;
    const QPointer<loadable_document_widget> self(this);
    QCoreApplication::sendEvent(key_target(page), event);
    if (self) {
        passing_ = false;
    }
    return true;
}

void loadable_document_widget::deliver_held(QWidget* page)
{
    if (held_.empty()) {
        return;
    }
    PENWISE_LOG_DEBUG(log::get_logger("ui/docs"), "{} keys typed while \"{}\" loaded go to its editor", held_.size(),
                      to_utf8_lossy(document_.name()));
    const QPointer<loadable_document_widget> self(this);
    passing_ = true;
    // Through the editor's own key handling and undo, as if typed there now.
    if (auto* view = dynamic_cast<text_document_view*>(page)) {
        held_.give([view](const input_events& held) { view->type(held); });
    } else {
        held_.give_to(page);
    }
    if (self) {
        passing_ = false;
    }
}

void loadable_document_widget::stop_holding()
{
    holding_ = false;
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void loadable_document_widget::showEvent(QShowEvent* event)
{
    document_widget::showEvent(event);
    // Where the window's focus is nowhere (a window not yet activated), the
    // loading page takes it: activated, the window would otherwise give it to
    // the first widget that takes it, and the keys typed would go there.
    if (holding_ && focus_within_or_nowhere(this)) {
        setFocus(Qt::OtherFocusReason);
    }
}

void loadable_document_widget::resizeEvent(QResizeEvent* event)
{
    if (pending_) {
        pending_->setGeometry(rect());
    }
    document_widget::resizeEvent(event);
}

void loadable_document_widget::show_progress(double share)
{
    if (auto* placeholder = dynamic_cast<loadable_document_widget_placeholder*>(content_)) {
        placeholder->set_progress(share);
    }
}

void loadable_document_widget::show_name()
{
    if (auto* placeholder = dynamic_cast<loadable_document_widget_placeholder*>(content_)) {
        placeholder->set_name(document_.name());
    }
}

void loadable_document_widget::set_content_widget(QWidget* widget)
{
    if (content_) {
        if (focusProxy() == content_) {
            setFocusProxy(nullptr);
        }
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = widget;
    if (content_) {
        layout_->addWidget(content_);
    }
}

void loadable_document_widget::on_loaded(document* loaded)
{
    QWidget* page = nullptr;
    std::exception_ptr failure;
    try {
        page = loaded ? app_.create_document_widget(*loaded) : nullptr;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No editor will ever show the text: the document's load failed.
        if (auto* text = dynamic_cast<ai_text_document*>(loaded)) {
            text->text_doc().set_editor_fill(text::editor_fill::failed);
        }
        on_load_error(L"Can't show document: " + failure_reason(failure));
        return;
    }
    auto* view = dynamic_cast<text_document_view*>(page);
    large_ = large_ || (view != nullptr && is_large_text(view->extent()));
    if (view == nullptr || !view->filling()) {
        show_page(page);
        return;
    }
    // The loading page stays, with the share of the text the editor holds, until it holds all of it.
    // The page lies under it at its final size meanwhile: the editor lays out each line again
    // whenever its width changes, which is cheap only while it holds little of the text.
    pending_ = page;
    page->setParent(this);
    page->setGeometry(rect());
    page->show();
    page->lower();
    fill_progress_connection_ = view->fill_progressed.connect([this, page](double share) {
        if (share < 1) {
            show_progress(read_part + (1 - read_part) * share);
            return;
        }
        pending_ = nullptr;
        show_page(page);
    });
    fill_failed_connection_ = view->fill_failed.connect([this](const std::wstring& reason) {
        on_load_error(L"Can't show document: " + reason);
    });
}

void loadable_document_widget::show_page(QWidget* page)
{
    fill_progress_connection_.disconnect();
    fill_failed_connection_.disconnect();
    set_content_widget(page);
    if (page == nullptr) {
        held_.clear();
        stop_holding();
        return;
    }
    page->show();
    // What was typed while loading goes first, then the page takes the keys:
    // those that still reach this widget until the focus has moved are passed on.
    deliver_held(page);
    stop_holding();
    setFocusProxy(page);
    // Only a page on screen takes the focus, and only from this widget or from
    // nowhere: not from the chat input or the Documents list. Keys go to the
    // focus widget even while it is hidden: the editor of a document that
    // loaded behind another tab would take what the user types into the one shown.
    QTimer::singleShot(0, page, [this, page] {
        if (page->isVisibleTo(page->window()) && focus_within_or_nowhere(this)) {
            page->setFocus(Qt::OtherFocusReason);
        }
    });
}

void loadable_document_widget::on_load_error(const std::wstring& message)
{
    // What was typed for the document has nowhere to go.
    held_.clear();
    stop_holding();
    fill_progress_connection_.disconnect();
    fill_failed_connection_.disconnect();
    if (pending_) {
        pending_->hide();
        pending_->deleteLater();
        pending_ = nullptr;
    }
    set_content_widget(new loadable_document_widget_error(message, nullptr));
}

loadable_document_widget_placeholder::loadable_document_widget_placeholder(const std::wstring& name,
                                                                           QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* box = centred_box(this);
    auto* spinner = new circular_spinner_widget(nullptr);
    spinner->setMinimumSize(64, 64);
    spinner->set_thickness(10);
    box->addWidget(spinner);
    box->addSpacing(30);
    setAutoFillBackground(true); // it may lie over the page of the loaded document
    label_ = new name_elided_label(
        QCoreApplication::translate("penwise::ui::loadable_document_widget", "Loading document "),
        QString::fromStdWString(name), QStringLiteral("..."));
    label_->setFont(ui_theme::theme_->x_large_text_font());
    label_->setAlignment(Qt::AlignCenter); // its lines under the spinner when they wrap
    box->addWidget(label_);
}

loadable_document_widget_placeholder::~loadable_document_widget_placeholder() = default;

void loadable_document_widget_placeholder::set_progress(double share)
{
    const int percent = static_cast<int>(std::clamp(share, 0.0, 1.0) * 100);
    if (percent <= percent_) {
        return;
    }
    percent_ = percent;
    label_->set_after(QStringLiteral("... %1%").arg(percent));
}

void loadable_document_widget_placeholder::set_name(const std::wstring& name)
{
    label_->set_name(QString::fromStdWString(name));
}

QString loadable_document_widget_placeholder::shown_text() const { return label_->shown().join(u'\n'); }

loadable_document_widget_error::loadable_document_widget_error(const std::wstring& message, QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* box = centred_box(this);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->setAlignment(box, Qt::AlignHCenter);
    }
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(64, 64));
    box->addWidget(icon, 0, Qt::AlignHCenter);
    box->addSpacing(16);
    auto* title = new QLabel(QCoreApplication::translate("penwise::ui::loadable_document_widget",
                                                         "Failed to load document"));
    title->setFont(ui_theme::theme_->x_large_text_font());
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(title, 0, Qt::AlignHCenter);
    box->addSpacing(12);
    auto* text = new wrapped_label(QString::fromStdWString(message));
    text->setAlignment(Qt::AlignHCenter);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(text);
}

loadable_document_widget_error::~loadable_document_widget_error() = default;

} // namespace penwise::ui
