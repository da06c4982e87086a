#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>

// One entry of the in-memory log.
struct LogEntry {
    Q_GADGET
    Q_PROPERTY(QString timeText READ timeText)
    Q_PROPERTY(QString tag MEMBER tag)
    Q_PROPERTY(QString message MEMBER message)
public:
    QUuid id;
    QDateTime time;
    QString tag;
    QString message;

    QString timeText() const;
};
Q_DECLARE_METATYPE(LogEntry)

// Colour roles of log tags; the window maps them to its palette.
enum class LogTagColor { Blue, Green, Orange, Purple, Pink, Red, Cyan, Yellow, Secondary };

// The program's in-memory log of tagged messages (at most 500 entries, oldest
// first), mirrored line by line to standard output. `log` may be called from any
// thread; the list changes only on the GUI thread.
class LogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<LogEntry> entries READ entries NOTIFY entriesChanged)

public:
    static constexpr int maxEntries = 500;

    // Created on first use, on whatever thread, and lives on the GUI thread.
    static LogManager& shared();

    // Makes the entry, posts its append to the GUI thread, then writes the
    // standard-output line on the caller's thread.
    void log(const QString& tag, const QString& message);
    // Posted like the appends: entries logged before it go, later ones stay.
    void clear();

    const QList<LogEntry>& entries() const { return m_entries; }

    // "HH:mm:ss.SSS" in local time.
    static QString timestamp(const QDateTime& time);
    // "[time] [tag] message"
    static QString formatLine(const LogEntry& entry);
    // Entries whose tag or message contains `filter`, case-insensitively; all when empty.
    static QList<LogEntry> filtered(const QList<LogEntry>& entries, const QString& filter);
    // The copy text of entries: their lines joined by line feeds, no trailing one.
    static QString copyText(const QList<LogEntry>& entries);
    static LogTagColor tagColor(const QString& tag);

Q_SIGNALS:
    void entriesChanged();

private:
    LogManager() = default;
    void append(const LogEntry& entry);

    QList<LogEntry> m_entries;
};

// The one call the program logs through: LogManager::shared().log(tag, message).
void appLog(const QString& tag, const QString& message);

// Writes one whole line to standard output (the components' plain diagnostic lines,
// e.g. "[AudioRecorder] Recording started"); lines from threads never interleave.
void printLine(const QString& line);
