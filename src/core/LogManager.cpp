/*
 * Keeps the shared log. log() stamps an entry with a fresh id and the current time, queues the
 * append onto the manager's own thread, then prints the formatted line at once on the caller's
 * thread. Standard output can therefore show a line before the list holds it. append trims the
 * list from the front to maxEntries. The static helpers format, filter, copy and colour entries
 * without touching the shared list.
 */
#include "core/LogManager.h"

#include <QCoreApplication>
#include <QThread>
#include <array>
#include <cstdio>
#include <mutex>
#include <utility>

QString LogEntry::timeText() const
{
    return LogManager::timestamp(time);
}

LogManager& LogManager::shared()
{
    // Built once even if threads log at the same moment, since function-local statics are
    // initialised under a lock; the manager is heap-allocated and not deleted here.
    static LogManager* instance = [] {
        auto* manager = new LogManager;
        // Whoever logs first, the list belongs to the GUI thread.
        if (QCoreApplication::instance())
            manager->moveToThread(QCoreApplication::instance()->thread());
        return manager;
    }();
    return *instance;
}

void LogManager::log(const QString& tag, const QString& message)
{
    LogEntry entry{QUuid::createUuid(), QDateTime::currentDateTime(), tag, message};
    // Queued even when called on the GUI thread, so the append always runs later from the event
    // loop, after log() returns; the entry is captured by copy for that.
    QMetaObject::invokeMethod(
        this, [this, entry] { append(entry); }, Qt::QueuedConnection);
    printLine(formatLine(entry));
}

void LogManager::clear()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_entries.clear();
            Q_EMIT entriesChanged();
        },
        Qt::QueuedConnection);
}

void LogManager::append(const LogEntry& entry)
{
    m_entries.append(entry);
    // Drops from the front: with 501 entries, remove(0, 1) discards the oldest one.
    if (m_entries.size() > maxEntries)
        m_entries.remove(0, m_entries.size() - maxEntries);
    Q_EMIT entriesChanged();
}

QString LogManager::timestamp(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString LogManager::formatLine(const LogEntry& entry)
{
    return QStringLiteral("[%1] [%2] %3").arg(timestamp(entry.time), entry.tag, entry.message);
}

QList<LogEntry> LogManager::filtered(const QList<LogEntry>& entries, const QString& filter)
{
    if (filter.isEmpty())
        return entries;
    QList<LogEntry> result;
    for (const LogEntry& entry : entries) {
        if (entry.tag.contains(filter, Qt::CaseInsensitive)
            || entry.message.contains(filter, Qt::CaseInsensitive))
            result.append(entry);
    }
    return result;
}

QString LogManager::copyText(const QList<LogEntry>& entries)
{
    QStringList lines;
    lines.reserve(entries.size());
    for (const LogEntry& entry : entries)
        lines << formatLine(entry);
    return lines.join(QLatin1Char('\n'));
}

LogTagColor LogManager::tagColor(const QString& tag)
{
    // Names must match exactly and case-sensitively: "audio" or "AudioRecorder" both get
    // Secondary.
    static const std::array<std::pair<const char*, LogTagColor>, 8> colors{{
        {"App", LogTagColor::Blue},
        {"Audio", LogTagColor::Green},
        {"Whisper", LogTagColor::Orange},
        {"Hotkey", LogTagColor::Purple},
        {"Paste", LogTagColor::Pink},
        {"Meeting", LogTagColor::Red},
        {"Onboard", LogTagColor::Cyan},
        {"Settings", LogTagColor::Yellow},
    }};
    for (const auto& [name, color] : colors) {
        if (tag == QLatin1String(name))
            return color;
    }
    return LogTagColor::Secondary;
}

void appLog(const QString& tag, const QString& message)
{
    LogManager::shared().log(tag, message);
}

void printLine(const QString& line)
{
    static std::mutex mutex;
    // The line and its line feed go out in one fwrite under the lock, so lines from several
    // threads cannot interleave; the encoding happens before locking.
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}
