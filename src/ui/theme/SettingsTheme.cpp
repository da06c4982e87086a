/*
 * Builds the two colour palettes and the two rules that map a stored settingsTheme value to a
 * Kind. Callers pick a Kind with forSettingsWindow or forPopup, then call colors(), which builds a
 * new ThemeColors on each call. The two rules differ only for values other than "dark" and
 * "light": such values are light in the settings window and dark in the popup.
 */
#include "ui/theme/SettingsTheme.h"

namespace SettingsTheme {
namespace {

// The dark palette draws most roles as translucent white over its dark background.
QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
}

// Takes the colour by value, so the caller's colour is left unchanged.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

ThemeColors light()
{
    ThemeColors c;
    c.isLight = true;
    c.accent = QColor(0xC4, 0x65, 0x4A);
    c.t1 = QColor(0x1A, 0x18, 0x15);
    c.t2 = QColor(0x73, 0x6B, 0x5F);
    c.t3 = QColor(0x9A, 0x91, 0x85);
    c.t4 = QColor(0xBF, 0xB6, 0xA6);
    c.bg = QColor(0xFA, 0xF6, 0xED);
    c.sidebarBg = QColor(0xF5, 0xF1, 0xE6);
    c.cardBg = white(0.55);
    c.border = QColor(0xE2, 0xD9, 0xC4);
    // Hover is the active colour at 60% alpha.
    c.hoverBg = withAlpha(QColor(0xEE, 0xE6, 0xD2), 0.6);
    c.activeBg = QColor(0xEE, 0xE6, 0xD2);
    c.pillBg = QColor(0xF5, 0xEF, 0xE2);
    c.pillBorder = QColor(0xD4, 0xC9, 0xAE);
    return c;
}

ThemeColors dark()
{
    ThemeColors c;
    c.isLight = false;
    c.accent = QColor(0xDA, 0x77, 0x56);
    c.t1 = QColor::fromRgbF(0.957f, 0.957f, 0.961f);
    c.t2 = white(0.65);
    c.t3 = white(0.45);
    c.t4 = white(0.30);
    c.bg = QColor::fromRgbF(0.066f, 0.067f, 0.075f);
    c.sidebarBg = white(0.02);
    c.cardBg = white(0.025);
    c.border = white(0.06);
    c.hoverBg = white(0.04);
    c.activeBg = white(0.06);
    c.pillBg = white(0.05);
    c.pillBorder = white(0.08);
    return c;
}

} // namespace

Kind forSettingsWindow(const QString& stored)
{
    // An exact, case-sensitive match: "Dark", an empty value or any other text gives Light.
    return stored == QLatin1String("dark") ? Kind::Dark : Kind::Light;
}

Kind forPopup(const QString& stored, bool hasValue)
{
    // Without a value the popup is light whatever stored holds; a stored "system" with a value is
    // Dark here but Light in forSettingsWindow.
    if (!hasValue || stored == QLatin1String("light"))
        return Kind::Light;
    return Kind::Dark;
}

ThemeColors colors(Kind kind)
{
    // Any Kind other than Dark gives the light palette.
    return kind == Kind::Dark ? dark() : light();
}

} // namespace SettingsTheme
