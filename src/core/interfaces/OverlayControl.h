#pragma once

// The pill window as the dictation flow drives it. Implemented by OverlayPanel (src/ui/overlay).
class OverlayControl {
public:
    virtual ~OverlayControl() = default;
    // Moves the pill to the bottom centre of the screen under the mouse.
    virtual void recenter() = 0;
    // Shows the pill without taking focus.
    virtual void show() = 0;
};
