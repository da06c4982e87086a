#include "platform/x11/X11Connection.h"

#include "core/LogManager.h"
#include "platform/x11/X11Keys.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <vector>

namespace {

// Xlib reports errors through one process-wide handler. A checked call points it at
// its own record; other errors on our connections are logged instead of ending the
// process, as Xlib's default handler would (a window of another program may vanish
// any time). Errors on displays that are not ours (Qt's) go to the handler that was
// there before. GUI thread only.
struct ErrorRecord {
    Display* display = nullptr;
    int firstError = 0;
};
ErrorRecord* g_checkedCall = nullptr;
std::vector<Display*> g_ourDisplays;
XErrorHandler g_previousHandler = nullptr;

int recordXError(Display* display, XErrorEvent* error)
{
    if (g_checkedCall && g_checkedCall->display == display) {
        if (g_checkedCall->firstError == 0)
            g_checkedCall->firstError = error->error_code;
        return 0;
    }
    if (std::find(g_ourDisplays.begin(), g_ourDisplays.end(), display) == g_ourDisplays.end())
        return g_previousHandler ? g_previousHandler(display, error) : 0;
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    printLine(QStringLiteral("[X11] Ignored X error: %1 (request %2)")
                  .arg(QString::fromLocal8Bit(text))
                  .arg(error->request_code));
    return 0;
}

unsigned maskOfKeysym(Display* display, const XModifierKeymap* map, KeySym keysym)
{
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == keycode)
                return 1u << modifier;
        }
    }
    return 0;
}

} // namespace

std::shared_ptr<X11Connection> X11Connection::open(const QString& displayName)
{
    static const bool handlerInstalled = [] {
        g_previousHandler = XSetErrorHandler(recordXError);
        return true;
    }();
    Q_UNUSED(handlerInstalled);

    const QByteArray name = displayName.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;
    g_ourDisplays.push_back(display);
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display)
    : m_display(display)
    , m_root(DefaultRootWindow(display))
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    m_hasXTest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);

    int opcode = 0;
    if (XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) {
        int xiMajor = 2;
        int xiMinor = 2; // raw events reach us even while another client holds a grab
        if (XIQueryVersion(display, &xiMajor, &xiMinor) == Success)
            m_xinputOpcode = opcode;
    }

    // Held keys repeat as presses only, so a shortcut's key-up handler runs once.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    readModifierMasks();

    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Connection::processPendingEvents);
    // Round trips (XSync, property reads) pull events into Xlib's queue without the
    // socket becoming readable again; drain them before the loop sleeps.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (XEventsQueued(m_display, QueuedAlready) > 0)
                processPendingEvents();
        });
    }
}

X11Connection::~X11Connection()
{
    delete m_notifier;
    XCloseDisplay(m_display);
    g_ourDisplays.erase(
        std::remove(g_ourDisplays.begin(), g_ourDisplays.end(), m_display), g_ourDisplays.end());
}

void X11Connection::readModifierMasks()
{
    XModifierKeymap* map = XGetModifierMapping(m_display);
    if (!map)
        return;
    m_modifierMasks.alt = maskOfKeysym(m_display, map, XK_Alt_L);
    m_modifierMasks.super = maskOfKeysym(m_display, map, XK_Super_L);
    m_modifierMasks.numLock = maskOfKeysym(m_display, map, XK_Num_Lock);
    if (m_modifierMasks.alt == 0)
        m_modifierMasks.alt = Mod1Mask;
    if (m_modifierMasks.super == 0)
        m_modifierMasks.super = Mod4Mask;
    XFreeModifiermap(map);
}

int X11Connection::addEventHandler(EventHandler handler)
{
    const int id = m_nextHandlerId++;
    m_handlers.emplace(id, std::move(handler));
    return id;
}

void X11Connection::removeEventHandler(int handlerId)
{
    m_handlers.erase(handlerId);
}

int X11Connection::checkedCall(const std::function<void()>& requests)
{
    ErrorRecord record{m_display, 0};
    ErrorRecord* outer = g_checkedCall;
    XSync(m_display, False); // errors of earlier requests are not ours to report
    // Whoever replaced the handler since, it is ours for the call.
    const XErrorHandler current = XSetErrorHandler(recordXError);
    g_checkedCall = &record;
    requests();
    XSync(m_display, False);
    g_checkedCall = outer;
    XSetErrorHandler(current);
    return record.firstError;
}

int X11Connection::addRawKeyEventHandler(EventHandler handler)
{
    if (m_rawKeyEventHandlers.empty())
        selectRawKeyEvents(true);
    const int id = addEventHandler(std::move(handler));
    m_rawKeyEventHandlers.insert(id);
    return id;
}

void X11Connection::removeRawKeyEventHandler(int handlerId)
{
    removeEventHandler(handlerId);
    if (m_rawKeyEventHandlers.erase(handlerId) == 1 && m_rawKeyEventHandlers.empty())
        selectRawKeyEvents(false);
}

void X11Connection::selectRawKeyEvents(bool enabled)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (enabled) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices; // once per key, whichever keyboard sent it
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISelectEvents(m_display, m_root, &mask, 1);
    XFlush(m_display);
}

void X11Connection::typeOwnKeys(const std::vector<KeyStroke>& strokes)
{
    processPendingEvents(); // the user's keys before ours are handled as usual
    m_typingOwnKeys = true;
    for (const KeyStroke& stroke : strokes)
        XTestFakeKeyEvent(m_display, stroke.keycode, stroke.press ? True : False, CurrentTime);
    // The server turns fake input into events before it answers the next request, so
    // after the round trip every event our keys caused is in the queue.
    XSync(m_display, False);
    processPendingEvents();
    m_typingOwnKeys = false;
}

unsigned long X11Connection::atom(const char* name)
{
    return XInternAtom(m_display, name, False);
}

std::map<unsigned, quint32> X11Connection::heldModifierKeys()
{
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    std::map<unsigned, quint32> held;
    for (unsigned keycode = 8; keycode < 256; ++keycode) {
        if (!(keys[keycode / 8] & (1 << (keycode % 8))))
            continue;
        const KeySym keysym = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(keycode), 0, 0);
        if (const quint32 flags = X11Keys::modifierFlagsOfKeysym(keysym))
            held[keycode] = flags;
    }
    return held;
}

void X11Connection::processPendingEvents()
{
    if (m_dispatching)
        return; // the outer loop picks up what arrived meanwhile
    m_dispatching = true;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            readModifierMasks();
        }
        const bool hasCookie = event.type == GenericEvent && XGetEventData(m_display, &event.xcookie);
        dispatch(event);
        if (hasCookie)
            XFreeEventData(m_display, &event.xcookie);
    }
    m_dispatching = false;
}

void X11Connection::dispatch(XEvent& event)
{
    // A handler may remove itself (or another) while it runs.
    std::vector<int> ids;
    ids.reserve(m_handlers.size());
    for (const auto& entry : m_handlers)
        ids.push_back(entry.first);
    for (int id : ids) {
        auto it = m_handlers.find(id);
        if (it != m_handlers.end()) {
            EventHandler handler = it->second;
            handler(event);
        }
    }
}
