/*
 * A list model over LogManager's entries filtered by the filter text, feeding the QML log window.
 * On each entriesChanged it compares the new filtered list with the rows it holds: when the new
 * list is the old one with leading entries dropped and perhaps more appended, it reports row
 * removals and insertions; otherwise it resets the model. A change of filter always resets. The
 * window is made on first use and placed once.
 */
#include "ui/log/LogWindow.h"

#include "ui/QuickWindowHost.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Where `tail` continues `head` after some of head's first entries were dropped:
// the number dropped, or -1 when the lists do not line up that way.
qsizetype droppedBefore(const QList<LogEntry>& head, const QList<LogEntry>& tail)
{
    // With no rows yet there is nothing to line up: nothing dropped, so every new entry becomes an
    // insertion.
    if (head.isEmpty())
        return 0;
    // Rows shown but none left: treated as a mismatch, which makes refresh reset the model.
    if (tail.isEmpty())
        return -1;
    qsizetype dropped = 0;
    // Entries of head before tail's first id count as dropped. Example: head ids 3,4,5,6 and tail
    // 5,6,7 give dropped 2, kept 2; 5 and 6 match, so 2 is returned.
    while (dropped < head.size() && head[dropped].id != tail.first().id)
        ++dropped;
    const qsizetype kept = head.size() - dropped;
    // kept 0 means tail's first id is not in head at all; kept larger than tail means entries
    // vanished from the end of head.
    if (kept == 0 || kept > tail.size())
        return -1;
    for (qsizetype i = 0; i < kept; ++i) {
        if (head[dropped + i].id != tail[i].id)
            return -1;
    }
    return dropped;
}

} // namespace

LogWindow::LogWindow(LogManager& log, QObject* parent)
    : QAbstractListModel(parent)
    , m_log(log)
{
    m_rows = LogManager::filtered(m_log.entries(), m_filter);
    connect(&m_log, &LogManager::entriesChanged, this, &LogWindow::refresh);
}

LogWindow::~LogWindow() = default;

int LogWindow::rowCount(const QModelIndex& parent) const
{
    // A flat list: no index has children.
    return parent.isValid() ? 0 : count();
}

QVariant LogWindow::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const LogEntry& entry = m_rows[index.row()];
    switch (role) {
    case TimeRole:
        return entry.timeText();
    case TagRole:
        return entry.tag;
    case MessageRole:
        return entry.message;
    case TagColorRole:
        return colorFor(LogManager::tagColor(entry.tag));
    default:
        return {};
    }
}

QHash<int, QByteArray> LogWindow::roleNames() const
{
    return {{TimeRole, "time"}, {TagRole, "tag"}, {MessageRole, "message"}, {TagColorRole, "tagColor"}};
}

void LogWindow::setFilterText(const QString& text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    Q_EMIT filterTextChanged();
    // A new filter can change any row, so the whole model is reset.
    beginResetModel();
    m_rows = LogManager::filtered(m_log.entries(), m_filter);
    endResetModel();
    Q_EMIT countChanged();
}

void LogWindow::refresh()
{
    const QList<LogEntry> next = LogManager::filtered(m_log.entries(), m_filter);
    const qsizetype dropped = droppedBefore(m_rows, next);
    if (dropped < 0) {
        beginResetModel();
        m_rows = next;
        endResetModel();
    } else {
        if (dropped > 0) {
            // Removals come first so the insert range counts from the shortened list. Example:
            // rows 3,4,5,6 and next 5,6,7 remove rows 0–1, leaving 2 rows, then insert row 2.
            beginRemoveRows({}, 0, static_cast<int>(dropped - 1));
            m_rows.remove(0, dropped);
            endRemoveRows();
        }
        // When no entry was appended the kept rows already match next by id and are left as they
        // are.
        if (next.size() > m_rows.size()) {
            beginInsertRows({}, count(), static_cast<int>(next.size() - 1));
            m_rows = next;
            endInsertRows();
        }
    }
    // countChanged is emitted on every refresh, even when no row changed.
    Q_EMIT countChanged();
}

void LogWindow::copy()
{
    QGuiApplication::clipboard()->setText(LogManager::copyText(m_rows));
}

void LogWindow::clear()
{
    // The model does not clear itself; it follows through entriesChanged and refresh.
    m_log.clear();
}

QColor LogWindow::colorFor(LogTagColor color)
{
    switch (color) {
    case LogTagColor::Blue:
        return QColor(0x0A, 0x84, 0xFF);
    case LogTagColor::Green:
        return QColor(0x30, 0xB0, 0x50);
    case LogTagColor::Orange:
        return QColor(0xFF, 0x95, 0x00);
    case LogTagColor::Purple:
        return QColor(0xAF, 0x52, 0xDE);
    case LogTagColor::Pink:
        return QColor(0xFF, 0x2D, 0x55);
    case LogTagColor::Red:
        return QColor(0xFF, 0x3B, 0x30);
    case LogTagColor::Cyan:
        return QColor(0x32, 0xAD, 0xE6);
    case LogTagColor::Yellow:
        return QColor(0xD4, 0xA8, 0x00);
    case LogTagColor::Secondary:
        break;
    }
    // Secondary, and any value without a case above, is drawn grey.
    return QColor(0x8A, 0x8A, 0x8E);
}

QQuickWindow& LogWindow::window()
{
    if (!m_host) {
        m_host = std::make_unique<QuickWindowHost>(QStringLiteral("log/LogWindowView.qml"),
            QVariantMap{{QStringLiteral("log"), QVariant::fromValue(static_cast<QObject*>(this))}});
        QQuickView& view = m_host->window();
        view.setTitle(QStringLiteral("Quillvox — Logs"));
        view.setFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        view.resize(windowSize);
        // Asks Qt to show the window without taking focus, which showWithoutActivating relies on.
        view.setProperty("_q_showWithoutActivating", true);
        // Placed only when the window is made, so later shows keep wherever the user moved it.
        placeAtBottomRight();
    }
    return m_host->window();
}

void LogWindow::showWithoutActivating()
{
    QQuickWindow& view = window();
    view.show();
    view.raise();
}

// Bottom-right corner of the primary screen: left edge 620 points in from its
// right edge, bottom edge 40 points above its bottom.
void LogWindow::placeAtBottomRight()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QQuickWindow& view = m_host->window();
    // Example: an available area at 0,0 of 1920×1040 and a 300-tall window give x 1300, y 1040 -
    // 40 - 300 = 700.
    view.setPosition(area.x() + area.width() - 620, area.y() + area.height() - 40 - view.height());
}
