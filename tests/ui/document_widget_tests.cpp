/*
 * Checks that a document_widget borrows its document and does not own it. The test creates the
 * document and connects a listener to it, puts a page on top, destroys that page in one of three
 * ways, and then uses the document again through the same listener. A separate test tells the text
 * editor's context menu apart from a plain QMenu by its meta-object.
 */
#include "penwise/documents/document.hpp"
#include "penwise/ui/document_widget.hpp"
#include "case_name.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using penwise::ui::document_widget;
using penwise::ui::text_document_context_menu;

/// A document with state of its own, owned by the test: a page that deleted,
/// reset or cut it off from its observers would show in what it reports.
class named_document : public penwise::document {
public:
    explicit named_document(std::wstring initial) : title(std::move(initial)) {}
    std::wstring name() const override { return title; }
    bool is_modified() const override { return modified; }
    penwise::async::operation_handle save(const save_callback&) override { return {}; }
    void rename(const std::wstring& name)
    {
        title = name;
        name_changed(name);
    }

    std::wstring title;
    // Starts as true so that a page resetting the flag on its way out would show.
    bool modified = true;
};

TEST(document_widget_tests, context_menu_is_recognised_by_its_type_only)
{
    QMenu plain;
    text_document_context_menu editor_menu;
    // The cast starts from a QMenu pointer, so the run-time type decides and not the static one.
    QMenu* as_menu = &editor_menu;
    EXPECT_EQ(qobject_cast<text_document_context_menu*>(&plain), nullptr);
    EXPECT_EQ(qobject_cast<text_document_context_menu*>(as_menu), &editor_menu);
    EXPECT_STREQ(editor_menu.metaObject()->className(), "penwise::ui::text_document_context_menu");
}

struct destruction_case {
    const char* name;
    /// Destroys `page`, a child of `parent`, in its own way.
    std::function<void(std::unique_ptr<QWidget>& parent, document_widget* page)> destroy;
};

// Makes gtest print the case name when a case fails, in place of the raw bytes of the struct.
void PrintTo(const destruction_case& c, std::ostream* out) { *out << c.name; }

class widget_destruction : public testing::TestWithParam<destruction_case> {};

TEST_P(widget_destruction, destroying_the_widget_leaves_the_document_usable)
{
    auto doc = std::make_unique<named_document>(L"Notes");
    std::vector<std::wstring> heard;
    boost::signals2::scoped_connection observer =
        doc->name_changed.connect([&](const std::wstring& name) { heard.push_back(name); });
    auto parent = std::make_unique<QWidget>();
    // QPointer turns null when the widget is destroyed, whichever of the three ways is used.
    QPointer<document_widget> page = new document_widget(doc.get(), parent.get());
    EXPECT_EQ(page->doc(), doc.get());

    GetParam().destroy(parent, page.data());
    // Needed for the deleteLater case, where the page lives on until the event loop handles its
    // deferred deletion.
    penwise::test::process_pending_events();
    ASSERT_TRUE(page.isNull());

    EXPECT_EQ(doc->name(), L"Notes");
    EXPECT_TRUE(doc->is_modified());
    doc->rename(L"Plan");
    EXPECT_EQ(heard, std::vector<std::wstring>{L"Plan"}) << "observers connected before still hear the document";
    doc.reset(); // a page that had deleted it would make this a double free
}

INSTANTIATE_TEST_SUITE_P(
    ways, widget_destruction,
    testing::Values(destruction_case{"with_its_parent", [](auto& parent, auto*) { parent.reset(); }},
                    destruction_case{"directly", [](auto&, auto* page) { delete page; }},
                    destruction_case{"later", [](auto&, auto* page) { page->deleteLater(); }}),
    penwise::test::case_name{});

} // namespace
