// A bare HTTP server on a free loopback port of its own, for tests that must prove what reaches
// a host other than the service (or that nothing does): it records the head of every request and
// answers each with 200 and a small JSON body.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hub::test {

class HttpRecorder {
public:
    HttpRecorder();  // listening when port() is not 0
    ~HttpRecorder();
    HttpRecorder(const HttpRecorder&) = delete;
    HttpRecorder& operator=(const HttpRecorder&) = delete;

    [[nodiscard]] unsigned port() const { return port_; }
    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string origin() const;
    // The request line and headers of every request so far, oldest first.
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    void serve();

    std::uintptr_t listener_ = ~std::uintptr_t{0};  // a SOCKET; INVALID_SOCKET when not listening
    unsigned port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace hub::test
