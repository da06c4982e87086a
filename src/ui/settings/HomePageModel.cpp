/*
 * Derives the Home page's greeting, statistic cards and recent-dictation rows on every read from
 * AppState, SettingsStore, ShortcutRegistry, SettingsAccount and the injected Clock; nothing is
 * cached. One changed signal covers every property. It fires when any source emits its change
 * signal, and once a minute from m_minute, so hour-based and relative-time text stays current.
 * Text shaping is handed to HomeText, AccountText and ShortcutText.
 */
#include "ui/settings/HomePageModel.h"

#include "core/AppState.h"
#include "core/Clock.h"
#include "core/SettingsStore.h"
#include "core/Shortcut.h"
#include "input/ShortcutRegistry.h"
#include "ui/settings/SettingsAccount.h"
#include "ui/settings/SettingsText.h"

#include <QVariantMap>

namespace {

// At most five account dictations are listed. The optional "Just now" row comes on top of these.
constexpr int kRecentLimit = 5;

QVariantMap card(const QString& value, const QString& unit, const QString& label)
{
    return {
        {QStringLiteral("value"), value}, {QStringLiteral("unit"), unit}, {QStringLiteral("label"), label}};
}

QVariantMap row(const QString& time, const QString& text)
{
    return {{QStringLiteral("time"), time}, {QStringLiteral("text"), text}};
}

} // namespace

HomePageModel::HomePageModel(AppState& state, SettingsStore& settings, ShortcutRegistry& registry,
    SettingsAccount& account, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_registry(registry)
    , m_account(account)
    , m_clock(clock)
{
    connect(&m_state, &AppState::lastTranscriptionChanged, this, &HomePageModel::changed);
    connect(&m_state, &AppState::pttModifierChanged, this, &HomePageModel::changed);
    connect(&m_registry, &ShortcutRegistry::shortcutChanged, this, &HomePageModel::changed);
    connect(&m_account, &SettingsAccount::changed, this, &HomePageModel::changed);
    // One-minute interval, started here in the constructor and never stopped. Each tick re-emits
    // changed.
    m_minute.setInterval(60 * 1000);
    connect(&m_minute, &QTimer::timeout, this, &HomePageModel::changed);
    m_minute.start();
}

bool HomePageModel::showPushToTalkVariant() const
{
    const QDateTime now = m_clock.now();
    // The day of year and hour decide whether the variant applies. It is never shown while
    // push-to-talk is off ("none").
    return HomeText::showPushToTalkVariant(now.date().dayOfYear(), now.time().hour())
        && m_state.pttModifier() != QLatin1String("none");
}

QString HomePageModel::firstName() const
{
    return AccountText::firstName(m_account.snapshot());
}

QString HomePageModel::phrase() const
{
    const QDateTime now = m_clock.now();
    // Time comes only from m_clock, so a test clock fixes which phrase is chosen.
    return HomeText::phrase(now.time().hour(), now.date().dayOfYear());
}

QString HomePageModel::pushToTalkKey() const
{
    const QString ptt = m_state.pttModifier();
    // Anything but Alt and Super is the Fn key, Right Ctrl here.
    if (ptt == QLatin1String("option") || ptt == QLatin1String("control"))
        return ShortcutText::pushToTalkKeyName(ptt);
    // Every other stored value falls here, "fn" and "none" included.
    return ShortcutText::pushToTalkKeyName(QStringLiteral("fn"));
}

QStringList HomePageModel::shortcutChips() const
{
    // With no dictation shortcut registered there are no chips, and emptyText then says "your
    // shortcut" instead.
    const std::optional<Shortcut> shortcut = m_registry.shortcut(ShortcutRegistry::dictation);
    if (!shortcut)
        return {};
    QStringList chips;
    // The compact shortcut text is split into parts, and each part is renamed to its Linux label.
    for (const QString& part : HomeText::shortcutParts(ShortcutText::compactText(*shortcut)))
        chips << ShortcutText::linuxText(part);
    return chips;
}

QVariantList HomePageModel::cards() const
{
    using Keys = SettingsStore::Keys;
    // Average speed comes from the lifetime word and duration totals. HomeText chooses the value
    // text and its unit.
    const HomeText::Speed speed = HomeText::averageSpeed(
        m_settings.integer(Keys::totalWords), m_settings.real(Keys::totalDurationSeconds));
    // The list order is the cards' display order: words today, average speed, streak in days,
    // total dictations.
    return {card(QString::number(m_settings.integer(Keys::wordsToday)), {}, QStringLiteral("words today")),
        card(speed.value, speed.unit, QStringLiteral("avg speed")),
        card(QString::number(m_settings.integer(Keys::streakDays)), QStringLiteral("d"),
            QStringLiteral("streak")),
        card(QString::number(m_settings.integer(Keys::totalDictations)), {}, QStringLiteral("total"))};
}

QVariantList HomePageModel::recentRows() const
{
    QVariantList rows;
    // The in-memory last transcription comes first, labelled "Just now", ahead of the account's
    // list.
    if (!m_state.lastTranscription().isEmpty())
        rows << row(QStringLiteral("Just now"), m_state.lastTranscription());
    const QList<RecentDictation> recent = m_account.recentDictations();
    const QDateTime now = m_clock.now();
    // Bounded by both the list size and kRecentLimit. For example, eight recent dictations plus a
    // last transcription give six rows.
    for (qsizetype i = 0; i < recent.size() && i < kRecentLimit; ++i)
        rows << row(HomeText::relativeTime(recent.at(i).createdAt, now), recent.at(i).text);
    return rows;
}

QString HomePageModel::emptyText() const
{
    // Returns empty whenever any row would show, which matches recentRows.
    if (!m_state.lastTranscription().isEmpty() || !m_account.recentDictations().isEmpty())
        return {};
    // A total below 1 means no dictation was ever counted, so the user is prompted with the
    // shortcut. Otherwise dictations exist locally but the account lists none, hence the sync
    // message.
    if (m_settings.integer(SettingsStore::Keys::totalDictations) < 1) {
        const QStringList chips = shortcutChips();
        const QString keys
            = chips.isEmpty() ? QStringLiteral("your shortcut") : chips.join(QStringLiteral(" + "));
        return QStringLiteral("No dictations yet — press ") + keys + QStringLiteral(" to get started.");
    }
    return QStringLiteral("Previous dictations were before cloud sync. New ones will appear here.");
}
