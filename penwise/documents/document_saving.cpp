// Saving and closing of the multi-document manager.
#include "penwise/core/log.hpp"
#include "penwise/core/path_text.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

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

/// How many assistant edits have arrived in the document's text; 0 for other documents.
std::uint64_t edits_arrived(penwise::document* doc)
{
    const ai_text_document* text = loaded_as<ai_text_document>(doc);
    return text != nullptr ? text->edits_arrived() : 0;
}

/// Whether a save of the document would store something not stored yet, as
/// the answers of the running flow stand.
bool has_changes_to_store(penwise::document* doc)
{
    const ai_text_document* text = loaded_as<ai_text_document>(doc);
    return text != nullptr ? text->has_changes_to_store() : doc->is_modified();
}

bool saved(const async::async_result<bool>& result) { return result.value.has_value() && *result.value; }

/// The message of the exception being handled, for the user.
std::wstring current_exception_text() { return failure_reason(std::current_exception()); }

/// The callback, or one that does nothing in place of an empty one.
std::function<void(bool)> or_nothing(std::function<void(bool)> callback)
{
    if (callback) {
        return callback;
    }
    return [](bool) {};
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
        report_save_error(ui, current_exception_text());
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
            report_save(doc, result, on_done);
        });
    } catch (...) {
        // A save that could not start reports its exception as its failure,
        // unless it has reported already.
        const std::wstring error = current_exception_text();
        if (document_info* record = record_of(doc); record != nullptr && record->save_waiters.erase(ticket) != 0) {
            report_save(doc, async::async_result<bool>::failure(error), on_done);
        }
        return;
    }
    // The save runs to its end and reports; the manager keeps no handle of it.
    if (auto* operation = handle.detach()) {
        operation->release_operation();
    }
}

void multi_document_manager::report_save(penwise::document* doc, const async::async_result<bool>& result,
                                         const std::function<void(const async::async_result<bool>&)>& on_done)
{
    if (!saved(result)) {
        set_selected_document(doc); // what follows (its error, a question) is about this document
    }
    on_done(result);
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
        set_selected_document(doc);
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
    set_selected_document(doc);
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
    auto answers = std::make_shared<std::vector<pending_choice>>();
    // The answers take effect only once the flow goes on; a Cancel at any
    // question leaves every pending edit pending.
    const std::function<void(bool)> finish = [this, watch, answers, done](bool go_on) {
        if (watch.expired()) {
            return;
        }
        release_answers(*answers, go_on);
        done(go_on);
    };
    save_all_answered(answers, finish);
}

void multi_document_manager::save_all_answered(const answer_list& answers, const std::function<void(bool)>& finish)
{
    std::weak_ptr<char> watch = lifetime();
    ask_pending_edits_sequential(answers, [this, watch, answers, finish](bool answered) {
        if (watch.expired()) {
            return;
        }
        if (!answered) {
            finish(false);
            return;
        }
        save_all_settled([this, watch, answers, finish](bool go_on) {
            if (watch.expired()) {
                return;
            }
            if (go_on && first_unanswered(answers) != nullptr) {
                // Assistant edits arrived after their answer: asked about, then saved as answered.
                save_all_answered(answers, finish);
                return;
            }
            finish(go_on);
        });
    });
}

penwise::document* multi_document_manager::first_unanswered(const answer_list& answers)
{
    for (const auto& owned : open) {
        if (!answered(owned.get(), answers)) {
            return owned.get();
        }
    }
    return nullptr;
}

bool multi_document_manager::answered(penwise::document* doc, const answer_list& answers)
{
    if (!has_pending_edits(doc)) {
        return true;
    }
    const document_info* record = record_of(doc);
    if (answers == nullptr || record == nullptr) {
        return false;
    }
    const std::uint64_t edits = edits_arrived(doc);
    return std::any_of(answers->begin(), answers->end(), [&](const pending_choice& choice) {
        return choice.doc == doc && choice.serial == record->serial && choice.edits_seen == edits;
    });
}

void multi_document_manager::ask_pending_edits_sequential(answer_list answers, std::function<void(bool)> done)
{
    // The first open document with pending edits that no answer covers:
    // documents closed meanwhile drop out, and a document whose assistant edited
    // it again after the answer is asked about again.
    penwise::document* doc = first_unanswered(answers);
    if (doc == nullptr) {
        done(true);
        return;
    }
    std::weak_ptr<char> watch = lifetime();
    const std::uint64_t serial = record_of(doc)->serial;
    set_selected_document(doc);
    ask_pending_edits(ui, doc->name(), [this, watch, answers, doc, serial, done](pending_edits_action answer) {
        if (watch.expired()) {
            return;
        }
        if (answer == pending_edits_action::cancel) {
            done(false);
            return;
        }
        if (is_open(doc, serial)) {
            hold_answer(answers, {doc, serial, answer, edits_arrived(doc)});
        }
        ask_pending_edits_sequential(answers, done);
    });
}

void multi_document_manager::hold_answer(const answer_list& answers, const pending_choice& choice)
{
    // An answer asked for again covers only the edits that arrived since the
    // earlier ones, which stand.
    std::erase_if(*answers, [&](const pending_choice& earlier) {
        return earlier.doc == choice.doc &&
               (earlier.serial != choice.serial || earlier.edits_seen >= choice.edits_seen);
    });
    answers->push_back(choice);
    ai_text_document* text = loaded_as<ai_text_document>(choice.doc);
    if (text == nullptr) {
        return;
    }
    std::vector<ai_text_document::edits_answer> held;
    for (const pending_choice& given : *answers) {
        if (given.doc == choice.doc) {
            held.push_back({given.edits_seen, given.answer == pending_edits_action::reject_all});
        }
    }
    text->hold_answers(answers, std::move(held));
}

void multi_document_manager::release_answers(const std::vector<pending_choice>& answers, bool go_on)
{
    std::vector<penwise::document*> released;
    for (const pending_choice& choice : answers) {
        if (!is_open(choice.doc, choice.serial) ||
            std::find(released.begin(), released.end(), choice.doc) != released.end()) {
            continue;
        }
        released.push_back(choice.doc);
        if (ai_text_document* text = loaded_as<ai_text_document>(choice.doc)) {
            if (go_on) {
                text->settle_pending_edits();
            }
            text->hold_answers({}, {});
        }
    }
}

void multi_document_manager::save_all_settled(const std::function<void(bool)>& done)
{
    auto cloud = std::make_shared<std::vector<penwise::document*>>();
    auto files = std::make_shared<std::vector<penwise::document*>>();
    for (const auto& owned : open) {
        penwise::document* doc = owned.get();
        if (is_cloud_document(doc)) {
            if (has_changes_to_store(doc) || record_of(doc)->autosave_running) {
                cloud->push_back(doc);
            }
        } else if (has_changes_to_store(doc)) {
            files->push_back(doc);
        }
    }
    if (files->empty()) {
        run_cloud_step(cloud, false, done);
        return;
    }
    if (std::find(files->begin(), files->end(), selected) == files->end()) {
        set_selected_document(files->front());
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
    if (!has_changes_to_store(doc)) {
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
    if (force) {
        do_remove_document(doc);
        return;
    }
    close_as_answered(doc, nullptr);
}

void multi_document_manager::ask_before_close(penwise::document* doc, const answer_list& earlier)
{
    std::weak_ptr<char> watch = lifetime();
    const std::uint64_t serial = record_of(doc)->serial;
    set_selected_document(doc);
    ask_pending_edits(ui, doc->name(), [this, watch, doc, serial, earlier](pending_edits_action answer) {
        if (watch.expired()) {
            return;
        }
        if (!is_open(doc, serial) || answer == pending_edits_action::cancel) {
            if (earlier) {
                release_answers(*earlier, false); // the edits stay pending
            }
            return;
        }
        const answer_list answers = earlier ? earlier : std::make_shared<std::vector<pending_choice>>();
        hold_answer(answers, {doc, serial, answer, edits_arrived(doc)});
        close_as_answered(doc, answers);
    });
}

void multi_document_manager::close_as_answered(penwise::document* doc, const answer_list& answers)
{
    // Run when the close is over and the document still open: its pending
    // edits stay pending. A document that closes takes them along.
    const auto stay_open = [this, answers] {
        if (answers) {
            release_answers(*answers, false);
        }
    };
    if (!answered(doc, answers)) {
        // The user's choice on the assistant's edits comes first; the save
        // question, or the save of a cloud document, follows with that choice.
        // Edits that arrived after an answer are asked about; earlier answers stand.
        ask_before_close(doc, answers);
        return;
    }
    if (!has_changes_to_store(doc)) {
        do_remove_document(doc);
        return;
    }
    std::weak_ptr<char> watch = lifetime();
    const std::uint64_t serial = record_of(doc)->serial;
    if (is_cloud_document(doc)) {
        // Saved without a question; after a failed save the user decides whether
        // the document closes without its changes.
        blocked_operation_started(saving_text(doc->name()));
        track_save(
            doc, [doc](const penwise::document::save_callback& finish) { return doc->save(finish); },
            [this, watch, doc, serial, answers, stay_open](const async::async_result<bool>& result) {
                blocked_operation_finished();
                if (saved(result)) {
                    // Closes unless it was changed while saving; edits that
                    // arrived meanwhile are asked about first.
                    close_as_answered(doc, answers);
                    return;
                }
                ask_discard(ui, doc->name(), result, [this, watch, doc, serial, stay_open](bool discard) {
                    if (watch.expired()) {
                        return;
                    }
                    if (discard && is_open(doc, serial)) {
                        close_document(doc, true);
                    } else {
                        stay_open();
                    }
                });
            },
            [this] { blocked_operation_finished(); });
        return;
    }
    set_selected_document(doc);
    ask<close_action>(
        ui,
        [&](const std::function<void(close_action)>& answer) { ui.confirm_close_document(doc->name(), answer); },
        [this, watch, doc, serial, answers, stay_open](close_action answer) {
            if (watch.expired() || !is_open(doc, serial)) {
                return;
            }
            switch (answer) {
            case close_action::save:
                blocked_operation_started(saving_text(doc->name()));
                save(doc, [this, watch, doc, serial, answers, stay_open](bool was_saved) {
                    if (watch.expired()) {
                        return;
                    }
                    blocked_operation_finished();
                    if (!was_saved || !is_open(doc, serial)) {
                        stay_open();
                    } else if (answered(doc, answers)) {
                        do_remove_document(doc);
                    } else {
                        close_as_answered(doc, answers); // asks about the edits that arrived meanwhile
                    }
                });
                break;
            case close_action::discard:
                do_remove_document(doc);
                break;
            case close_action::cancel:
                stay_open();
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
