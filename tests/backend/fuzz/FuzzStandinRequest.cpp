// libFuzzer target: any bytes as what one client sends on one connection to the
// stand-in. Request heads go through our reader and its limits, then cpp-httplib
// parses and routes them to handlers that read what the stand-in's handlers read
// (query, form and JSON body, bearer token). Nothing may crash, hang or read
// out of bounds, and the head reader must keep its own promises.
#include "backend/standin/GuardedHttpServer.h"
#include "backend/standin/Jwt.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <cstdint>

namespace {

// The client's bytes, handed out a few at a time as a socket would.
class ScriptedConnection : public ConnectionStream {
public:
    ScriptedConnection(const std::uint8_t* data, std::size_t size)
        : m_data(reinterpret_cast<const char*>(data))
        , m_size(size)
    {
    }
    ssize_t fill(int) override
    {
        const std::size_t n = std::min<std::size_t>(m_size - m_offset, 997);
        buffered().append(m_data + m_offset, n);
        m_offset += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    socket_t socket() const override { return -1; }

private:
    const char* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

void readLikeTheStandin(const httplib::Request& request, httplib::Response& response)
{
    QUrlQuery query;
    for (const auto& [key, value] : request.params)
        query.addQueryItem(QString::fromStdString(key), QString::fromStdString(value));
    const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body));
    const QString authorization = QString::fromStdString(request.get_header_value("Authorization"));
    const Jwt::Verification verified
        = Jwt::verify(authorization.mid(7).trimmed().toUtf8(), "fuzzing-secret-of-at-least-32-bytes!", 0);
    response.status = verified.claims ? 200 : (body.isObject() || !query.isEmpty() ? 400 : 401);
    response.set_content(request.matches.size() > 1 ? request.matches[1].str() : std::string(), "text/plain");
}

GuardedHttpServer& server()
{
    static GuardedHttpServer* const instance = [] {
        GuardedHttpServer::Limits limits;
        limits.requestsPerConnection = 20;
        auto* http = new GuardedHttpServer(limits);
        http->set_payload_max_length(std::size_t{1024} * 1024);
        http->Get("/auth/v1/authorize", readLikeTheStandin);
        http->Post("/auth/v1/authorize/consent", readLikeTheStandin);
        http->Post("/auth/v1/token", readLikeTheStandin);
        http->Get("/auth/v1/user", readLikeTheStandin);
        http->Get(R"(/rest/v1/([^/]+))", readLikeTheStandin);
        http->Post(R"(/rest/v1/([^/]+))", readLikeTheStandin);
        http->Get(".*", readLikeTheStandin);
        return http;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const RequestHeadLimits limits;
    const RequestHeadCheck head = checkRequestHead(input, limits);
    if (head.state == RequestHeadCheck::State::Complete
        && (head.length > input.size() || head.length > limits.maxBytes))
        __builtin_trap();
    if (head.state == RequestHeadCheck::State::NeedMore && input.size() > limits.maxBytes)
        __builtin_trap();

    ScriptedConnection connection(data, size);
    server().serveConnection(connection);
    return 0;
}
