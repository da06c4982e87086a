/*
 * Shows the debug log file in a QML window and rereads it on a timer while the window is up.
 * shared() makes one instance parented to the application, and window() creates the QML view the
 * first time it is needed. show starts the timer and hide stops it. readLog emits logTextChanged
 * only when the decoded text differs, so unchanged rereads cause no QML update.
 */
#include "ui/console/DebugConsole.h"

#include "core/DebugLogFile.h"
#include "ui/QuickWindowHost.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>
#include <QStringDecoder>

DebugConsole::DebugConsole(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    m_timer.setInterval(refreshIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &DebugConsole::readLog);
}

DebugConsole::~DebugConsole() = default;

DebugConsole& DebugConsole::shared()
{
    // Parented to qApp, so the console is deleted with the application object; created on the
    // first call only.
    static DebugConsole* console = new DebugConsole(DebugLogFile::path(), qApp);
    return *console;
}

void DebugConsole::toggle()
{
    DebugConsole& console = shared();
    if (console.isVisible())
        console.hide();
    else
        console.show();
}

void DebugConsole::setAutoScroll(bool on)
{
    if (on == m_autoScroll)
        return;
    m_autoScroll = on;
    Q_EMIT autoScrollChanged();
}

QQuickWindow& DebugConsole::window()
{
    if (!m_host) {
        // The console passes itself as consoleModel, which the QML uses for its properties and
        // invokable methods.
        m_host = std::make_unique<QuickWindowHost>(QStringLiteral("console/DebugConsoleView.qml"),
            QVariantMap{{QStringLiteral("consoleModel"), QVariant::fromValue(static_cast<QObject*>(this))}});
        QQuickView& view = m_host->window();
        view.setTitle(QStringLiteral("Quillvox — Debug Console"));
        view.setFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        view.resize(windowSize);
        view.setMinimumSize(minimumSize);
    }
    return m_host->window();
}

void DebugConsole::show()
{
    QQuickWindow& view = window();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Uses the full screen geometry. Example: a 1920-wide screen at x 0 and a 600-wide window
        // give x = 1920 - 600 - 20 = 1300, y = 60.
        view.setPosition(area.x() + area.width() - view.width() - 20, area.y() + 60);
    }
    // Reading before showing opens the window with current text instead of waiting one timer
    // interval.
    readLog();
    m_timer.start();
    view.show();
    view.raise();
    view.requestActivate();
}

void DebugConsole::hide()
{
    m_timer.stop();
    if (m_host)
        m_host->window().hide();
}

bool DebugConsole::isVisible() const
{
    return m_host && m_host->window().isVisible();
}

void DebugConsole::readLog()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // A file that is not valid UTF-8, or unchanged text, leaves the shown text and emits nothing.
    if (decoder.hasError() || text == m_logText)
        return;
    m_logText = text;
    Q_EMIT logTextChanged();
}

void DebugConsole::clear()
{
    // Committing a QSaveFile with nothing written replaces the file with an empty one; if it
    // cannot be opened the file stays but the view is still cleared.
    QSaveFile file(m_filePath);
    if (file.open(QIODevice::WriteOnly))
        file.commit();
    if (m_logText.isEmpty())
        return;
    m_logText.clear();
    Q_EMIT logTextChanged();
}

void DebugConsole::copy()
{
    QGuiApplication::clipboard()->setText(m_logText);
}
