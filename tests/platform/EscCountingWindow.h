#pragma once
// A window of the test's own Qt connection (an X client apart from the desktop
// layer's connection) that counts the Esc presses it receives.

#include <QKeyEvent>
#include <QRasterWindow>
#include <QTest>
#include <gtest/gtest.h>

class EscCountingWindow : public QRasterWindow {
public:
    int escPresses = 0;

    // Shows the window at `geometry` and gives it the keyboard focus.
    ::testing::AssertionResult showFocused(const QRect& geometry)
    {
        setGeometry(geometry);
        show();
        if (!QTest::qWaitForWindowExposed(this))
            return ::testing::AssertionFailure() << "the window was not exposed";
        requestActivate();
        if (!QTest::qWaitForWindowActive(this))
            return ::testing::AssertionFailure() << "the window did not get the focus";
        return ::testing::AssertionSuccess();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            ++escPresses;
    }
    void paintEvent(QPaintEvent*) override { }
};
