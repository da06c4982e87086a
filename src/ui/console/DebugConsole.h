#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <memory>

class QQuickWindow;
class QuickWindowHost;

// A window on the debug log file: re-read twice a second, shown whole, following
// its end while auto-scroll is on; it can clear the file and copy its text.
class DebugConsole : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString logText READ logText NOTIFY logTextChanged)
    Q_PROPERTY(bool autoScroll READ autoScroll WRITE setAutoScroll NOTIFY autoScrollChanged)

public:
    static constexpr QSize windowSize{600, 400};
    static constexpr QSize minimumSize{400, 200};
    static constexpr int refreshIntervalMs = 500;

    // A console on `filePath`; the window is made when first shown.
    explicit DebugConsole(const QString& filePath, QObject* parent = nullptr);
    ~DebugConsole() override;

    // The program's console on the debug log file, made on the first toggle.
    static DebugConsole& shared();
    // Hides the shared console when it is visible, else makes and shows it.
    static void toggle();

    QString logText() const { return m_logText; }
    bool autoScroll() const { return m_autoScroll; }
    void setAutoScroll(bool on);
    QString filePath() const { return m_filePath; }

    // Top-right corner of the primary screen, raised and focused; starts the rereads.
    void show();
    void hide();
    bool isVisible() const;
    QQuickWindow& window();

    // Reads the whole file; keeps the last text when it cannot be read.
    Q_INVOKABLE void readLog();
    // Empties the file and the view.
    Q_INVOKABLE void clear();
    Q_INVOKABLE void copy();

Q_SIGNALS:
    void logTextChanged();
    void autoScrollChanged();

private:
    QString m_filePath;
    QString m_logText;
    bool m_autoScroll = true;
    QTimer m_timer;
    std::unique_ptr<QuickWindowHost> m_host;
};
