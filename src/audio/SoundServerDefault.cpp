/*
 * Asks the sound server for its current default source through a short-lived PulseAudio connection
 * with a private main loop. The connection is started without autospawn, the loop is run until the
 * context is ready or has failed, then the server info is requested and its default source name
 * stored. A single deadline, fixed at the start, bounds both waits, and any failure or timeout
 * yields an empty array.
 */
#include "audio/SoundServerDefault.h"

#include <chrono>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

namespace {

using Clock = std::chrono::steady_clock;

// One short-lived connection with its own main loop, torn down in reverse order.
class ServerConnection {
public:
    ServerConnection()
        : m_loop(pa_mainloop_new())
        , m_context(m_loop ? pa_context_new(pa_mainloop_get_api(m_loop), "Quillvox") : nullptr)
    {
    }
    ~ServerConnection()
    {
        // The context is disconnected and released before its loop is freed, the reverse of
        // creation.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    pa_context* context() const { return m_context; }

    // Runs the loop until `done` holds or the deadline passes; false on timeout or failure.
    template <typename Done> bool runUntil(Done done, Clock::time_point deadline)
    {
        while (!done()) {
            // The time left is recomputed each turn and passed to prepare as its timeout in
            // microseconds, so one deadline bounds the whole wait.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0 || pa_mainloop_prepare(m_loop, int(left.count())) < 0
                || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

private:
    pa_mainloop* m_loop;
    pa_context* m_context;
};

void storeDefaultSource(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* answer = static_cast<QByteArray*>(userdata);
    // A null info or name leaves the answer empty.
    if (info != nullptr && info->default_source_name != nullptr)
        *answer = QByteArray(info->default_source_name);
}

} // namespace

namespace SoundServerDefault {

QByteArray currentSourceName(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ServerConnection connection;
    pa_context* context = connection.context();
    // NOAUTOSPAWN keeps the call from starting a server when none runs.
    if (context == nullptr || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return {};

    const bool connected = connection.runUntil(
        [context] {
            const pa_context_state_t state = pa_context_get_state(context);
            // Waiting stops on READY or on any failed or terminated state, so a refused connection
            // returns without waiting for the deadline.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        deadline);
    if (!connected || pa_context_get_state(context) != PA_CONTEXT_READY)
        return {};

    QByteArray answer;
    pa_operation* operation = pa_context_get_server_info(context, storeDefaultSource, &answer);
    if (operation == nullptr)
        return {};
    // The outcome of this wait is not checked: on timeout the answer stays empty unless the
    // callback already ran.
    connection.runUntil(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
    pa_operation_unref(operation);
    return answer;
}

} // namespace SoundServerDefault
