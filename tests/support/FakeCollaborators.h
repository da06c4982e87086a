/*
 * Gathers one fake of each dictation collaborator and hands out a wiring whose fields point into
 * this object, so the object must outlive any controller built from that wiring and must not be
 * copied or moved after wiring().
 */
#pragma once
// Every collaborator of the dictation controller as a fake, wired together.

#include "app/DictationController.h"
#include "support/FakeParts.h"

struct FakeCollaborators {
    FakeSession session;
    FakeEscHotkey esc;
    FakeOverlay overlay;
    FakeTextDelivery paste;
    FakeDictationSync sync;
    FakeMenuBar menuBar;
    FakeClock clock;
    bool fluidSupported = true;

    DictationCollaborators wiring()
    {
        DictationCollaborators with;
        with.session = &session;
        with.escHotkey = &esc;
        with.overlay = &overlay;
        with.paste = &paste;
        with.sync = &sync;
        with.menuBar = &menuBar;
        // The flag is read at each call rather than when wiring() runs, so a test can flip
        // fluidSupported after the controller exists.
        with.fluidEngineSupported = [this] { return fluidSupported; };
        with.clock = &clock;
        return with;
    }
};
