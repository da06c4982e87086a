#pragma once

#include "backend/standin/RequestHead.h"

#include <QtGlobal>
#include <atomic>
#include <httplib.h>
#include <string>

// One client connection as the server sees it: bytes received and not yet used,
// more of them on demand, and writes back. Reads serve the buffer first.
class ConnectionStream : public httplib::Stream {
public:
    // Receives more bytes into the buffer, waiting at most `timeoutMs`. Returns the
    // count added; 0 at the end of the stream, -1 on an error or timeout.
    virtual ssize_t fill(int timeoutMs) = 0;
    // After a refusal: stops sending and lets the peer's unread request drain, so
    // that it sees the answer instead of a reset connection.
    virtual void finishRefusal() { }

    std::string& buffered() { return m_buffered; }
    void setReadTimeout(int milliseconds) { m_readTimeoutMs = milliseconds; }

    bool is_readable() const override { return !m_buffered.empty(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;

private:
    std::string m_buffered;
    int m_readTimeoutMs = 5000;
};

// cpp-httplib's routing and request handling behind connection handling of our
// own, so that no client can hold the server: each request head must arrive
// whole within a deadline and within size and field-count limits (a slow or
// endless head is cut off, not waited for line by line), idle keep-alive
// connections are closed soon, and more workers run than a few idle
// connections can occupy. Binds to 127.0.0.1 only.
class GuardedHttpServer : public httplib::Server {
public:
    struct Limits {
        int workers = 32;
        // Pending connections beyond this are closed at once.
        int queuedConnections = 256;
        int headTimeoutMs = 5000;
        int idleTimeoutMs = 2000;
        // For each read of a body and each write of an answer.
        int ioTimeoutMs = 5000;
        int requestsPerConnection = 100;
        RequestHeadLimits head;
    };

    explicit GuardedHttpServer(Limits limits);
    GuardedHttpServer()
        : GuardedHttpServer(Limits{})
    {
    }
    ~GuardedHttpServer() override;

    // Binds 127.0.0.1:<port> (any free port for 0); the port bound, or 0.
    quint16 bindLoopback(quint16 port);
    // Accepts and serves connections until stopServing() is called from another thread.
    void serve();
    void stopServing();

    // Serves the requests of one connection until it ends, idles, times out or
    // breaks a limit. The stream stays the caller's.
    void serveConnection(ConnectionStream& stream);

private:
    RequestHeadCheck awaitHead(ConnectionStream& stream, bool firstRequest);
    static void refuse(ConnectionStream& stream, int status, const char* reason, const char* message);

    Limits m_limits;
    int m_listener = -1;
    std::atomic<bool> m_stopping = false;
};
