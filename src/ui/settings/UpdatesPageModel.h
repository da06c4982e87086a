#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

class UpdaterManager;

// The Updates page: this program's version and build, the updater's latest
// finding with its "Check for Updates" button, and the version history.
class UpdatesPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString buildLine READ buildLine NOTIFY updaterChanged)
    Q_PROPERTY(QString updaterStatus READ updaterStatus NOTIFY updaterChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updaterChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY updaterChanged)
    // {version, date, notes} per release, newest first.
    Q_PROPERTY(QVariantList changelog READ changelog CONSTANT)

public:
    // `updater` null: the program's shared updater, created on the first check.
    UpdatesPageModel(
        QString version, QString build, UpdaterManager* updater = nullptr, QObject* parent = nullptr);

    QString versionLine() const;
    QString buildLine() const;
    QString updaterStatus() const;
    bool updateAvailable() const;
    bool isChecking() const;
    QVariantList changelog() const;

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openReleasePage();

Q_SIGNALS:
    void updaterChanged();

private:
    void attach(UpdaterManager& updater);

    QString m_version;
    QString m_build;
    UpdaterManager* m_updater;
};
