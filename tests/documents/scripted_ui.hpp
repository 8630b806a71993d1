#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/document_manager_ui.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace penwise::test {

/// The dialogs of the document managers, scripted: every call is recorded as a
/// line of text; questions take their answers from queues and deliver them on a
/// later turn of the event queue, as a box closed by the user would. A question
/// without a queued answer is never answered. The path dialog answers inside
/// the call, as the modal dialog does.
class scripted_ui : public document_manager_ui {
public:
    explicit scripted_ui(async::event_queue& q) : queue(q) {}

    std::vector<std::string> calls;
    std::deque<close_action> close_answers;
    std::deque<close_action> exit_answers;
    std::deque<bool> remove_answers;
    std::deque<bool> overwrite_answers;
    std::deque<bool> discard_answers; ///< to the question after a failed save: true for Discard
    std::deque<pending_edits_action> pending_answers; ///< to the question about pending assistant edits
    std::deque<std::filesystem::path> save_paths; ///< an empty path is a cancelled dialog
    std::string path_dialog_throws; ///< when set, the path dialog throws this message instead of answering
    std::string questions_throw; ///< when set, the close, exit, discard and pending-edits questions throw this message
    std::deque<std::pair<std::wstring, std::vector<std::byte>>> uploads;
    bool uploads_at_once = false; ///< deliver a picked upload inside the call
    /// When set, the next question recorded as this line keeps its answer until
    /// `release_held`: the test acts while the box is open.
    std::string hold_answer_to;

    /// Whether an answer waits for `release_held`.
    [[nodiscard]] bool holding() const { return static_cast<bool>(held); }
    /// Delivers the held answer on a later turn, as the others are.
    void release_held()
    {
        if (held) {
            pending.push_back(queue.post_action(std::exchange(held, {})));
        }
    }

    void show_create_document_error(const std::wstring& error) override { record("create_error", error); }
    void show_open_file_error(const std::wstring& error) override { record("open_error", error); }
    void show_load_document_error(const std::wstring& error) override { record("load_error", error); }
    void confirm_remove_document(const std::wstring& name, std::function<void(bool)> callback) override
    {
        record("confirm_remove", name);
        answer(remove_answers, std::move(callback));
    }
    void show_cloud_document_new_dialog(document_manager&) override { calls.push_back("new_dialog"); }
    void show_cloud_document_rename_dialog(cloud_document_list&, const cloud_document_list_item* item) override
    {
        record("rename_dialog", item->name);
    }
    void select_upload_document(std::function<void(std::wstring, std::vector<std::byte>)> callback) override
    {
        calls.push_back("select_upload");
        if (uploads.empty()) {
            return;
        }
        auto upload = std::move(uploads.front());
        uploads.pop_front();
        if (uploads_at_once) {
            callback(upload.first, upload.second);
            return;
        }
        pending.push_back(queue.post_action([callback, upload] { callback(upload.first, upload.second); }));
    }
    void save_document_content(const std::wstring& name, const std::vector<std::byte>& content) override
    {
        record("save_content", name + L":" + std::wstring(content.size(), L'.'));
        saved_content.assign(reinterpret_cast<const char*>(content.data()), content.size());
    }
    void confirm_close_document(const std::wstring& name, std::function<void(close_action)> callback) override
    {
        record("confirm_close", name);
        throw_if_set(questions_throw);
        answer(close_answers, std::move(callback));
    }
    void pick_save_as_path(const std::wstring& name, std::function<void(std::filesystem::path)> callback) override
    {
        record("pick_path", name);
        throw_if_set(path_dialog_throws);
        std::filesystem::path path;
        if (!save_paths.empty()) {
            path = save_paths.front();
            save_paths.pop_front();
        }
        callback(path);
    }
    void confirm_overwrite_changed_file(const std::wstring& path, std::function<void(bool)> callback) override
    {
        record("confirm_overwrite", path);
        answer(overwrite_answers, std::move(callback));
    }
    void show_save_error(const std::wstring& error) override { record("save_error", error); }
    void confirm_save_all_on_exit(int count, std::function<void(close_action)> callback) override
    {
        calls.push_back("confirm_exit " + std::to_string(count));
        throw_if_set(questions_throw);
        answer(exit_answers, std::move(callback));
    }
    void confirm_discard_unsaved(const std::wstring& name, const std::wstring& error,
                                 std::function<void(bool)> callback) override
    {
        if (!error.empty()) {
            show_save_error(error);
        }
        record("confirm_discard", name);
        throw_if_set(questions_throw);
        answer(discard_answers, std::move(callback));
    }
    void confirm_pending_edits(const std::wstring& name, std::function<void(pending_edits_action)> callback) override
    {
        record("confirm_pending", name);
        throw_if_set(questions_throw);
        answer(pending_answers, std::move(callback));
    }

    std::string saved_content;

private:
    static void throw_if_set(const std::string& message)
    {
        if (!message.empty()) {
            throw std::runtime_error(message);
        }
    }
    void record(const std::string& what, const std::wstring& text) { calls.push_back(what + " " + string_to_utf8(text)); }

    template <class T, class Callback>
    void answer(std::deque<T>& answers, Callback callback)
    {
        if (answers.empty()) {
            return;
        }
        T value = answers.front();
        answers.pop_front();
        std::function<void()> deliver = [callback, value] { callback(value); };
        if (!hold_answer_to.empty() && calls.back() == hold_answer_to) {
            hold_answer_to.clear();
            held = std::move(deliver);
            return;
        }
        pending.push_back(queue.post_action(deliver));
    }

    async::event_queue& queue;
    std::vector<async::operation_handle> pending;
    std::function<void()> held;
};

} // namespace penwise::test
