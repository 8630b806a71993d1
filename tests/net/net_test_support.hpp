#pragma once

#include "cloud_stand_in.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/net/cloud_wire.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace penwise::test {

/// A REST cloud client over real HTTP against the stand-in service on 127.0.0.1.
struct rest_fixture : testing::Test {
    cloud_stand_in service;
    net::http_client http{std::make_unique<net::qt_http_client_impl>()};
    net::http_cloud_client cloud{http};
    std::ostringstream log_text;

    rest_fixture() { cloud.set_url(net::wire::from_utf8(service.base_url())); }

    ~rest_fixture() override { process_pending_events(); }

    /// Signs in as a fresh verified account of the service.
    void sign_in(const std::string& email = "ann@example.com")
    {
        const std::string key = service.add_user(email, "secret-1", "Ann");
        cloud.set_user(net::wire::from_utf8(email));
        cloud.set_api_key(net::wire::from_utf8(key));
    }

    /// Runs one operation and waits for its completion.
    template <class T, class Start>
    async::async_result<T> run(Start start)
    {
        std::optional<async::async_result<T>> out;
        int calls = 0;
        auto handle = start([&](const async::async_result<T>& result) {
            out = result;
            ++calls;
        });
        EXPECT_TRUE(wait_until([&] { return out.has_value(); })) << "no completion";
        EXPECT_EQ(calls, 1);
        return out.value_or(async::async_result<T>::failure(L"<no completion>"));
    }

    [[nodiscard]] const cloud_request& last_request() const { return service.requests().back(); }
};

} // namespace penwise::test
