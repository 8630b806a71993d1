/*
 * Provides simple documents and a ready-made manager for testing how documents are opened, saved
 * and closed. The documents keep their text in a string, but save through the real text codec or
 * the cloud list, and their public fields let a test force errors and outside changes. The fixture
 * joins a fake cloud service, a document list, scripted dialogs and a manager, and writes the
 * manager's signals into `events`. Save results arrive through the event queue, so a test has to
 * run it before it checks an outcome.
 */
#pragma once

#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "scripted_ui.hpp"
#include "test_support.hpp"

#include <exception>
#include <optional>
#include <stdexcept>

namespace penwise::test {

/// A file document holding its text as a string, saved through the real text
/// file codec with the file document's error texts and reported on a later turn.
class plain_file_document : public file_document {
public:
    // An empty path makes an untitled document that goes by `fallback`. The initial content does
    // not count as an edit, so `modified` starts false.
    plain_file_document(std::filesystem::path p, std::wstring fallback, async::event_queue& q, std::wstring content = {})
        : file_document(std::move(p), std::move(fallback)), text(std::move(content)), queue(q)
    {
    }
    // A test that copied the shared flag beforehand can still read it here, after the document
    // itself is gone.
    ~plain_file_document() override { *destroyed = true; }

    bool is_modified() const override { return modified; }
    bool changed_on_disk() const override { return changed_elsewhere; }
    void accept_change_on_disk() override { changed_elsewhere = false; }
    async::operation_handle save(const save_callback& callback) override
    {
        // Works once: `std::exchange` empties the field, so the next save takes the normal way.
        // The document's own text is not written and `modified` keeps its value.
        if (!replaced_while_saving.empty()) {
            // Another program replaces the file before the rename: nothing is replaced here.
            write_file(path, std::exchange(replaced_while_saving, {}));
            changed_elsewhere = true;
            auto result = save_result(path, file_write_status::changed);
            // Captures the callback and result by value and not `this`, so the report still works
            // if the document is destroyed before that turn.
            return queue.post_action([callback, result] {
                if (callback) {
                    callback(result);
                }
            });
        }
        return save_file(path, callback);
    }
    // The file is written during the call and only the report waits for the queue, so
    // `is_modified()` may already be false before the callback runs. A failed write leaves both
    // flags alone. Neither fault field is cleared, so saves go on throwing until the test resets
    // it; `save_throws` is looked at first.
    async::operation_handle save_file(const std::filesystem::path& target, const save_callback& callback) override
    {
        if (!save_throws.empty()) {
            throw std::runtime_error(save_throws);
        }
        if (save_fault) {
            std::rethrow_exception(save_fault);
        }
        auto result = save_text_file(target, text);
        if (result.value) {
            set_modified(false);
            changed_elsewhere = false;
        }
        return queue.post_action([callback, result] {
            if (callback) {
                callback(result);
            }
        });
    }

    void edit(std::wstring content)
    {
        text = std::move(content);
        set_modified(true);
    }
    // Signals real changes only, so a second edit of a modified document is silent. The value is
    // stored before the signal, so a handler that asks `is_modified()` gets the new answer.
    void set_modified(bool value)
    {
        if (value != modified) {
            modified = value;
            modified_changed(value);
        }
    }

    std::wstring text;
    bool modified = false;
    std::string save_throws; ///< when set, a save throws this message instead of starting
    std::exception_ptr save_fault; ///< when set, a save throws it instead of starting
    bool changed_elsewhere = false; ///< what `changed_on_disk` answers until the next save
    std::string replaced_while_saving; ///< when set, the next save meets this content written by another program
    // Shared so that it can outlive the document; becomes true in the destructor.
    std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);

private:
    async::event_queue& queue;
};

/// A cloud document holding its text as a string, saved through the list.
class plain_cloud_document : public cloud_document {
public:
    plain_cloud_document(cloud_document_list& l, cloud_document_list_item* i) : cloud_document(l, i) {}
    ~plain_cloud_document() override { *destroyed = true; }

    bool is_modified() const override { return modified; }
    async::operation_handle save(const save_callback& callback) override
    {
        if (!save_throws.empty()) {
            throw std::runtime_error(save_throws);
        }
        if (item == nullptr) {
            return {}; // the entry is gone; never reports
        }
        // The list may answer after this document is gone, so the callback asks this flag before
        // it touches `this`.
        std::weak_ptr<bool> watch = destroyed;
        const auto stored = string_to_utf8(text);
        return list.save(item, bytes_of(stored), [this, watch, callback](const async::async_result<bool>& r) {
            if (alive(watch) && r.value) {
                set_modified(false);
            }
            // Runs even if the document is gone, since the caller still waits for its result. For
            // a living document the modified flag is already up to date by then.
            if (callback) {
                callback(r);
            }
        });
    }
    /// Starts an autosave the way the cloud AI text document does.
    void autosave()
    {
        // Announced before the save starts, so the start comes before the finish even if the save
        // were to report at once.
        autosave_started();
        std::weak_ptr<bool> watch = destroyed;
        // Detaching and then releasing lets the save go on after this method returns, with no
        // handle kept. An empty handle detaches to null and leaves nothing to release.
        if (auto* op = save([this, watch](const auto&) {
                          if (alive(watch)) {
                              autosave_finished();
                          }
                      }).detach()) {
            op->release_operation();
        }
    }
    void edit(std::wstring content)
    {
        text = std::move(content);
        set_modified(true);
    }
    void set_modified(bool value)
    {
        if (value != modified) {
            modified = value;
            modified_changed(value);
        }
    }

    std::wstring text;
    bool modified = false;
    std::string save_throws; ///< when set, a save throws this message instead of starting
    std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);

private:
    // A document counts as gone in two cases: the flag was freed with it, or a test's copy keeps
    // the flag in being and it reads true. Checking `lock()` alone would miss the second.
    static bool alive(const std::weak_ptr<bool>& watch)
    {
        auto flag = watch.lock();
        return flag && !*flag;
    }
};

/// A placeholder whose loading the test completes.
class manual_loadable : public loadable_document {
public:
    using loadable_document::loadable_document;
    // Takes over the document and completes the load at once, so the test picks the moment.
    void finish(std::unique_ptr<penwise::document> doc) { set_loaded_document(std::move(doc)); }
};

/// A manager over the in-memory cloud backend with scripted dialogs; the
/// manager's notifications are recorded as lines of text.
struct manager_fixture : storage_fixture {
    // Declaration order matters: the list uses the fake service, and the manager, declared after
    // everything it refers to, is destroyed first, while `events` can still take its signals.
    net::fake_cloud_client fake{queue};
    cloud_document_list list{queue, *settings, std::make_unique<cloud_document_storage>(fake),
                             std::make_unique<filesystem_document_storage>(dir() / "local", *settings, queue, "local")};
    scripted_ui ui{queue};
    std::vector<std::string> events;
    std::unique_ptr<multi_document_manager> manager;

    manager_fixture()
    {
        // Lets the list finish its queued work before the manager sees it, so the entries are
        // there when a test begins.
        run();
        manager = std::make_unique<multi_document_manager>(list, queue, ui, *settings, [this](cloud_document_list_item* item) {
            return std::make_unique<plain_cloud_document>(list, item);
        });
        watch_manager();
    }

    // Connects to the current manager only; a test that puts another in its place must call this
    // again. Signals sent while the manager is being constructed are not recorded.
    void watch_manager()
    {
        auto& m = *manager;
        m.selected_cloud_document_changed.connect([this](cloud_document_list_item* i) {
            events.push_back("cloud selected " + (i ? string_to_utf8(i->name) : std::string("null")));
        });
        m.before_document_selected.connect([this] { events.push_back("before"); });
        m.after_document_selected.connect([this] { events.push_back("after"); });
        m.selected_loaded_document_changed.connect([this](document* d) { events.push_back("loaded " + name_of(d)); });
        m.modified_changed.connect([this](bool v) { events.push_back(v ? "modified" : "clean"); });
        m.operation_started.connect([this](const std::wstring& t) { events.push_back("started " + string_to_utf8(t)); });
        m.operation_finished.connect([this](const std::wstring& t) { events.push_back("finished " + string_to_utf8(t)); });
        m.blocked_operation_started.connect([this](const std::wstring& t) { events.push_back("blocked " + string_to_utf8(t)); });
        m.blocked_operation_finished.connect([this] { events.push_back("unblocked"); });
        m.document_added.connect([this](document* d) { events.push_back("added " + name_of(d)); });
        m.document_removed.connect([this](document* d) { events.push_back("removed " + name_of(d)); });
        m.recent_files_changed.connect([this] { events.push_back("recent"); });
    }

    static std::string name_of(const document* d) { return d ? string_to_utf8(d->name()) : "null"; }

    // Writes the file first so that disk and document start with equal content. The factory refers
    // to locals, so it must run before this returns. The result is null if the selected document
    // is of another kind.
    plain_file_document* open_file(const std::string& file, const std::string& content = "old")
    {
        const auto path = dir() / file;
        write_file(path, content);
        manager->add_document([&] { return std::make_unique<plain_file_document>(path, L"", queue, string_from_utf8(content)); });
        return dynamic_cast<plain_file_document*>(manager->selected_document());
    }
    plain_file_document* open_untitled()
    {
        manager->new_document([this](const std::wstring& name) { return std::make_unique<plain_file_document>("", name, queue); });
        return dynamic_cast<plain_file_document*>(manager->selected_document());
    }
    // Returns what is selected right after the call, without running the queue.
    plain_cloud_document* open_cloud(std::size_t index)
    {
        manager->open_cloud_document(list.items().at(index).get());
        return dynamic_cast<plain_cloud_document*>(manager->selected_document());
    }
    std::string server_content(std::int32_t id)
    {
        std::string content = "<none>";
        auto handle = fake.load_document(id, [&](const async::async_result<std::vector<std::byte>>& r) {
            content = r.value ? text_of(*r.value) : "<error>";
        });
        run();
        return content;
    }
    // Matches the start of a line: with `before`, `after`, `before` recorded, `count("before")` is
    // 2. `blocked` does not match `unblocked`.
    std::size_t count(const std::string& prefix) const
    {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
            return e.starts_with(prefix);
        }));
    }

    std::optional<bool> outcome;
    int outcome_calls = 0;
    // `outcome` keeps the latest answer and stays empty until there is one, while `outcome_calls`
    // shows whether the callback ran more than once. The callback refers to the fixture, so it
    // must not be called after the fixture is gone.
    std::function<void(bool)> result_callback()
    {
        return [this](bool ok) {
            outcome = ok;
            ++outcome_calls;
        };
    }
};

} // namespace penwise::test
