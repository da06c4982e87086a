#include "paste/PasteManager.h"

#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "platform/DesktopPlatform.h"

#include <QTextBoundaryFinder>
#include <QTimer>

namespace {

void printPasteLine(const QString& message)
{
    printLine(QStringLiteral("[PasteManager] ") + message);
}

// The first `count` characters as the user sees them: an emoji or an accented
// letter made of several code units is never cut in half.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (int i = 0; i < count; ++i) {
        if (characters.toNextBoundary() < 0)
            return text;
    }
    return text.left(static_cast<int>(characters.position()));
}

} // namespace

PasteManager::PasteManager(DesktopPlatform& platform, SettingsStore& settings, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_settings(settings)
{
}

std::optional<QString> PasteManager::frontmostAppName()
{
    return frontmostApp().appName;
}

PasteTarget PasteManager::frontmostApp()
{
    const std::optional<DesktopWindow> window = m_platform.frontmostWindow->activeWindow();
    if (!window)
        return {};
    PasteTarget target;
    target.windowId = window->id;
    if (!window->className.isEmpty())
        target.appName = window->className;
    return target;
}

bool PasteManager::copyAndPaste(const QString& text, const PasteTarget& target)
{
    printPasteLine(QStringLiteral("=== START PASTE ==="));
    printPasteLine(QStringLiteral("Text: \"%1\"").arg(firstCharacters(text, 80)));
    printPasteLine(QStringLiteral("Target: ") + target.appName.value_or(QStringLiteral("nil")));

    // Whatever happens next, the text stays on the clipboard.
    m_platform.pasteInjector->setClipboardText(text);

    if (!m_platform.inputControl->isAvailable()) {
        printPasteLine(QStringLiteral("Input control not available — skipping paste, text is on clipboard"));
        return false;
    }
    const PendingPaste paste{target.appName, activate(target), 0};
    QTimer::singleShot(pasteDelayMs, this, [this, paste] { simulatePaste(paste); });
    return true;
}

// The remembered window itself first; when it has gone, the first window of the
// same program (by the window manager's order); otherwise whatever is in front.
// Returns the window asked to come to the front (0 for none).
quint64 PasteManager::activate(const PasteTarget& target)
{
    const QList<DesktopWindow> windows = m_platform.frontmostWindow->windows();
    // The X server hands a closed window's id to new windows: the id counts only
    // while it still belongs to the same program.
    for (const DesktopWindow& window : windows) {
        if (target.windowId != 0 && window.id == target.windowId
            && (!target.appName || window.className == *target.appName))
            return m_platform.windowActivation->activate(window.id) ? window.id : 0;
    }
    if (!target.appName)
        return 0;
    for (const DesktopWindow& window : windows) {
        if (window.className == *target.appName)
            return m_platform.windowActivation->activate(window.id) ? window.id : 0;
    }
    return 0;
}

void PasteManager::simulatePaste(const PendingPaste& paste)
{
    const std::optional<DesktopWindow> front = m_platform.frontmostWindow->activeWindow();
    const bool lastChance = paste.waitedMs >= maxWaitMs;
    // The window manager may take longer than the first delay on a busy desktop.
    const bool targetInFront = paste.activatedWindow == 0 || (front && front->id == paste.activatedWindow);
    if (!targetInFront && !lastChance) {
        retryLater(paste);
        return;
    }
    // The window that will receive the keys decides the keystroke.
    const QString windowClass = front ? front->className : paste.targetName.value_or(QString());
    const PasteChord chord = chordFor(windowClass, pasteKeystroke(m_settings));
    switch (m_platform.pasteInjector->postPaste(chord, lastChance)) {
    case PasteOutcome::Posted:
        printPasteLine(pasteChordName(chord) + QStringLiteral(" posted"));
        break;
    case PasteOutcome::ModifiersHeld:
        retryLater(paste);
        break;
    case PasteOutcome::Failed:
        break; // nothing typed; the text is on the clipboard
    }
}

void PasteManager::retryLater(PendingPaste paste)
{
    paste.waitedMs += recheckMs;
    QTimer::singleShot(recheckMs, this, [this, paste] { simulatePaste(paste); });
}

PasteKeystrokeSetting PasteManager::pasteKeystroke(const SettingsStore& settings)
{
    const QString value = settings.string(pasteKeystrokeKey, QStringLiteral("automatic"));
    if (value == QLatin1String("ctrlV"))
        return PasteKeystrokeSetting::CtrlV;
    if (value == QLatin1String("ctrlShiftV"))
        return PasteKeystrokeSetting::CtrlShiftV;
    return PasteKeystrokeSetting::Automatic;
}

void PasteManager::setPasteKeystroke(SettingsStore& settings, PasteKeystrokeSetting setting)
{
    switch (setting) {
    case PasteKeystrokeSetting::Automatic:
        settings.setString(pasteKeystrokeKey, QStringLiteral("automatic"));
        break;
    case PasteKeystrokeSetting::CtrlV:
        settings.setString(pasteKeystrokeKey, QStringLiteral("ctrlV"));
        break;
    case PasteKeystrokeSetting::CtrlShiftV:
        settings.setString(pasteKeystrokeKey, QStringLiteral("ctrlShiftV"));
        break;
    }
}

const QStringList& PasteManager::terminalClasses()
{
    static const QStringList classes{QStringLiteral("XTerm"), QStringLiteral("UXTerm"),
        QStringLiteral("Gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("kgx"),
        QStringLiteral("org.gnome.Console"), QStringLiteral("org.gnome.Ptyxis"), QStringLiteral("konsole"),
        QStringLiteral("Xfce4-terminal"), QStringLiteral("Mate-terminal"), QStringLiteral("Lxterminal"),
        QStringLiteral("qterminal"), QStringLiteral("Terminator"), QStringLiteral("Tilix"),
        QStringLiteral("Alacritty"), QStringLiteral("kitty"), QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("foot"), QStringLiteral("URxvt"), QStringLiteral("Rxvt"),
        QStringLiteral("st-256color"), QStringLiteral("Terminology"), QStringLiteral("Guake"),
        QStringLiteral("Tilda"), QStringLiteral("Sakura"), QStringLiteral("Roxterm"),
        QStringLiteral("Termite"), QStringLiteral("cool-retro-term"), QStringLiteral("Eterm"),
        QStringLiteral("yakuake"), QStringLiteral("com.raggesilver.BlackBox")};
    return classes;
}

PasteChord PasteManager::chordFor(const QString& windowClass, PasteKeystrokeSetting setting)
{
    switch (setting) {
    case PasteKeystrokeSetting::CtrlV:
        return PasteChord::CtrlV;
    case PasteKeystrokeSetting::CtrlShiftV:
        return PasteChord::CtrlShiftV;
    case PasteKeystrokeSetting::Automatic:
        break;
    }
    return terminalClasses().contains(windowClass, Qt::CaseInsensitive) ? PasteChord::CtrlShiftV
                                                                        : PasteChord::CtrlV;
}
