/*
 * Serves HTTP on a loopback TCP port with fixed limits on threads, queued connections, request
 * heads and time. serve runs the accept loop on the calling thread and hands each socket through a
 * bounded ConnectionQueue to a fixed set of worker threads. A worker wraps the socket in a
 * SocketStream and runs serveConnection, which for each request waits in awaitHead until
 * checkRequestHead judges the buffered head, answers oversized or malformed heads itself, and
 * passes complete ones to process_request. Bytes read during the check stay in the stream's
 * buffer, so process_request reads the same request through read. bindLoopback must succeed before
 * serve; stopServing sets m_stopping and shuts the listener so serve drains the queue and joins
 * the workers.
 */
#include "backend/standin/GuardedHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline)
{
    // Negative time left is clamped to 0, which makes poll return at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// An accepted TCP connection.
class SocketStream : public ConnectionStream {
public:
    SocketStream(int fd, int writeTimeoutMs)
        : m_fd(fd)
        , m_writeTimeoutMs(writeTimeoutMs)
    {
    }

    // Returns -1 on timeout or poll failure, 0 when the peer has closed, and otherwise the number
    // of bytes appended to the buffer.
    ssize_t fill(int timeoutMs) override
    {
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1)
            return -1;
        char chunk[16 * 1024];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0)
            buffered().append(chunk, static_cast<size_t>(n));
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        pollfd wait{m_fd, POLLOUT, 0};
        if (::poll(&wait, 1, m_writeTimeoutMs) != 1)
            return -1;
        // Sends once and may send fewer bytes than asked, so callers loop; MSG_NOSIGNAL makes a
        // closed peer give an error instead of SIGPIPE.
        return ::send(m_fd, ptr, size, MSG_NOSIGNAL);
    }

    // After a refusal the write side is closed and incoming data is read away for up to one second
    // or 1 MiB (1 << 20 bytes), because closing a socket with unread data can make the kernel send
    // a reset that discards the answer before the client reads it.
    void finishRefusal() override
    {
        ::shutdown(m_fd, SHUT_WR);
        const auto until = Clock::now() + std::chrono::seconds(1);
        char sink[16 * 1024];
        for (size_t drained = 0; drained < (size_t{1} << 20);) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, millisecondsUntil(until)) != 1)
                return;
            const ssize_t n = ::recv(m_fd, sink, sizeof sink, 0);
            if (n <= 0)
                return;
            drained += static_cast<size_t>(n);
        }
    }

    socket_t socket() const override { return m_fd; }

private:
    int m_fd;
    int m_writeTimeoutMs;
};

// Accepted connections waiting for a worker.
class ConnectionQueue {
public:
    explicit ConnectionQueue(size_t capacity)
        : m_capacity(capacity)
    {
    }
    // Returns false when capacity connections are already waiting; serve then closes that socket
    // at once instead of queueing it.
    bool push(int fd)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_fds.size() >= m_capacity)
                return false;
            m_fds.push_back(fd);
        }
        // The notify comes after the lock is released, so the woken worker need not wait for it.
        m_ready.notify_one();
        return true;
    }
    // The next connection, or -1 once closed and empty.
    int pop()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_fds.empty() || m_closed; });
        // After close, queued connections are still handed out; -1 comes only when none are left.
        if (m_fds.empty())
            return -1;
        const int fd = m_fds.front();
        m_fds.pop_front();
        return fd;
    }
    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        // Wakes every worker so each one sees the closed flag and leaves.
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<int> m_fds;
    size_t m_capacity;
    bool m_closed = false;
};

} // namespace

ssize_t ConnectionStream::read(char* ptr, size_t size)
{
    // Only an empty buffer triggers a socket read, so bytes left over from awaitHead are returned
    // first; 0 means the peer closed, -1 a timeout or error.
    if (m_buffered.empty()) {
        const ssize_t received = fill(m_readTimeoutMs);
        if (received <= 0)
            return received;
    }
    const size_t n = std::min(size, m_buffered.size());
    std::memcpy(ptr, m_buffered.data(), n);
    m_buffered.erase(0, n);
    return static_cast<ssize_t>(n);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    // Always reports the loopback address and port 0, whatever the peer; bindLoopback only accepts
    // loopback connections.
    ip = "127.0.0.1";
    port = 0;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    ip = "127.0.0.1";
    port = 0;
}

GuardedHttpServer::GuardedHttpServer(Limits limits)
    : m_limits(limits)
{
    // What the answers' Keep-Alive header tells clients.
    set_keep_alive_max_count(static_cast<size_t>(m_limits.requestsPerConnection));
    // The Keep-Alive timeout is in whole seconds and at least 1: an idle limit of 500 ms gives 1,
    // one of 5000 ms gives 5.
    set_keep_alive_timeout(std::max(1, m_limits.idleTimeoutMs / 1000));
}

GuardedHttpServer::~GuardedHttpServer()
{
    if (m_listener >= 0)
        ::close(m_listener);
}

quint16 GuardedHttpServer::bindLoopback(quint16 port)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return 0;
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which getsockname then reports.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(m_listener, 128) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listener);
        m_listener = -1;
        // 0 signals failure, since no bound port is 0.
        return 0;
    }
    return ntohs(address.sin_port);
}

void GuardedHttpServer::serve()
{
    // The queue lives on serve's stack and the workers hold it by reference; serve joins every
    // worker before returning, so the queue outlives them.
    ConnectionQueue queue(static_cast<size_t>(m_limits.queuedConnections));
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(m_limits.workers));
    for (int i = 0; i < m_limits.workers; ++i)
        workers.emplace_back([this, &queue] {
            for (int fd = queue.pop(); fd >= 0; fd = queue.pop()) {
                // m_limits.ioTimeoutMs bounds each wait to write; serveConnection sets the same
                // value as the read timeout.
                SocketStream stream(fd, m_limits.ioTimeoutMs);
                serveConnection(stream);
                ::close(fd);
            }
        });
    while (!m_stopping) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors are treated as passing, and the loop accepts again.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            break; // the listener was shut down
        }
        // A full queue sheds the connection by closing it unanswered.
        if (!queue.push(fd))
            ::close(fd);
    }
    // Closing lets the workers finish what is queued and then exit, so every accepted socket is
    // served or closed before serve returns.
    queue.close();
    for (std::thread& worker : workers)
        worker.join();
}

void GuardedHttpServer::stopServing()
{
    // shutdown on the listener makes a blocked accept4 fail, so the accept loop sees m_stopping
    // and leaves.
    m_stopping = true;
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR);
}

RequestHeadCheck GuardedHttpServer::awaitHead(ConnectionStream& stream, bool firstRequest)
{
    // Between requests a connection may idle briefly; once a head has begun it
    // must be complete by the deadline, however slowly its bytes come.
    if (stream.buffered().empty() && !firstRequest && stream.fill(m_limits.idleTimeoutMs) <= 0)
        return {};
    // Example: with headTimeoutMs 5000, a head that trickles in one byte per second is cut off
    // after 5 seconds even though each read succeeds.
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_limits.headTimeoutMs);
    for (;;) {
        const RequestHeadCheck check = checkRequestHead(stream.buffered(), m_limits.head);
        if (check.state != RequestHeadCheck::State::NeedMore)
            return check;
        const int left = millisecondsUntil(deadline);
        // On timeout, stop or a closed peer the last NeedMore check is returned, and
        // serveConnection then ends the connection without an answer.
        if (left == 0 || m_stopping || stream.fill(left) <= 0)
            return check;
    }
}

void GuardedHttpServer::refuse(ConnectionStream& stream, int status, const char* reason, const char* message)
{
    // The message goes into the JSON unescaped; the callers here pass fixed texts.
    const std::string body = std::string(R"({"message":")") + message + "\"}";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + ' ' + reason
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    // Loops over partial writes and gives up silently at the first failure, since the connection
    // ends either way.
    for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = stream.write(answer.data() + sent, answer.size() - sent);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
    stream.finishRefusal();
}

void GuardedHttpServer::serveConnection(ConnectionStream& stream)
{
    using State = RequestHeadCheck::State;
    stream.setReadTimeout(m_limits.ioTimeoutMs);
    // Example: with requestsPerConnection 100, the hundredth request is served as the last one and
    // the connection then ends.
    for (int served = 0; served < m_limits.requestsPerConnection && !m_stopping; ++served) {
        // Only the first request skips the idle wait, so a fresh connection has the full head
        // deadline for its first bytes.
        const RequestHeadCheck head = awaitHead(stream, served == 0);
        if (head.state == State::TooLarge) {
            refuse(stream, 431, "Request Header Fields Too Large", "Request header fields too large");
            return;
        }
        if (head.state == State::Malformed) {
            refuse(stream, 400, "Bad Request", "Malformed request");
            return;
        }
        if (head.state != State::Complete)
            return;
        // last asks process_request to close after this answer, either because the per-connection
        // count is reached or because the server is stopping.
        const bool last = served + 1 == m_limits.requestsPerConnection || m_stopping;
        bool closed = false;
        // The connection ends on a processing failure, or when the request or its answer closed
        // it.
        if (!process_request(stream, last, closed, nullptr) || closed)
            return;
    }
}
