/*
 * Presents the Updates settings page to QML: fixed version and build lines, the live state of an
 * UpdaterManager, and a release history written into the code. An updater is attached either at
 * construction or on the first check, through attach(). attach() forwards the updater's
 * statusChanged as updaterChanged, so every bound property is read again. While nothing is
 * attached, each updater-backed reader returns empty or false, and buildLine reports up to date.
 * checkForUpdates is the only path that attaches the shared updater.
 */
#include "ui/settings/UpdatesPageModel.h"

#include "update/UpdaterManager.h"

#include <QVariantMap>

namespace {

// Builds one changelog entry as a map with the keys version, date and notes, the shape QML reads
// from changelog.
QVariantMap release(const QString& version, const QString& date, const QStringList& notes)
{
    return {{QStringLiteral("version"), version}, {QStringLiteral("date"), date},
        {QStringLiteral("notes"), notes}};
}

// Shows an empty version or build as "?"; for example, an empty build gives "Build ? · …".
QString orQuestionMark(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("?") : text;
}

} // namespace

// m_updater starts null, so attach() is the one place that stores the pointer and connects the
// signal.
UpdatesPageModel::UpdatesPageModel(QString version, QString build, UpdaterManager* updater, QObject* parent)
    : QObject(parent)
    , m_version(std::move(version))
    , m_build(std::move(build))
    , m_updater(nullptr)
{
    // With a null updater the page stays detached until checkForUpdates attaches the shared one.
    if (updater)
        attach(*updater);
}

void UpdatesPageModel::attach(UpdaterManager& updater)
{
    m_updater = &updater;
    // Each updater status change re-emits updaterChanged, the NOTIFY signal of all four
    // updater-backed properties.
    connect(m_updater, &UpdaterManager::statusChanged, this, &UpdatesPageModel::updaterChanged);
    // Emitted at once so that bindings read the new updater's current state instead of the
    // detached defaults.
    Q_EMIT updaterChanged();
}

QString UpdatesPageModel::versionLine() const
{
    // The property is CONSTANT, so bindings read this once; an empty version shows as "v?".
    return QStringLiteral("Quillvox v") + orQuestionMark(m_version);
}

QString UpdatesPageModel::buildLine() const
{
    // For example, build "57" with no update found gives "Build 57 · You're up to date".
    const QString build = QStringLiteral("Build ") + orQuestionMark(m_build) + QStringLiteral(" · ");
    // updateAvailable() is false while detached, which guards the m_updater dereference below.
    if (updateAvailable())
        return build + QStringLiteral("Version ") + m_updater->latestVersion()
            + QStringLiteral(" is available");
    // Also shown while checking, after a failure or when no feed is set up, since only
    // UpdateAvailable changes the text.
    return build + QStringLiteral("You're up to date");
}

QString UpdatesPageModel::updaterStatus() const
{
    return m_updater ? m_updater->statusText() : QString();
}

bool UpdatesPageModel::updateAvailable() const
{
    return m_updater && m_updater->updateAvailable();
}

bool UpdatesPageModel::isChecking() const
{
    return m_updater && m_updater->isChecking();
}

void UpdatesPageModel::checkForUpdates()
{
    // The first check from the page attaches the program-wide updater, which creates it (and its
    // hourly timer) if it does not exist yet.
    if (!m_updater)
        attach(UpdaterManager::shared());
    // If a check is already running, the updater only notes the request (see startCheck).
    m_updater->checkForUpdates();
}

void UpdatesPageModel::openReleasePage()
{
    // Does nothing while detached; the updater then opens only a link it accepts.
    if (m_updater)
        m_updater->openReleasePage();
}

QVariantList UpdatesPageModel::changelog() const
{
    // The history is fixed in code, not read from the feed, and must stay newest first.
    return {release(QStringLiteral("1.4.0"), QStringLiteral("Apr 12, 2026"),
                {QStringLiteral("Microphone entitlement fix — mic permission now works on every computer"),
                    QStringLiteral("Version numbers now display correctly everywhere"),
                    QStringLiteral("Privacy section updated — accurate data sync description"),
                    QStringLiteral("Tray menu simplified — just Quit"),
                    QStringLiteral("Silent auto-updates — no popup on launch"),
                    QStringLiteral("Language support info updated for models")}),
        release(QStringLiteral("1.3.0"), QStringLiteral("Apr 12, 2026"),
            {QStringLiteral("Update notifications — see a prompt when updates are available"),
                QStringLiteral("Updates page in settings with version history"),
                QStringLiteral("Mic permissions fix — reset button for stuck permissions"),
                QStringLiteral("Tray menu locked during onboarding"),
                QStringLiteral("Dynamic version display in settings")}),
        release(QStringLiteral("1.2.0"), QStringLiteral("Apr 12, 2026"),
            {QStringLiteral("Unified onboarding — sign-in, permissions, model setup in one flow"),
                QStringLiteral("Account card with sign out (confirmation dialog)"),
                QStringLiteral("Stats sync to Supabase (offline-first)"),
                QStringLiteral("Dictation history saved to cloud"),
                QStringLiteral("Dark mode toggle in onboarding"),
                QStringLiteral("Shortcut editor in onboarding"),
                QStringLiteral("Branded installer with doodle arrow")}),
        release(QStringLiteral("1.0.0"), QStringLiteral("Apr 9, 2026"),
            {QStringLiteral("Initial release"),
                QStringLiteral("Transcription runs entirely on your computer"),
                QStringLiteral("Apple & Google sign-in via Supabase"), QStringLiteral("Auto-paste at cursor"),
                QStringLiteral("Checks for new versions on its own")})};
}
