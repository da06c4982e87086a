#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// The colour roles of one theme, as QML reads them.
struct ThemeColors {
    Q_GADGET
    Q_PROPERTY(bool isLight MEMBER isLight)
    Q_PROPERTY(QColor accent MEMBER accent)
    Q_PROPERTY(QColor t1 MEMBER t1)
    Q_PROPERTY(QColor t2 MEMBER t2)
    Q_PROPERTY(QColor t3 MEMBER t3)
    Q_PROPERTY(QColor t4 MEMBER t4)
    Q_PROPERTY(QColor bg MEMBER bg)
    Q_PROPERTY(QColor sidebarBg MEMBER sidebarBg)
    Q_PROPERTY(QColor cardBg MEMBER cardBg)
    Q_PROPERTY(QColor border MEMBER border)
    Q_PROPERTY(QColor hoverBg MEMBER hoverBg)
    Q_PROPERTY(QColor activeBg MEMBER activeBg)
    Q_PROPERTY(QColor pillBg MEMBER pillBg)
    Q_PROPERTY(QColor pillBorder MEMBER pillBorder)
public:
    bool isLight = true;
    QColor accent, t1, t2, t3, t4, bg, sidebarBg, cardBg, border, hoverBg, activeBg, pillBg, pillBorder;
    friend bool operator==(const ThemeColors&, const ThemeColors&) = default;
};

// The two colour themes shared by the settings window and the paste-failed popup,
// chosen by the stored value of `settingsTheme` ("dark" or "light").
namespace SettingsTheme {

enum class Kind { Light, Dark };

// The settings window's rule: "dark" is dark, anything else light.
Kind forSettingsWindow(const QString& stored);
// The popup's rule: "light" (or no value) is light, anything else dark.
Kind forPopup(const QString& stored, bool hasValue);

ThemeColors colors(Kind kind);

} // namespace SettingsTheme
