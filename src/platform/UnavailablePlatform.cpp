/*
 * Builds the DesktopPlatform for a session without a supported backend. Every part is a stub whose
 * start, grab, activate and postPaste calls fail, while the clipboard still works through Qt.
 * create writes each reason sentence once and hands the same text both to unavailableFeatures and
 * to the parts' unavailableReason, so the log and the user read identical wording.
 */
#include "platform/UnavailablePlatform.h"

namespace {

// Example: feature "Push-to-talk" with session "Wayland" gives "Push-to-talk is not available in
// this Wayland session yet."
QString reasonFor(const QString& feature, const QString& sessionName)
{
    return QStringLiteral("%1 is not available in this %2 session yet.").arg(feature, sessionName);
}

class UnavailableModifierWatch final : public ModifierWatch {
public:
    explicit UnavailableModifierWatch(QString reason)
        : m_reason(std::move(reason))
    {
    }
    bool start(FlagsHandler) override { return false; }
    void stop() override { }
    QString unavailableReason() const override { return m_reason; }

private:
    QString m_reason;
};

class UnavailableKeyPressWatch final : public KeyPressWatch {
public:
    explicit UnavailableKeyPressWatch(QString reason)
        : m_reason(std::move(reason))
    {
    }
    bool start(int, PressHandler) override { return false; }
    void stop() override { }
    bool isWatching() const override { return false; }
    QString unavailableReason() const override { return m_reason; }

private:
    QString m_reason;
};

class UnavailableKeyGrab final : public KeyGrab {
public:
    // grabId 0 marks the grab as failed, and status -1 is no X error code. The Unsupported failure
    // lets a caller tell this apart from AlreadyTaken or UnknownKey.
    GrabResult grab(const KeyCombo&, Handler) override { return {0, -1, GrabFailure::Unsupported}; }
    void ungrab(int) override { }
};

// One class serves both window interfaces. create still makes two separate instances, because each
// unique_ptr field must own its own object.
class UnavailableWindows final : public FrontmostWindow, public WindowActivation {
public:
    std::optional<DesktopWindow> activeWindow() override { return std::nullopt; }
    QList<DesktopWindow> windows() override { return {}; }
    bool activate(quint64) override { return false; }
};

// The clipboard still works through Qt; only the keystroke is missing.
class ClipboardOnlyInjector final : public PasteInjector {
public:
    void setClipboardText(const QString& text) override { setQtClipboardText(text); }
    // Returns Failed, never ModifiersHeld, so a caller has no reason to retry the keystroke.
    PasteOutcome postPaste(PasteChord, bool) override { return PasteOutcome::Failed; }
};

class UnavailableInputControl final : public InputControl {
public:
    explicit UnavailableInputControl(QString reason)
        : m_reason(std::move(reason))
    {
    }
    bool isAvailable() const override { return false; }
    QString unavailableReason() const override { return m_reason; }

private:
    QString m_reason;
};

} // namespace

namespace UnavailablePlatform {

std::unique_ptr<DesktopPlatform> create(const QString& sessionName)
{
    auto platform = std::make_unique<DesktopPlatform>();
    platform->backendName = QStringLiteral("unavailable");
    const QString pushToTalk = reasonFor(QStringLiteral("Push-to-talk"), sessionName);
    // The typing sentence also tells the user that the text stays on the clipboard. It is used
    // both as a listed feature and as the input-control reason.
    const QString typing = reasonFor(QStringLiteral("Typing the text into other windows"), sessionName)
        + QStringLiteral(" The text stays on the clipboard.");
    platform->unavailableFeatures = {pushToTalk,
        reasonFor(QStringLiteral("The dictation shortcut and Esc to cancel"), sessionName), typing};
    platform->modifierWatch = std::make_unique<UnavailableModifierWatch>(pushToTalk);
    platform->keyGrab = std::make_unique<UnavailableKeyGrab>();
    // This reason is reported only through the key-press watch's unavailableReason. It is not
    // added to unavailableFeatures.
    platform->keyPressWatch = std::make_unique<UnavailableKeyPressWatch>(
        reasonFor(QStringLiteral("Watching keys typed into other windows"), sessionName));
    platform->frontmostWindow = std::make_unique<UnavailableWindows>();
    platform->windowActivation = std::make_unique<UnavailableWindows>();
    platform->pasteInjector = std::make_unique<ClipboardOnlyInjector>();
    platform->inputControl = std::make_unique<UnavailableInputControl>(typing);
    return platform;
}

} // namespace UnavailablePlatform
