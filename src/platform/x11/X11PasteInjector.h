#pragma once

#include "platform/PasteInjector.h"

#include <memory>
#include <vector>

class X11Connection;

// The clipboard through Qt and the paste keystroke through XTest, typed on the shared
// connection so the program's own push-to-talk watch and shortcuts ignore it.
class X11PasteInjector final : public PasteInjector {
public:
    explicit X11PasteInjector(std::shared_ptr<X11Connection> connection);

    void setClipboardText(const QString& text) override;
    PasteOutcome postPaste(PasteChord chord, bool evenIfModifiersHeld) override;

private:
    unsigned keycodeInCurrentLayout(unsigned long keysym);

    std::shared_ptr<X11Connection> m_connection;
};
