#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <deque>
#include <functional>
#include <utility>

class AppState;
class ModelOperations;

// The Models page: the catalog's rows with download, use and delete, the engine's
// status line and Reload. Every value lives in AppState; one download at a time.
// A failed download says why in its row and can be started again (the engines
// resume what is already on disk).
class ModelsPageModel : public QObject {
    Q_OBJECT
    // One map per catalog entry: id, name, size, desc, isSelected, isInstalled,
    // isActive, isDownloading, progress, percent, rate, canStartAction, failure.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // "ready", "downloading" or "idle": the status dot's colour.
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(bool showReload READ showReload NOTIFY changed)
    // The model waiting for the user to confirm its deletion; empty when none.
    Q_PROPERTY(QString pendingDeleteId READ pendingDeleteId NOTIFY changed)
    Q_PROPERTY(QString pendingDeleteName READ pendingDeleteName NOTIFY changed)

public:
    // Monotonic milliseconds; tests move it themselves.
    using MsClock = std::function<qint64()>;
    // The rate is averaged over this much of the latest progress.
    static constexpr qint64 rateWindowMs = 3000;

    ModelsPageModel(
        AppState& state, ModelOperations& operations, MsClock clock = {}, QObject* parent = nullptr);

    QVariantList rows() const;
    QString statusText() const;
    QString statusKind() const;
    bool showReload() const;
    QString pendingDeleteId() const { return m_pendingDelete; }
    QString pendingDeleteName() const;
    // Why the last download of a model failed; empty when it did not.
    QString failureFor(const QString& id) const { return m_failures.value(id); }
    // The running download's rate for the user ("12.3 MB/s"); empty until it can be told.
    QString rateText() const;

    // The page appeared: re-read what is installed.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void selectModel(const QString& id);
    Q_INVOKABLE void downloadModel(const QString& id);
    Q_INVOKABLE void loadModel(const QString& id);
    Q_INVOKABLE void reloadCurrent();
    // Delete asks first; the active model is never deleted.
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

Q_SIGNALS:
    void changed();

private:
    void refreshInstalled();
    void sampleProgress(const QString& id, double progress);

    AppState& m_state;
    ModelOperations& m_operations;
    QHash<QString, bool> m_installed;
    QHash<QString, QString> m_failures;
    QString m_pendingDelete;
    MsClock m_clock;
    double m_downloadBytes = 0; // approximate size of the running download
    std::deque<std::pair<qint64, double>> m_samples; // (ms, progress) of the running download
};
