#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>

class AppState;
class ModelOperations;

// The Models page: the catalog's rows with download, use and delete, the engine's
// status line and Reload. Every value lives in AppState; one download at a time.
// A failed download says why in its row and can be started again (the engines
// resume what is already on disk).
class ModelsPageModel : public QObject {
    Q_OBJECT
    // One map per catalog entry: id, name, size, desc, isSelected, isInstalled,
    // isActive, isDownloading, progress, percent, canStartAction, failure.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // "ready", "downloading" or "idle": the status dot's colour.
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(bool showReload READ showReload NOTIFY changed)
    // The model waiting for the user to confirm its deletion; empty when none.
    Q_PROPERTY(QString pendingDeleteId READ pendingDeleteId NOTIFY changed)
    Q_PROPERTY(QString pendingDeleteName READ pendingDeleteName NOTIFY changed)

public:
    ModelsPageModel(AppState& state, ModelOperations& operations, QObject* parent = nullptr);

    QVariantList rows() const;
    QString statusText() const;
    QString statusKind() const;
    bool showReload() const;
    QString pendingDeleteId() const { return m_pendingDelete; }
    QString pendingDeleteName() const;
    // Why the last download of a model failed; empty when it did not.
    QString failureFor(const QString& id) const { return m_failures.value(id); }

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

    AppState& m_state;
    ModelOperations& m_operations;
    QHash<QString, bool> m_installed;
    QHash<QString, QString> m_failures;
    QString m_pendingDelete;
};
