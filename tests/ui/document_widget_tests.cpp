#include "penwise/documents/document.hpp"
#include "penwise/ui/document_widget.hpp"

#include <gtest/gtest.h>

#include <QMenu>

#include <memory>

namespace {

using penwise::ui::document_widget;
using penwise::ui::text_document_context_menu;

class named_document : public penwise::document {
public:
    std::wstring name() const override { return L"Notes"; }
    bool is_modified() const override { return false; }
    penwise::async::operation_handle save(const save_callback&) override { return {}; }
};

TEST(document_widget_tests, context_menu_is_recognised_by_its_type_only)
{
    QMenu plain;
    text_document_context_menu editor_menu;
    QMenu* as_menu = &editor_menu;
    EXPECT_EQ(qobject_cast<text_document_context_menu*>(&plain), nullptr);
    EXPECT_EQ(qobject_cast<text_document_context_menu*>(as_menu), &editor_menu);
    EXPECT_STREQ(editor_menu.metaObject()->className(), "penwise::ui::text_document_context_menu");
}

TEST(document_widget_tests, destroying_the_widget_leaves_the_document_usable)
{
    named_document doc;
    auto parent = std::make_unique<QWidget>();
    auto* page = new document_widget(&doc, parent.get());
    EXPECT_EQ(page->doc(), &doc);
    parent.reset();
    EXPECT_EQ(doc.name(), L"Notes");
}

} // namespace
