#pragma once
// Fakes of the account's seams: a token source that counts and can fail, and a scripted HTTP client
// whose requests are recorded and answered by a handler that may block (to hold a refresh on the wire)
// or throw a transport error.

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace scrivet::test {

class FakeTokens final : public TokenProvider {
public:
    std::string accessToken(const CancelToken& = {}) override {
        ++accessCount;
        if (accessError) std::rethrow_exception(accessError);
        return "token-" + std::to_string(accessCount.load());
    }
    std::string refreshedToken(const CancelToken& = {}) override {
        ++refreshCount;
        if (refreshError) std::rethrow_exception(refreshError);
        return "refreshed-" + std::to_string(refreshCount.load());
    }
    // No refresh ever replaces a token here by itself: a refused one is always refreshed.
    std::string replacing(const std::string&, const CancelToken& token = {}) override { return refreshedToken(token); }
    std::atomic<int> accessCount{0};
    std::atomic<int> refreshCount{0};
    std::exception_ptr accessError;
    std::exception_ptr refreshError;
};

class ScriptedHttpClient final : public HttpClient {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit ScriptedHttpClient(Handler handler) : handler_(std::move(handler)) {}

    std::unique_ptr<HttpResponseStream> open(HttpRequest request, CancelToken) override {
        {
            std::lock_guard guard(mutex_);
            requests_.push_back(request);
        }
        return HttpResponseStream::fromResponse(handler_(request));
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    std::size_t count(std::string_view pathFragment) const {
        std::lock_guard guard(mutex_);
        std::size_t n = 0;
        for (const auto& request : requests_) n += request.url.find(pathFragment) != std::string::npos;
        return n;
    }

private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

inline HttpResponse reply(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

} // namespace scrivet::test
