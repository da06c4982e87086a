#pragma once

#include <functional>

// The global Esc hot key. Implemented by HotkeyManager (src/input).
class EscHotkey {
public:
    virtual ~EscHotkey() = default;
    // While registered, every Esc press calls `handler` once, on the GUI thread.
    // Registering again replaces the handler.
    virtual void registerEsc(std::function<void()> handler) = 0;
    virtual void unregisterEsc() = 0;
};
