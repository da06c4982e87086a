#pragma once

#include <QQuickView>
#include <QString>
#include <QVariantMap>
#include <memory>

// Loads one QML view into a window of its own. A QML file that fails to load is a
// programming error: its messages go to the log and the window stays empty
// rather than bringing the program down.
class QuickWindowHost {
public:
    QuickWindowHost(const QString& qmlFile, const QVariantMap& initialProperties);

    QQuickView& window() { return *m_view; }
    const QQuickView& window() const { return *m_view; }
    QQuickItem* root() const { return m_view->rootObject(); }

private:
    std::unique_ptr<QQuickView> m_view;
};

// Places `window` centred on the available area of the screen under the mouse
// (the primary screen when the mouse is on none).
void centerOnMouseScreen(QWindow& window);
