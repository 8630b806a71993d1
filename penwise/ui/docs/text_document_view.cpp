#include "penwise/ui/docs/text_document_view.hpp"

#include "penwise/app/text_action.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/core/process_memory.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/actions/text_actions_actions.hpp"
#include "penwise/ui/docs/document_edit_actions.hpp"
#include "penwise/ui/docs/text_widget_disposal.hpp"
#include "penwise/ui/editor/text_popup_widget.hpp"
#include "penwise/ui/editor/text_view.hpp"
#include "penwise/ui/font_model.hpp"
#include "penwise/ui/ui_application.hpp"
#include "penwise/ui/ui_style.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace penwise::ui {

namespace {

QString tr_view(const char* text) { return QCoreApplication::translate("penwise::ui::text_document_view", text); }

const QColor action_highlight(255, 255, 0, 160);
const QColor modification_highlight(144, 238, 144, 160);

} // namespace

/// The editor's text widget with its viewport margins settable by the page.
class text_document_view::view_impl : public text_view {
public:
    view_impl(text::edit_controller& controller, text::selection_model& selection, text::text_model& model)
        : text_view(controller, selection, model)
    {
    }
    using text_view::setViewportMargins;
    using text_view::viewportMargins;
    using text_view::maximumViewportSize;
};

text_document_view::text_document_view(ai_text_document& doc, text_actions_actions* commands, font_model& fonts)
    : document_widget(&doc, nullptr), document_(doc), commands_(commands), fonts_(fonts)
{
    text::text_document& text = doc.text_doc();
    view_ = new view_impl(text.controller, text.selection, text.model);
    // The font first: the text is then laid out once, in the font it shows.
    view_->setFont(fonts_.font());
    // Qt's text document does not survive running out of memory: a text that
    // would not fit in what the process has left, less what the pages taking
    // a text in and the loads under way are still to take, does not go in at
    // all. A text read from a file or the cloud brings its extent along: no
    // walk over its lines here.
    extent_ = text.extent();
    fill_refused_ = !editor_fits(extent_, memory_room_besides(current_memory_limits(), &fill_claim_));
    if (fill_refused_) {
        view_->setReadOnly(true);
    }
    // The first slice at once: most texts are whole after it, and the rest follows on later turns.
    if (fill_refused_ || view_->init_step() < 1) {
        fill_timer_ = new QTimer(this);
        connect(fill_timer_, &QTimer::timeout, this, [this] { fill_step(); });
        fill_timer_->start(0);
        // Once the last window has closed the program ends: no more of the text goes in.
        connect(qGuiApp, &QGuiApplication::lastWindowClosed, fill_timer_, &QTimer::stop);
        if (!fill_refused_) {
            fill_claim_.set(editor_memory_need(extent_));
        }
    }
    // The edit commands and text actions wait for the whole text; after a failed fill they stay off.
    text.set_editor_fill(filling() ? text::editor_fill::filling : text::editor_fill::whole);
    setFocusProxy(view_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);

    view_->setBackgroundRole(QPalette::Base);
    view_->setAutoFillBackground(true);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setFrameStyle(QFrame::NoFrame);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    install_auto_hide_scrollbars(view_);

    connect(view_, &QPlainTextEdit::cursorPositionChanged, this, [this] { view_->ensure_caret_visible(); });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint&) { show_context_menu(); });
    connect(view_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int) { extend_scroll_range(); });
    // The popups are no children of the viewport, so they do not scroll with it.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update_all_popup_positions(); });

    popup_added_connection_ = text.popup_added.connect([this](text::text_popup* p) { on_popup_added(p); });
    popup_removed_connection_ = text.popup_removed.connect([this](text::text_popup* p) { on_popup_removed(p); });
    popup_changed_connection_ = text.popup_changed.connect([this](text::text_popup* p) { on_popup_changed(p); });
    error_connection_ = text.error_occurred.connect([this](const std::wstring& message) { on_error(message); });
    font_connection_ = fonts_.changed.connect([this] { on_font_changed(); });
    if (commands_) {
        actions_connection_ = commands_->list().changed.connect([this] { rebuild_shortcut_actions(); });
    }

    rebuild_shortcut_actions();
    update_content_margins();
    update_extra_selections();
}

text_document_view::~text_document_view()
{
    end_edit_run(); // no cursor of this page may stay on the document given away below
    actions_connection_.disconnect();
    font_connection_.disconnect();
    error_connection_.disconnect();
    popup_changed_connection_.disconnect();
    popup_removed_connection_.disconnect();
    popup_added_connection_.disconnect();
    // The text widget goes first and leaves its document, which a large text
    // makes slow to free, to be disposed of apart.
    QTextDocument* doc = view_->document();
    doc->setParent(nullptr);
    view_->verticalScrollBar()->disconnect(this);
    view_->disconnect(this);
    delete view_;
    view_ = nullptr;
    doc->documentLayout()->setPaintDevice(nullptr);
    dispose_text_widget_document(doc);
}

QWidget* text_document_view::text_widget() const { return view_; }

namespace {

/// A key press for which the text widget asks its own layout where the caret
/// goes: a move by visual lines, pages or to a visual line's start or end.
bool moves_by_visual_lines(const QEvent& event)
{
    if (event.type() != QEvent::KeyPress) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(event);
    for (const QKeySequence::StandardKey move :
         {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, QKeySequence::MoveToNextLine,
          QKeySequence::SelectNextLine, QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
          QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, QKeySequence::MoveToStartOfLine,
          QKeySequence::SelectStartOfLine, QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine}) {
        if (key.matches(move)) {
            return true;
        }
    }
    return false;
}

} // namespace

void text_document_view::type(const std::vector<std::unique_ptr<QEvent>>& input)
{
    const QPointer<text_document_view> self(this);
    for (const auto& event : input) {
        if (!self) {
            return;
        }
        // Qt lays a block out again after each change of it, which costs its
        // length: within an edit block the changes are laid out at its end.
        // Edits at the caret need no layout; the widget's cursor, which the
        // edits move along, is measured again once laid out.
        if (moves_by_visual_lines(*event)) {
            end_edit_run();
        } else {
            begin_edit_run();
        }
        QCoreApplication::sendEvent(view_, event.get());
    }
    if (self) {
        end_edit_run();
    }
}

void text_document_view::begin_edit_run()
{
    if (edit_run_.isNull()) {
        edit_run_ = QTextCursor(view_->document());
        edit_run_.beginEditBlock();
    }
}

void text_document_view::end_edit_run()
{
    if (!edit_run_.isNull()) {
        QTextCursor run = std::exchange(edit_run_, QTextCursor());
        run.endEditBlock();
    }
}

void text_document_view::stop_filling()
{
    fill_timer_->stop();
    fill_timer_->deleteLater();
    fill_timer_ = nullptr;
    fill_claim_.set(0);
}

void text_document_view::fill_step()
{
    if (fill_refused_) {
        // The page stays filling: it never shows the text.
        fill_timer_->stop();
        model().set_editor_fill(text::editor_fill::failed);
        fill_failed(failure_reason(std::make_exception_ptr(std::bad_alloc())));
        return;
    }
    double done = 0;
    std::exception_ptr failure;
    try {
        done = view_->init_step();
    } catch (...) {
        failure = std::current_exception();
    }
    fill_claim_.set(static_cast<std::uint64_t>(static_cast<double>(editor_memory_need(extent_)) *
                                               std::clamp(1 - done, 0.0, 1.0)));
    if (failure || done >= 1) {
        stop_filling();
    }
    if (failure) {
        model().set_editor_fill(text::editor_fill::failed);
        fill_failed(failure_reason(failure));
        return;
    }
    if (done >= 1) {
        model().set_editor_fill(text::editor_fill::whole);
        extend_scroll_range();
        update_extra_selections();
        update_all_popup_positions(); // those added meanwhile were placed over part of the text
    }
    fill_progressed(done);
}

text::text_document& text_document_view::model() const { return document_.text_doc(); }

QMargins text_document_view::margins_for_width(int width)
{
    const int free = std::max(width - content_width, 0);
    const int left = free / 2 + 50;
    const int right = free - free / 2 + 50;
    const int top = left < 100 ? 50 : 100;
    return {left, top, right, 0};
}

QMargins text_document_view::content_margins() const { return view_->viewportMargins(); }

int text_document_view::bottom_margin() const
{
    return view_->viewport()->height() - QFontMetrics(view_->font()).lineSpacing();
}

void text_document_view::update_content_margins()
{
    // The viewport's width without margins, from the widget's own size: right
    // before the viewport follows a resize, so the text is laid out once.
    const QMargins current = view_->viewportMargins();
    const int width = view_->maximumViewportSize().width() + current.left() + current.right();
    const QMargins wanted = margins_for_width(width);
    if (wanted != current) {
        view_->setViewportMargins(wanted);
    }
}

void text_document_view::extend_scroll_range()
{
    // Lets the last line scroll up to the top of the viewport (scroll steps are lines).
    if (extending_) {
        return;
    }
    QScrollBar* bar = view_->verticalScrollBar();
    const int target = std::max(view_->document()->lineCount() - 1, 0);
    if (bar->maximum() < target) {
        extending_ = true;
        bar->setMaximum(target);
        extending_ = false;
    }
}

void text_document_view::resizeEvent(QResizeEvent* event)
{
    update_content_margins();
    extend_scroll_range();
    update_all_popup_positions();
    document_widget::resizeEvent(event);
}

void text_document_view::showEvent(QShowEvent* event)
{
    update_content_margins();
    extend_scroll_range();
    update_all_popup_positions();
    document_widget::showEvent(event);
}

void text_document_view::on_font_changed()
{
    view_->setFont(fonts_.font());
    update_content_margins();
    post_update(); // the lines have new heights: the popups follow their lines
}

void text_document_view::on_popup_added(text::text_popup* popup)
{
    if (!popup) {
        return;
    }
    if (dynamic_cast<text::text_action*>(popup)) {
        // The selection's own highlight gives way to the running action's; the model keeps the selection.
        QTextCursor cursor = view_->textCursor();
        cursor.clearSelection();
        view_->setTextCursor(cursor);
    }
    ai_text_document* doc = &document_;
    // A child of the text widget, not of its viewport: the column's top margin
    // lies outside the viewport, and a popup over the topmost line sits in it.
    text_popup_widget* widget = create_popup_widget(view_, popup, [doc] { return doc; });
    if (widget) {
        popups_[popup] = widget;
        widget->setFixedSize(widget->sizeHint());
        update_all_popup_positions(); // the new one may have to make way for another
    }
    post_update();
}

void text_document_view::on_popup_removed(text::text_popup* popup)
{
    const auto it = popups_.find(popup);
    if (it != popups_.end()) {
        // The removal usually comes from the widget's own button: delete it on a later turn.
        it->second->hide();
        it->second->deleteLater();
        popups_.erase(it);
    }
    post_update();
}

void text_document_view::on_popup_changed(text::text_popup*)
{
    // The text widget takes the change after the document: update on a later turn.
    post_update();
}

void text_document_view::post_update()
{
    if (update_posted_) {
        return;
    }
    auto* app = dynamic_cast<ui_application*>(QCoreApplication::instance());
    if (!app) {
        return;
    }
    update_posted_ = true;
    QPointer<text_document_view> self(this);
    app->post([self] {
        if (!self) {
            return;
        }
        self->update_posted_ = false;
        self->update_all_popup_positions();
        self->update_extra_selections();
    });
}

std::optional<QPoint> text_document_view::popup_position(const QRect& line, const QSize& size, const QRect& area,
                                                         const QRect& text)
{
    if (line.bottom() < text.top() || line.top() > text.bottom()) {
        return std::nullopt;
    }
    constexpr int gap = 5;
    int y = line.top() - gap - size.height();
    if (y < area.top()) {
        y = line.bottom() + 1 + gap;
    }
    y = std::max(std::min(y, area.bottom() + 1 - size.height()), area.top());
    const int x = std::max(std::min(line.left(), area.right() + 1 - size.width()), area.left());
    return QPoint(x, y);
}

QPoint text_document_view::popup_clear_of(const QRect& wanted, const std::vector<QRect>& taken, const QRect& area)
{
    constexpr int gap = 5;
    QRect place = wanted;
    // Each step moves the popup past one it covers: right of it while the
    // area has room, else above it, else below it.
    for (std::size_t step = 0; step <= 2 * taken.size(); ++step) {
        const auto covered =
            std::find_if(taken.begin(), taken.end(), [&place](const QRect& other) { return other.intersects(place); });
        if (covered == taken.end()) {
            break;
        }
        if (covered->right() + 1 + gap + place.width() <= area.right() + 1) {
            place.moveLeft(covered->right() + 1 + gap);
        } else if (covered->top() - gap - place.height() >= area.top()) {
            place.moveTopLeft({wanted.left(), covered->top() - gap - place.height()});
        } else {
            place.moveTopLeft({wanted.left(), covered->bottom() + 1 + gap});
        }
    }
    return place.topLeft();
}

void text_document_view::update_popup_widget_pos(text::text_popup* popup, text_popup_widget* widget,
                                                 std::vector<QRect>& taken)
{
    // Asks only for the caret rectangle at the range's start, not for whole blocks.
    const tmvc::position start = popup->range.start;
    const QRect viewport = view_->viewport()->geometry();
    const QRect line = view_->cursorRect(tmvc::qt::impl::get_qt_cursor_for_selection(*view_, start, start))
                           .translated(viewport.topLeft());
    // The text widget less its vertical scroll bar: the text column with its margins.
    QRect area = view_->rect();
    const QScrollBar* bar = view_->verticalScrollBar();
    if (bar->isVisibleTo(view_)) {
        area.setRight(std::min(area.right(), bar->mapTo(view_, QPoint(0, 0)).x() - 1));
    }
    const std::optional<QPoint> pos = popup_position(line, widget->size(), area, viewport);
    if (pos) {
        const QPoint place = popup_clear_of(QRect(*pos, widget->size()), taken, area);
        widget->move(place);
        taken.emplace_back(place, widget->size());
    }
    widget->setVisible(pos.has_value());
}

void text_document_view::update_all_popup_positions()
{
    // Through the text from its start: a popup that would cover one placed
    // before it makes way, so that every popup's buttons stay reachable.
    std::vector<std::pair<text::text_popup*, text_popup_widget*>> shown;
    for (const auto& popup : model().popups) {
        if (const auto it = popups_.find(popup.get()); it != popups_.end()) {
            shown.emplace_back(*it);
        }
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const auto& a, const auto& b) { return a.first->range.start < b.first->range.start; });
    std::vector<QRect> taken;
    for (const auto& [popup, widget] : shown) {
        update_popup_widget_pos(popup, widget, taken);
    }
}

QList<QTextEdit::ExtraSelection> text_document_view::build_extra_selections() const
{
    QList<QTextEdit::ExtraSelection> selections;
    for (const auto& popup : model().popups) {
        if (popup->range.empty()) {
            continue;
        }
        QTextEdit::ExtraSelection selection;
        selection.cursor = tmvc::qt::impl::get_qt_cursor_for_selection(*view_, popup->range.start, popup->range.end);
        const bool action = dynamic_cast<const text::text_action*>(popup.get()) != nullptr;
        selection.format.setBackground(QBrush(action ? action_highlight : modification_highlight));
        selections.append(selection);
    }
    return selections;
}

void text_document_view::update_extra_selections() { view_->setExtraSelections(build_extra_selections()); }

void text_document_view::on_error(const std::wstring& message)
{
    ui_theme::theme_->show_critical(this, tr_view("Error executing text action"),
                                    tr_view("Error executing text action: ") + QString::fromStdWString(message));
}

void text_document_view::rebuild_shortcut_actions()
{
    for (QAction* action : shortcut_actions_) {
        view_->removeAction(action);
        delete action;
    }
    shortcut_actions_.clear();
    if (!commands_) {
        return;
    }
    for (const auto& entry : commands_->list().actions()) {
        if (entry->shortcut().empty()) {
            continue;
        }
        auto* action = new QAction(QString::fromStdWString(entry->name()), view_);
        action->setShortcut(QKeySequence::fromString(QString::fromStdWString(entry->shortcut()),
                                                     QKeySequence::PortableText));
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        const std::wstring prompt = entry->prompt();
        connect(action, &QAction::triggered, this, [this, prompt] {
            if (!filling() && edit_commands::has_selection(model())) {
                document_.text_agent().start_action(prompt);
            }
        });
        view_->addAction(action);
        shortcut_actions_.push_back(action);
    }
}

QWidget* text_document_view::show_context_menu()
{
    if (filling()) {
        return nullptr; // its rows act on the model, which the widget does not show yet
    }
    auto* menu = new text_document_context_menu(view_);
    QMenu* standard = view_->createStandardContextMenu();
    text::text_document& text = model();
    const bool selected = edit_commands::has_selection(text);
    const bool clipboard_text = !QGuiApplication::clipboard()->text(QClipboard::Clipboard).isEmpty();
    for (QAction* action : standard->actions()) {
        if (action->menu()) {
            continue; // submenus of the toolkit (control characters) stay out
        }
        action->setParent(menu);
        menu->addAction(action);
        const QString name = action->objectName();
        std::function<void()> command;
        bool enabled = true;
        if (name == QLatin1String("edit-undo")) {
            command = [this] { model().controller.undo(); };
            enabled = text.history.can_undo();
        } else if (name == QLatin1String("edit-redo")) {
            command = [this] { model().controller.redo(); };
            enabled = text.history.can_redo();
        } else if (name == QLatin1String("edit-cut")) {
            command = [this] { edit_commands::cut(model()); };
            enabled = selected;
        } else if (name == QLatin1String("edit-copy")) {
            command = [this] { edit_commands::copy(model()); };
            enabled = selected;
        } else if (name == QLatin1String("edit-paste")) {
            command = [this] { edit_commands::paste(model()); };
            enabled = clipboard_text;
        } else if (name == QLatin1String("edit-delete")) {
            command = [this] { edit_commands::erase(model()); };
            enabled = selected;
        } else if (name == QLatin1String("select-all")) {
            command = [this] { edit_commands::select_all(model()); };
        }
        if (command) {
            // The standard entries edit the widget's own document: they act on the model instead.
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, command);
            action->setEnabled(enabled);
        }
    }
    delete standard;
    if (commands_) {
        menu->addSeparator();
        commands_->add_actions(menu, true, &document_.text_agent());
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(QCursor::pos());
    return menu;
}

} // namespace penwise::ui
