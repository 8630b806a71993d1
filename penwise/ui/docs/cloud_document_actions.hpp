#pragma once

#include <boost/signals2/connection.hpp>

#include <vector>

class QAction;

namespace penwise {
class document_manager;
}

namespace penwise::ui {

/// Six actions bound to the manager's cloud-document commands: New, Upload, a
/// separator, Download, Rename and Delete; the last three act on the selected
/// cloud document and are enabled only while there is one.
class cloud_document_actions {
public:
    explicit cloud_document_actions(document_manager& manager);
    ~cloud_document_actions();
    cloud_document_actions(const cloud_document_actions&) = delete;
    cloud_document_actions& operator=(const cloud_document_actions&) = delete;

    [[nodiscard]] const std::vector<QAction*>& actions() const { return actions_; }
    QAction* download_action() const { return download_action_; }
    QAction* rename_action() const { return rename_action_; }
    QAction* delete_action() const { return delete_action_; }

    void update_state();

private:
    document_manager& manager_;
    std::vector<QAction*> actions_;
    QAction* download_action_ = nullptr;
    QAction* rename_action_ = nullptr;
    QAction* delete_action_ = nullptr;
    boost::signals2::scoped_connection connection_;
};

} // namespace penwise::ui
