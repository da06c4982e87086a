/*
 * Ends the tool on SIGINT or SIGTERM with exit code 130. install() registers `handle`. prepare()
 * fills the spare of two fixed plans (a message and up to four paths), then makes it active. The
 * handler unlinks that plan's paths, writes its message and exits; with no plan (-1, set by clear)
 * it writes a plain notice. Switching between two buffers means the handler never reads a plan
 * while it is half rewritten.
 */
#include "Interruption.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <span>
#include <unistd.h>

namespace interruption {
namespace {

// Filled before a long step starts and read only by the handler, which may call
// nothing but async-signal-safe functions (write, unlink, _exit).
constexpr std::size_t kPathLength = 4096;
// The message holds up to 1023 bytes and each path up to 4095, plus the terminating NUL. A path
// whose first byte is NUL is an empty slot and is skipped.
struct Plan {
    std::array<char, 1024> message{};
    std::array<std::array<char, kPathLength>, 4> remove{};
};
Plan plans[2];
// The store in prepare or clear is a single sig_atomic_t write, so the handler sees either the old
// index or the new one.
volatile std::sig_atomic_t activePlan = -1;

void handle(int)
{
    const int index = activePlan;
    if (index >= 0) {
        for (const auto& path : plans[index].remove)
            if (path[0])
                ::unlink(path.data());
        const char* message = plans[index].message.data();
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, std::strlen(message));
    } else {
        static const char plain[] = "\nquillvox-transcribe: interrupted\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, plain, sizeof plain - 1);
    }
    ::_exit(130);
}

void copy(std::span<char> target, const QByteArray& text)
{
    // Truncates to leave room for the NUL. A 2000-byte text in the 1024-byte message keeps 1023
    // bytes, and an empty text writes only the NUL that marks a free slot.
    const std::size_t length = std::min(target.size() - 1, std::size_t(text.size()));
    std::memcpy(target.data(), text.constData(), length);
    target[length] = 0;
}

} // namespace

void install()
{
    struct sigaction action { };
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void prepare(const QString& message, const QStringList& removeOnInterrupt)
{
    // The handler keeps reading the active plan while the other one is filled.
    const int next = activePlan == 0 ? 1 : 0;
    Plan& plan = plans[next];
    copy(plan.message,
        (QStringLiteral("\nquillvox-transcribe: interrupted; ") + message + QLatin1Char('\n')).toLocal8Bit());
    for (std::size_t i = 0; i < plan.remove.size(); ++i)
        copy(plan.remove[i],
            i < std::size_t(removeOnInterrupt.size()) ? QFile::encodeName(removeOnInterrupt[int(i)])
                                                      : QByteArray());
    // Published only after every field is written, so an interrupt during filling still uses the
    // previous plan.
    activePlan = next;
}

void clear()
{
    activePlan = -1;
}

} // namespace interruption
