#pragma once

#include "core/LogManager.h"
#include "ui/ShellWindows.h"

#include <QAbstractListModel>
#include <QColor>
#include <QSize>
#include <memory>

class QQuickWindow;
class QuickWindowHost;

// The log window's view model: the entries that match the filter, newest last,
// with their tag colours. Rows are inserted and removed as the log grows and
// trims, so the list keeps its place and selection.
class LogWindow : public QAbstractListModel, public LogWindowControl {
    Q_OBJECT
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TimeRole = Qt::UserRole + 1, TagRole, MessageRole, TagColorRole };

    static constexpr QSize windowSize{600, 300};

    explicit LogWindow(LogManager& log = LogManager::shared(), QObject* parent = nullptr);
    ~LogWindow() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString filterText() const { return m_filter; }
    void setFilterText(const QString& text);
    int count() const { return static_cast<int>(m_rows.size()); }
    const QList<LogEntry>& rows() const { return m_rows; }

    // Puts the shown entries' lines on the clipboard.
    Q_INVOKABLE void copy();
    Q_INVOKABLE void clear();

    void showWithoutActivating() override;
    QQuickWindow& window();

    // The colour a tag is drawn in.
    static QColor colorFor(LogTagColor color);

Q_SIGNALS:
    void filterTextChanged();
    void countChanged();

private:
    void refresh();
    void placeAtBottomRight();

    LogManager& m_log;
    QString m_filter;
    QList<LogEntry> m_rows;
    std::unique_ptr<QuickWindowHost> m_host;
};
