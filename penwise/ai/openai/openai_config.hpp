#pragma once

#include <functional>
#include <string>

namespace penwise {

namespace net {
class http_client;
}

/// The settings of OpenAI use: the client to send with, the user's key (a
/// secret: never logged or shown) and the model name.
class openai_config {
public:
    openai_config(net::http_client& client, std::wstring key, std::wstring model)
        : client(client), api_key(std::move(key)), model_name(std::move(model))
    {
    }

    [[nodiscard]] net::http_client& http_client() const { return client.get(); }
    [[nodiscard]] const std::wstring& key() const { return api_key; }
    [[nodiscard]] const std::wstring& model() const { return model_name; }

private:
    std::reference_wrapper<net::http_client> client;
    std::wstring api_key;
    std::wstring model_name;
};

} // namespace penwise
