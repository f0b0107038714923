/*
 * Runs a one-thread HTTP server on a system-chosen loopback port. The constructor binds and
 * listens, then starts serve on a thread; serve accepts one connection at a time, stores the
 * request head under the mutex and replies with a fixed JSON answer. The destructor closes the
 * listener, which makes accept fail and ends the thread before the join.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/http_recorder_win.h"

namespace hub::test {

namespace {

struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        // Winsock 2.2 is started once for the process; the static object below calls WSACleanup at
        // exit.
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};

}  // namespace

HttpRecorder::HttpRecorder() {
    static WinsockUser winsock;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, read back by getsockname.
    address.sin_port = 0;
    int length = sizeof(address);
    // Any failure closes the socket and leaves port_ at 0 and no thread, so the destructor has
    // nothing to join.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(listener);
        return;
    }
    listener_ = listener;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpRecorder::~HttpRecorder() {
    if (listener_ != INVALID_SOCKET) closesocket(static_cast<SOCKET>(listener_));  // ends accept() in serve()
    if (thread_.joinable()) thread_.join();
}

std::string HttpRecorder::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HttpRecorder::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

void HttpRecorder::serve() {
    for (;;) {
        const SOCKET client = accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        std::string head;
        char buffer[4096];
        // Reads until the blank line ending the head or until 64 KiB; a request body is not read.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const int got = recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Without a blank line, find gives npos and the whole text read is kept, even when it
            // is empty.
            requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
        }
        // Content-Length 11 matches the eleven characters of the JSON body.
        static constexpr char kAnswer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
            "{\"ok\":true}";
        send(client, kAnswer, static_cast<int>(sizeof(kAnswer) - 1), 0);
        // Ends the sending side before closing so the client sees a normal end of the response.
        shutdown(client, SD_SEND);
        closesocket(client);
    }
}

}  // namespace hub::test
