#pragma once

// A scripted agent back end: records every request and text action, and lets
// the test answer each one, or see that its handle was dropped.

#include "penwise/ai/agent.hpp"
#include "penwise/ai/tools.hpp"
#include "penwise/text/text_agent_impl.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace penwise::test {

/// One operation of the back end; `live` goes false when its handle is dropped.
class scripted_operation : public async::abstract_async_operation {
public:
    explicit scripted_operation(std::shared_ptr<bool> flag) : live(std::move(flag)) {}
    void cancel() override { *live = false; }
    void release_operation() override { delete this; }

private:
    std::shared_ptr<bool> live;
};

struct sent_request {
    bool is_message = false;
    std::wstring text;    // message text
    std::string call_id;  // function call result
    std::wstring output;  // function call result
    std::vector<std::string> tools;
    std::wstring instructions;
    ai::response_callback callback;
    std::shared_ptr<bool> live = std::make_shared<bool>(true);
};

struct sent_action {
    std::wstring instruction;
    std::wstring text;
    ai::message_callback callback;
    std::shared_ptr<bool> live = std::make_shared<bool>(true);
};

/// What the back end saw; shared with the test, since the agent owns the back end.
struct backend_record {
    std::vector<sent_request> requests;
    std::vector<sent_action> actions;
    std::vector<text::doc_access_mode> modes;

    /// Answers request `i` if its handle is still held; false when it was dropped.
    bool answer(std::size_t i, std::unique_ptr<ai::agent_response> response)
    {
        sent_request& r = requests.at(i);
        if (!*r.live) {
            return false;
        }
        *r.live = false;
        r.callback(async::async_result<std::unique_ptr<ai::agent_response>>::success(std::move(response)));
        return true;
    }
    bool answer_message(std::size_t i, const std::wstring& text)
    {
        return answer(i, std::make_unique<ai::message_response>(text));
    }
    bool answer_call(std::size_t i, const std::string& id, const std::wstring& name, const std::wstring& args)
    {
        return answer(i, std::make_unique<ai::function_call_response>(id, name, args));
    }
    bool answer_error(std::size_t i, const std::wstring& error)
    {
        sent_request& r = requests.at(i);
        if (!*r.live) {
            return false;
        }
        *r.live = false;
        r.callback(async::async_result<std::unique_ptr<ai::agent_response>>::failure(error));
        return true;
    }
    bool finish_action(std::size_t i, const async::async_result<std::wstring>& result)
    {
        sent_action& a = actions.at(i);
        if (!*a.live) {
            return false;
        }
        *a.live = false;
        a.callback(result);
        return true;
    }
};

inline async::operation_handle record_request(backend_record& record, std::unique_ptr<ai::agent_request>&& request,
                                              const ai::tool_def_list& defs, const std::wstring& instructions,
                                              const ai::response_callback& callback)
{
    sent_request r;
    if (const auto* m = dynamic_cast<const ai::message_request*>(request.get())) {
        r.is_message = true;
        r.text = m->text;
    } else if (const auto* f = dynamic_cast<const ai::function_call_result_request*>(request.get())) {
        r.call_id = f->call_id;
        r.output = f->output;
    }
    for (const auto* def : defs) {
        r.tools.push_back(def->get_name());
    }
    r.instructions = instructions;
    r.callback = callback;
    auto* op = new scripted_operation(r.live);
    record.requests.push_back(std::move(r));
    return async::operation_handle(op);
}

/// A back end of the plain agent loop (like the OpenAI one).
class scripted_backend : public ai::agent_impl {
public:
    explicit scripted_backend(std::shared_ptr<backend_record> r) : record(std::move(r)) {}

    async::operation_handle send_request(std::unique_ptr<ai::agent_request>&& request, const ai::tool_def_list& defs,
                                         const std::wstring& instructions,
                                         const ai::response_callback& callback) override
    {
        return record_request(*record, std::move(request), defs, instructions, callback);
    }

private:
    std::shared_ptr<backend_record> record;
};

/// A back end with one-shot text actions and the access mode (like the cloud one).
class scripted_text_backend : public text::text_agent_impl {
public:
    explicit scripted_text_backend(std::shared_ptr<backend_record> r) : record(std::move(r)) {}

    async::operation_handle send_request(std::unique_ptr<ai::agent_request>&& request, const ai::tool_def_list& defs,
                                         const std::wstring& instructions,
                                         const ai::response_callback& callback) override
    {
        return record_request(*record, std::move(request), defs, instructions, callback);
    }

    async::operation_handle text_action(const std::wstring& instruction, const std::wstring& text,
                                        const ai::message_callback& callback) override
    {
        sent_action a{instruction, text, callback};
        auto* op = new scripted_operation(a.live);
        record->actions.push_back(std::move(a));
        return async::operation_handle(op);
    }

    void set_access_mode(text::doc_access_mode mode) override { record->modes.push_back(mode); }

private:
    std::shared_ptr<backend_record> record;
};

} // namespace penwise::test
