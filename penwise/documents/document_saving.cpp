// Saving and closing of the multi-document manager.
#include "penwise/core/log.hpp"
#include "penwise/core/path_text.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"

#include <exception>

namespace penwise {

namespace {

const wchar_t* const saving_all_caption = L"Saving all documents...";

std::wstring saving_text(const std::wstring& name) { return L"Saving " + name + L"..."; }

/// Whether edits of the assistant in the document's text await Accept or Reject.
bool has_pending_edits(penwise::document* doc)
{
    const ai_text_document* text = loaded_as<ai_text_document>(doc);
    return text != nullptr && text->has_pending_edits();
}

/// Accepts or rejects every pending edit of the document, as the user answered.
void settle_pending_edits(penwise::document* doc, pending_edits_action answer)
{
    ai_text_document* text = loaded_as<ai_text_document>(doc);
    if (text == nullptr) {
        return;
    }
    if (answer == pending_edits_action::accept_all) {
        text->accept_pending_edits();
    } else if (answer == pending_edits_action::reject_all) {
        text->reject_pending_edits();
    }
}

bool saved(const async::async_result<bool>& result) { return result.value.has_value() && *result.value; }

/// The callback, or one that does nothing in place of an empty one.
std::function<void(bool)> or_nothing(std::function<void(bool)> callback)
{
    if (callback) {
        return callback;
    }
    return [](bool) {};
}

/// The message of the exception being handled.
std::wstring exception_text()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return string_from_locale(e.what());
    } catch (...) {
        return L"unknown error";
    }
}

/// Shows a save error; a box that cannot be shown is logged, never thrown on.
void report_save_error(document_manager_ui& ui, const std::wstring& error) noexcept
{
    try {
        ui.show_save_error(error);
    } catch (...) {
        PENWISE_LOG_ERROR(log::get_logger("documents"), "a save error could not be shown");
    }
}

/// Asks a question of the dialog interface, which calls `answer` back at most
/// once. The flows' one guard against the dialogs' exceptions: a dialog that
/// throws before it has answered has its message shown as a save error and
/// answers `fallback`, as a box closed without a choice does. An exception after
/// the answer comes from the answer's own handling and goes on up.
template <class Answer>
void ask(document_manager_ui& ui, const std::function<void(const std::function<void(Answer)>&)>& question,
         std::function<void(Answer)> answer, Answer fallback)
{
    auto answered = std::make_shared<bool>(false);
    const std::function<void(Answer)> once = [answered, answer = std::move(answer)](Answer value) {
        if (*answered) {
            return;
        }
        *answered = true;
        if (answer) {
            answer(std::move(value));
        }
    };
    try {
        question(once);
    } catch (...) {
        if (*answered) {
            throw;
        }
        report_save_error(ui, exception_text());
        once(std::move(fallback));
    }
}

/// After a failed save in a close, exit or sign-out flow: shows its error and
/// asks whether to close the document without saving; `answer` gets true for
/// Discard, false for Cancel.
void ask_discard(document_manager_ui& ui, const std::wstring& name, const async::async_result<bool>& result,
                 std::function<void(bool)> answer)
{
    const std::wstring error = result.value ? std::wstring() : result.error;
    ask<bool>(
        ui, [&](const std::function<void(bool)>& callback) { ui.confirm_discard_unsaved(name, error, callback); },
        std::move(answer), false);
}

/// Asks whether the document's assistant edits awaiting Accept or Reject are
/// all accepted or all rejected; `answer` gets `cancel` when the flow stops.
void ask_pending_edits(document_manager_ui& ui, const std::wstring& name,
                       std::function<void(pending_edits_action)> answer)
{
    ask<pending_edits_action>(
        ui,
        [&](const std::function<void(pending_edits_action)>& callback) { ui.confirm_pending_edits(name, callback); },
        std::move(answer), pending_edits_action::cancel);
}

/// Ends a save flow with the save's result: its error shown on failure, then
/// `on_saved` or `on_not_saved`, then `done` with the outcome.
void finish_save(document_manager_ui& ui, const async::async_result<bool>& result,
                 const std::function<void(bool)>& done, const std::function<void()>& on_saved,
                 const std::function<void()>& on_not_saved)
{
    const bool outcome = saved(result);
    if (outcome) {
        on_saved();
    } else {
        if (!result.value) {
            report_save_error(ui, result.error);
        }
        on_not_saved();
    }
    done(outcome);
}

} // namespace

void multi_document_manager::track_save(penwise::document* doc, const save_start& start,
                                        std::function<void(const async::async_result<bool>&)> on_done,
                                        std::function<void()> on_abandon)
{
    const std::uint64_t ticket = ++next_ticket;
    record_of(doc)->save_waiters.emplace(ticket, std::move(on_abandon));
    std::weak_ptr<char> watch = lifetime();
    async::operation_handle handle;
    try {
        handle = start([this, watch, doc, ticket, on_done](const async::async_result<bool>& result) {
            if (watch.expired()) {
                return;
            }
            document_info* record = record_of(doc);
            if (record == nullptr || record->save_waiters.erase(ticket) == 0) {
                return; // the document was removed and its waiter has run
            }
            on_done(result);
        });
    } catch (...) {
        // A save that could not start reports its exception as its failure,
        // unless it has reported already.
        const std::wstring error = exception_text();
        if (document_info* record = record_of(doc); record != nullptr && record->save_waiters.erase(ticket) != 0) {
            on_done(async::async_result<bool>::failure(error));
        }
        return;
    }
    // The save runs to its end and reports; the manager keeps no handle of it.
    if (auto* operation = handle.detach()) {
        operation->release_operation();
    }
}

void multi_document_manager::save(penwise::document* doc, std::function<void(bool)> callback)
{
    if (doc == nullptr) {
        return;
    }
    const std::function<void(bool)> done = or_nothing(std::move(callback));
    auto* loadable = dynamic_cast<loadable_document*>(doc);
    if (record_of(doc) == nullptr || (loadable != nullptr && loadable->document() == nullptr)) {
        done(false); // not open, or nothing loaded (still loading, or the load failed): nothing to save
        return;
    }
    file_document* file = loaded_as<file_document>(doc);
    if (file != nullptr && file->path.empty()) {
        save_as(doc, done);
        return;
    }
    if (file != nullptr && file->changed_on_disk()) {
        // Another program changed the file: replace it only when the user says so.
        std::weak_ptr<char> watch = lifetime();
        const std::uint64_t serial = record_of(doc)->serial;
        ask<bool>(
            ui,
            [&](const std::function<void(bool)>& answer) {
                ui.confirm_overwrite_changed_file(path_to_text(file->path), answer);
            },
            [this, watch, doc, serial, done](bool overwrite) {
                if (watch.expired()) {
                    return;
                }
                if (overwrite && is_open(doc, serial)) {
                    if (file_document* still = loaded_as<file_document>(doc)) {
                        still->accept_change_on_disk();
                    }
                    save_confirmed(doc, done);
                } else {
                    done(false);
                }
            },
            false);
        return;
    }
    save_confirmed(doc, done);
}

void multi_document_manager::save_confirmed(penwise::document* doc, std::function<void(bool)> callback)
{
    const std::function<void(bool)> done = or_nothing(std::move(callback));
    operation_started(saving_text(doc->name()));
    track_save(
        doc, [doc](const penwise::document::save_callback& finish) { return doc->save(finish); },
        [this, doc, done](const async::async_result<bool>& result) {
            file_document* file = loaded_as<file_document>(doc);
            if (!saved(result) && file != nullptr && file->changed_on_disk()) {
                // Another program replaced the file while it was being saved: the user decides.
                announce_save_end(doc, false);
                save(doc, done);
                return;
            }
            finish_save(
                ui, result, done, [this, doc] { announce_save_end(doc, true); },
                [this, doc] { announce_save_end(doc, false); });
        },
        [done] { done(false); });
}

void multi_document_manager::save_as(penwise::document* doc, std::function<void(bool)> callback)
{
    if (doc == nullptr) {
        return;
    }
    const std::function<void(bool)> done = or_nothing(std::move(callback));
    file_document* file = loaded_as<file_document>(doc);
    document_info* record = record_of(doc);
    if (file == nullptr || record == nullptr) {
        done(false);
        return;
    }
    std::weak_ptr<char> watch = lifetime();
    const std::uint64_t serial = record->serial;
    ask<std::filesystem::path>(
        ui,
        [&](const std::function<void(std::filesystem::path)>& answer) { ui.pick_save_as_path(doc->name(), answer); },
        [this, watch, doc, serial, file, done](const std::filesystem::path& path) {
            if (watch.expired()) {
                return;
            }
            if (path.empty() || !is_open(doc, serial)) {
                done(false);
                return;
            }
            operation_started(saving_text(doc->name()));
            track_save(
                doc,
                [file, path](const penwise::document::save_callback& finish) { return file->save_as(path, finish); },
                [this, doc, path, done](const async::async_result<bool>& result) {
                    finish_save(
                        ui, result, done,
                        [this, doc, path] {
                            announce_save_end(doc, true);
                            record_recent_file(path);
                        },
                        [this, doc] { announce_save_end(doc, false); });
                },
                [done] { done(false); });
        },
        std::filesystem::path());
}

void multi_document_manager::run_cloud_step(const document_list& cloud, bool announced,
                                            const std::function<void(bool)>& callback)
{
    if (cloud->empty()) {
        if (announced) {
            blocked_operation_finished();
        }
        if (callback) {
            callback(true);
        }
        return;
    }
    if (!announced) {
        blocked_operation_started(saving_all_caption);
    }
    std::weak_ptr<char> watch = lifetime();
    save_cloud_docs_sequential(cloud, 0, [this, watch, callback](bool all_saved) {
        if (watch.expired()) {
            return;
        }
        blocked_operation_finished();
        if (callback) {
            callback(all_saved);
        }
    });
}

void multi_document_manager::save_all(std::function<void(bool)> callback)
{
    const std::function<void(bool)> done = or_nothing(std::move(callback));
    std::weak_ptr<char> watch = lifetime();
    settle_all_pending_edits([this, watch, done](bool settled) {
        if (watch.expired()) {
            return;
        }
        if (settled) {
            save_all_settled(done);
        } else {
            done(false);
        }
    });
}

void multi_document_manager::settle_all_pending_edits(std::function<void(bool)> done)
{
    auto choices = std::make_shared<std::vector<pending_choice>>();
    for (const auto& owned : open) {
        if (has_pending_edits(owned.get())) {
            choices->push_back({owned.get(), record_of(owned.get())->serial, pending_edits_action::cancel});
        }
    }
    if (choices->empty()) {
        done(true);
        return;
    }
    ask_pending_edits_sequential(std::move(choices), 0, std::move(done));
}

void multi_document_manager::ask_pending_edits_sequential(std::shared_ptr<std::vector<pending_choice>> choices,
                                                          std::size_t index, std::function<void(bool)> done)
{
    while (index < choices->size() && !is_open((*choices)[index].doc, (*choices)[index].serial)) {
        ++index; // closed meanwhile
    }
    if (index >= choices->size()) {
        // Every answer is in: only now is any text touched.
        for (const pending_choice& choice : *choices) {
            if (is_open(choice.doc, choice.serial)) {
                settle_pending_edits(choice.doc, choice.answer);
            }
        }
        // Edits that arrived while the questions were open are asked about in turn.
        settle_all_pending_edits(std::move(done));
        return;
    }
    penwise::document* doc = (*choices)[index].doc;
    std::weak_ptr<char> watch = lifetime();
    ask_pending_edits(ui, doc->name(), [this, watch, choices, index, done](pending_edits_action answer) {
        if (watch.expired()) {
            return;
        }
        if (answer == pending_edits_action::cancel) {
            done(false);
            return;
        }
        (*choices)[index].answer = answer;
        ask_pending_edits_sequential(choices, index + 1, done);
    });
}

void multi_document_manager::save_all_settled(const std::function<void(bool)>& done)
{
    auto cloud = std::make_shared<std::vector<penwise::document*>>();
    auto files = std::make_shared<std::vector<penwise::document*>>();
    for (const auto& owned : open) {
        penwise::document* doc = owned.get();
        if (is_cloud_document(doc)) {
            if (doc->is_modified() || record_of(doc)->autosave_running) {
                cloud->push_back(doc);
            }
        } else if (doc->is_modified()) {
            files->push_back(doc);
        }
    }
    if (files->empty()) {
        run_cloud_step(cloud, false, done);
        return;
    }
    std::weak_ptr<char> watch = lifetime();
    const int count = static_cast<int>(files->size());
    ask<close_action>(
        ui,
        [&](const std::function<void(close_action)>& answer) { ui.confirm_save_all_on_exit(count, answer); },
        [this, watch, files, cloud, done](close_action answer) {
            if (watch.expired()) {
                return;
            }
            switch (answer) {
            case close_action::save:
                blocked_operation_started(saving_all_caption);
                save_modified_sequential(files, 0, [this, watch, cloud, done](bool all_saved) {
                    if (watch.expired()) {
                        return;
                    }
                    if (all_saved) {
                        run_cloud_step(cloud, true, done);
                        return;
                    }
                    blocked_operation_finished();
                    done(false);
                });
                break;
            case close_action::discard:
                run_cloud_step(cloud, false, done);
                break;
            case close_action::cancel:
                done(false);
                break;
            }
        },
        close_action::cancel);
}

void multi_document_manager::save_modified_sequential(document_list documents, std::size_t index,
                                                      std::function<void(bool)> done)
{
    while (index < documents->size() && record_of((*documents)[index]) == nullptr) {
        ++index; // closed meanwhile
    }
    if (index >= documents->size()) {
        if (done) {
            done(true);
        }
        return;
    }
    penwise::document* doc = (*documents)[index];
    std::weak_ptr<char> watch = lifetime();
    const std::uint64_t serial = record_of(doc)->serial;
    save(doc, [this, watch, documents, index, doc, serial, done](bool was_saved) {
        if (watch.expired()) {
            return;
        }
        if (was_saved || !is_open(doc, serial)) {
            save_modified_sequential(documents, index + 1, done);
        } else if (done) {
            done(false);
        }
    });
}

void multi_document_manager::save_cloud_docs_sequential(document_list documents, std::size_t index,
                                                        std::function<void(bool)> done)
{
    if (index >= documents->size()) {
        if (done) {
            done(true);
        }
        return;
    }
    penwise::document* doc = (*documents)[index];
    document_info* record = record_of(doc);
    if (record == nullptr) {
        save_cloud_docs_sequential(documents, index + 1, std::move(done)); // closed meanwhile
        return;
    }
    if (record->autosave_running) {
        // Looked at again once the autosave is over: saved only when it left changes behind.
        record->after_autosave.push_back(
            [this, documents, index, done] { save_cloud_docs_sequential(documents, index, done); });
        return;
    }
    if (!doc->is_modified()) {
        save_cloud_docs_sequential(documents, index + 1, std::move(done));
        return;
    }
    track_save(
        doc, [doc](const penwise::document::save_callback& finish) { return doc->save(finish); },
        [this, documents, index, doc, done](const async::async_result<bool>& result) {
            if (saved(result)) {
                save_cloud_docs_sequential(documents, index + 1, done);
                return;
            }
            // Its changes are dropped only when the user says so.
            std::weak_ptr<char> watch = lifetime();
            ask_discard(ui, doc->name(), result, [this, watch, documents, index, done](bool discard) {
                if (watch.expired()) {
                    return;
                }
                if (discard) {
                    save_cloud_docs_sequential(documents, index + 1, done);
                } else if (done) {
                    done(false);
                }
            });
        },
        [this, documents, index, done] { save_cloud_docs_sequential(documents, index + 1, done); });
}

void multi_document_manager::close_document(penwise::document* doc, bool force)
{
    document_info* record = record_of(doc);
    if (record == nullptr) {
        return;
    }
    if (record->autosave_running) {
        blocked_operation_started(saving_text(doc->name()));
        record->after_autosave.push_back([this, doc, force] {
            blocked_operation_finished();
            close_document(doc, force);
        });
        return;
    }
    std::weak_ptr<char> watch = lifetime();
    const std::uint64_t serial = record->serial;
    if (!force && has_pending_edits(doc)) {
        // The user's choice on the assistant's edits comes first; the save
        // question, or the save of a cloud document, follows on the settled text.
        ask_pending_edits(ui, doc->name(), [this, watch, doc, serial](pending_edits_action answer) {
            if (watch.expired() || !is_open(doc, serial) || answer == pending_edits_action::cancel) {
                return;
            }
            settle_pending_edits(doc, answer);
            close_document(doc, false);
        });
        return;
    }
    if (!doc->is_modified() || force) {
        do_remove_document(doc);
        return;
    }
    if (is_cloud_document(doc)) {
        // Saved without a question; after a failed save the user decides whether
        // the document closes without its changes.
        blocked_operation_started(saving_text(doc->name()));
        track_save(
            doc, [doc](const penwise::document::save_callback& finish) { return doc->save(finish); },
            [this, watch, doc, serial, force](const async::async_result<bool>& result) {
                blocked_operation_finished();
                if (saved(result)) {
                    close_document(doc, force); // closes unless it was changed while saving
                    return;
                }
                ask_discard(ui, doc->name(), result, [this, watch, doc, serial](bool discard) {
                    if (!watch.expired() && discard && is_open(doc, serial)) {
                        close_document(doc, true);
                    }
                });
            },
            [this] { blocked_operation_finished(); });
        return;
    }
    ask<close_action>(
        ui,
        [&](const std::function<void(close_action)>& answer) { ui.confirm_close_document(doc->name(), answer); },
        [this, watch, doc, serial](close_action answer) {
            if (watch.expired() || !is_open(doc, serial)) {
                return;
            }
            switch (answer) {
            case close_action::save:
                blocked_operation_started(saving_text(doc->name()));
                save(doc, [this, watch, doc, serial](bool was_saved) {
                    if (watch.expired()) {
                        return;
                    }
                    blocked_operation_finished();
                    if (was_saved && is_open(doc, serial)) {
                        do_remove_document(doc);
                    }
                });
                break;
            case close_action::discard:
                do_remove_document(doc);
                break;
            case close_action::cancel:
                break;
            }
        },
        close_action::cancel);
}

void multi_document_manager::close_all(std::function<void(bool)> callback)
{
    std::weak_ptr<char> watch = lifetime();
    save_all([this, watch, callback](bool may_close) {
        if (watch.expired()) {
            return;
        }
        if (!may_close) {
            if (callback) {
                callback(false);
            }
            return;
        }
        std::vector<penwise::document*> documents;
        for (const auto& doc : open) {
            documents.push_back(doc.get());
        }
        for (penwise::document* doc : documents) {
            close_document(doc, true);
        }
        if (callback) {
            callback(true);
        }
    });
}

} // namespace penwise
