// Plays a second launch: single_instance_probe <socket path> [arguments...]
// prints the outcome of SingleInstance::start and exits with 0 for HandedOver,
// 2 for Unresponsive, 3 for Primary, 4 for Unavailable.
//
// single_instance_probe --listen <socket path> plays a foreign listener instead:
// it takes one connection from anyone, answers "ok" and prints what it was sent.
// single_instance_probe --send <socket path> <line> plays a foreign sender: it
// sends the line whoever listens and prints "Answer <answer>" or "NoAnswer".
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A local socket and the address of `path`, or -1 when the path does not fit.
int socketFor(const QByteArray& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return -1;
    std::copy(path.begin(), path.end(), address.sun_path);
    return socket(AF_UNIX, SOCK_STREAM, 0);
}

int listenAsAnyone(const QByteArray& path)
{
    sockaddr_un address{};
    const int fd = socketFor(path, address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
        return 5;
    chmod(path.constData(), 0777);
    std::puts("Listening");
    std::fflush(stdout);
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 20000) != 1)
        return 6;
    const int peer = accept(fd, nullptr, nullptr);
    std::string received;
    char buffer[4096];
    ssize_t n = 0;
    while (received.find('\n') == std::string::npos && (n = read(peer, buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<size_t>(n));
    const ssize_t written = write(peer, "ok\n", 3);
    std::printf("Received %s\n", received.c_str());
    close(peer);
    close(fd);
    return written == 3 ? 0 : 7;
}

int sendToAnyone(const QByteArray& path, const QByteArray& line)
{
    sockaddr_un address{};
    const int fd = socketFor(path, address);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 5;
    const QByteArray request = line + '\n';
    if (write(fd, request.constData(), static_cast<size_t>(request.size())) != request.size())
        return 7;
    std::string answer;
    char buffer[256];
    pollfd waiting{fd, POLLIN, 0};
    ssize_t n = 0;
    while (poll(&waiting, 1, 3000) == 1 && (n = read(fd, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    if (answer.empty())
        std::puts("NoAnswer");
    else
        std::printf("Answer %s\n", answer.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 2 && arguments[0] == QLatin1String("--listen"))
        return listenAsAnyone(QFile::encodeName(arguments[1]));
    if (arguments.size() == 3 && arguments[0] == QLatin1String("--send"))
        return sendToAnyone(QFile::encodeName(arguments[1]), arguments[2].toUtf8());
    if (arguments.isEmpty())
        return 64;
    SingleInstance instance(arguments.takeFirst());
    switch (instance.start(arguments)) {
    case SingleInstance::Outcome::HandedOver:
        std::puts("HandedOver");
        return 0;
    case SingleInstance::Outcome::Unresponsive:
        std::puts("Unresponsive");
        return 2;
    case SingleInstance::Outcome::Primary:
        std::puts("Primary");
        return 3;
    case SingleInstance::Outcome::Unavailable:
        std::puts("Unavailable");
        return 4;
    }
    return 1;
}
