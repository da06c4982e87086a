#pragma once

#include "core/interfaces/TextDelivery.h"
#include "platform/PasteInjector.h"

#include <QObject>
#include <QStringList>
#include <optional>

class SettingsStore;
struct DesktopPlatform;

// Which paste keystroke goes to the target: by its window class (terminals paste
// with Ctrl+Shift+V), or always one of the two.
enum class PasteKeystrokeSetting { Automatic, CtrlV, CtrlShiftV };

// Delivers a finished transcription: the text goes on the clipboard (and stays
// there), and when input control is available the window that was in front at the
// start of the dictation is activated again and receives the paste keystroke
// 0.15 s later. GUI thread only.
class PasteManager : public QObject, public TextDelivery {
    Q_OBJECT

public:
    static constexpr int pasteDelayMs = 150;
    // While the window asked for is not in front yet, or the user still holds a
    // modifier key, the keystroke waits, checking this often, at most this long;
    // then it is typed anyway.
    static constexpr int recheckMs = 50;
    static constexpr int maxWaitMs = 1000;
    // Settings key of the keystroke choice: "automatic", "ctrlV" or "ctrlShiftV".
    static inline const QString pasteKeystrokeKey = QStringLiteral("pasteKeystroke");

    PasteManager(DesktopPlatform& platform, SettingsStore& settings, QObject* parent = nullptr);

    // The WM_CLASS class of the active window; none when no window is active or it has no class.
    std::optional<QString> frontmostAppName();
    PasteTarget frontmostApp() override;
    bool copyAndPaste(const QString& text, const PasteTarget& target) override;

    static PasteKeystrokeSetting pasteKeystroke(const SettingsStore& settings);
    static void setPasteKeystroke(SettingsStore& settings, PasteKeystrokeSetting setting);
    // Window classes of common terminal emulators, compared case-insensitively.
    static const QStringList& terminalClasses();
    static PasteChord chordFor(const QString& windowClass, PasteKeystrokeSetting setting);

private:
    struct PendingPaste {
        std::optional<QString> targetName;
        quint64 activatedWindow = 0; // the window asked to come to the front, 0 for none
        int waitedMs = 0;
    };

    quint64 activate(const PasteTarget& target);
    void simulatePaste(const PendingPaste& paste);
    void retryLater(PendingPaste paste);

    DesktopPlatform& m_platform;
    SettingsStore& m_settings;
};
