#pragma once

// Shared parts of the text-action view tests: a text action list over the
// in-memory fake or the stand-in service, on the application's real event
// queue, and the theme's message boxes as the user would see them.
#include "penwise/app/text_action_list.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "penwise/ui/dialog.hpp"
#include "penwise/ui/qt_settings_storage.hpp"
#include "penwise/ui/ui_application.hpp"
#include "temp_settings.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace penwise::test {

/// The test program's application object as the event queue of the core.
inline async::event_queue& app_queue()
{
    return *dynamic_cast<ui::ui_application*>(QCoreApplication::instance());
}

/// The visible message boxes, wherever they are parented.
inline std::vector<QMessageBox*> visible_boxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

/// "title|text" of each visible box.
inline std::vector<std::string> box_texts()
{
    std::vector<std::string> texts;
    for (QMessageBox* box : visible_boxes()) {
        texts.push_back(QString(box->windowTitle() + QLatin1Char('|') + box->text()).toStdString());
    }
    return texts;
}

/// Closes every visible box as the user would, from inside the event loop.
inline void close_boxes()
{
    for (QMessageBox* box : visible_boxes()) {
        run_from_loop(box, [box] { box->close(); });
    }
    process_pending_events();
}

inline QPushButton* dialog_button(ui::dialog& d, QDialogButtonBox::StandardButton which)
{
    auto* box = d.widget()->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

/// A fresh settings file and a text action list over the in-memory fake,
/// holding the three default actions with their shortcuts.
struct fake_list_env {
    temporary_settings_location location;
    ui::qt_settings_storage settings;
    net::fake_cloud_client cloud{app_queue()};
    text_action_list list{cloud, settings};

    fake_list_env()
    {
        bool saved = false;
        async::operation_handle handle = list.save_actions(ui::default_action_infos(), [&](const auto&) { saved = true; });
        wait_until([&] { return saved; });
    }
    ~fake_list_env()
    {
        close_boxes();
        process_pending_events();
    }

    [[nodiscard]] std::vector<std::wstring> names() const
    {
        std::vector<std::wstring> out;
        for (const auto& action : list.actions()) {
            out.push_back(action->name());
        }
        return out;
    }
    [[nodiscard]] std::vector<net::cloud_client::user_action> served()
    {
        std::vector<net::cloud_client::user_action> records;
        bool done = false;
        async::operation_handle handle = cloud.list_actions([&](const auto& r) {
            records = r.value.value_or(records);
            done = true;
        });
        wait_until([&] { return done; });
        return records;
    }
};

} // namespace penwise::test
