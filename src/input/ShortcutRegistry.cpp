/*
 * Keeps named global shortcuts in the settings under "shortcuts/<name>" as decimal "modifiers
 * keyCode" text. It grabs each one while it has a key-up handler and is not disabled. A missing
 * entry means the default, and an empty one means cleared. Every change of setting, handler or
 * disabled set goes through regrab, which releases the old grab and grabs the current shortcut. It
 * records any failure as problem text, announced by grabProblemChanged.
 */
#include "input/ShortcutRegistry.h"

#include "core/LogManager.h"
#include "core/SettingsStore.h"

namespace {

// Converts the stored mask to the event-flag bits the grab expects, e.g. 0x800 (option) becomes
// 0x80000.
quint32 modifierFlagsOf(const Shortcut& shortcut)
{
    quint32 flags = 0;
    if (shortcut.modifiers & ShortcutModifier::command)
        flags |= ModifierFlag::command;
    if (shortcut.modifiers & ShortcutModifier::shift)
        flags |= ModifierFlag::shift;
    if (shortcut.modifiers & ShortcutModifier::option)
        flags |= ModifierFlag::option;
    if (shortcut.modifiers & ShortcutModifier::control)
        flags |= ModifierFlag::control;
    return flags;
}

// GrabFailure::None gives an empty string, which setProblem treats as no problem.
QString problemText(const Shortcut& shortcut, GrabFailure failure)
{
    const QString keys = ShortcutText::linuxText(ShortcutText::displayText(shortcut));
    switch (failure) {
    case GrabFailure::AlreadyTaken:
        return keys + QStringLiteral(" is already used by another program");
    case GrabFailure::UnknownKey:
        return keys + QStringLiteral(" cannot be typed with the current keyboard layout");
    case GrabFailure::Unsupported:
        return QStringLiteral("Global shortcuts are not available in this desktop session, so ") + keys
            + QStringLiteral(" cannot start a dictation");
    case GrabFailure::None:
        break;
    }
    return {};
}

// Rejects any bit outside the four modifiers and any code missing from the key table, e.g.
// modifiers 0x801.
bool isStorable(const Shortcut& shortcut)
{
    return (shortcut.modifiers & ~ShortcutModifier::all) == 0 && ShortcutText::keyByCode(shortcut.keyCode);
}

// For example, "2048 49" parses to option+Space, while "2048", "x 49" or "2048 10" give nullopt.
std::optional<Shortcut> parseStored(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    bool modifiersOk = false;
    bool keyOk = false;
    const Shortcut shortcut{parts[0].toUInt(&modifiersOk), parts[1].toUInt(&keyOk)};
    if (!modifiersOk || !keyOk || !isStorable(shortcut))
        return std::nullopt;
    return shortcut;
}

} // namespace

ShortcutRegistry::ShortcutRegistry(SettingsStore& settings, KeyGrab& keyGrab, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keyGrab(keyGrab)
{
}

ShortcutRegistry::~ShortcutRegistry()
{
    for (auto& [name, binding] : m_bindings)
        release(binding);
}

QString ShortcutRegistry::settingsKey(const QString& name)
{
    return QStringLiteral("shortcuts/") + name;
}

std::optional<Shortcut> ShortcutRegistry::defaultShortcut(const QString& name)
{
    // Only the dictation name has a default; other names without an entry give nullopt.
    if (name == dictation)
        return Shortcut::defaultDictation();
    return std::nullopt;
}

std::optional<Shortcut> ShortcutRegistry::shortcut(const QString& name) const
{
    const QString key = settingsKey(name);
    if (!m_settings.contains(key))
        return defaultShortcut(name);
    const QString stored = m_settings.string(key);
    if (stored.isEmpty())
        return std::nullopt; // cleared by the user
    // A hand-edited value that does not parse falls back to the default.
    if (const auto parsed = parseStored(stored))
        return parsed;
    return defaultShortcut(name);
}

QString ShortcutRegistry::setShortcut(const QString& name, std::optional<Shortcut> shortcut)
{
    if (shortcut && !isStorable(*shortcut))
        return QStringLiteral("This key cannot be used in a shortcut"); // the stored one stays
    m_settings.setString(settingsKey(name),
        shortcut ? QStringLiteral("%1 %2").arg(shortcut->modifiers).arg(shortcut->keyCode) : QString());
    m_settings.sync();
    // Regrab runs before the signal and the return, so both reflect the new grab. The result is
    // empty when the name has no binding or the grab worked.
    regrab(name);
    Q_EMIT shortcutChanged(name);
    return grabProblem(name);
}

void ShortcutRegistry::onKeyUp(const QString& name, std::function<void()> handler)
{
    // operator[] creates the binding on first use, and regrab acts only on names that have one.
    m_bindings[name].keyUp = std::move(handler);
    regrab(name);
}

void ShortcutRegistry::disable(const QStringList& names)
{
    for (const QString& name : names) {
        m_disabled.insert(name);
        regrab(name);
    }
}

void ShortcutRegistry::enable(const QStringList& names)
{
    for (const QString& name : names) {
        m_disabled.remove(name);
        regrab(name);
    }
}

QString ShortcutRegistry::grabProblem(const QString& name) const
{
    const auto it = m_bindings.find(name);
    return it == m_bindings.end() ? QString() : it->second.problem;
}

void ShortcutRegistry::regrab(const QString& name)
{
    const auto it = m_bindings.find(name);
    if (it == m_bindings.end())
        return; // nothing bound: the keys stay with the other programs
    Binding& binding = it->second;
    release(binding);
    const std::optional<Shortcut> current = shortcut(name);
    // A missing handler, a cleared shortcut or a disabled name leaves the key ungrabbed and clears
    // any earlier problem.
    if (!binding.keyUp || !current || !isEnabled(name)) {
        setProblem(name, binding, {});
        return;
    }
    // The key is always found: shortcut() returns only values that passed isStorable, or the
    // dictation default, whose code 49 is in the table.
    const auto key = ShortcutText::keyByCode(current->keyCode);
    const GrabResult result
        = m_keyGrab.grab({key->qtKey, modifierFlagsOf(*current)}, [this, name](KeyAction action) {
              // Looks the binding up by name at each release instead of keeping a reference;
              // presses are ignored.
              const auto bound = m_bindings.find(name);
              if (action == KeyAction::Released && bound != m_bindings.end() && bound->second.keyUp) {
                  std::function<void()> keyUp = bound->second.keyUp; // it may rebind the name
                  keyUp();
              }
          });
    binding.grabId = result.grabId;
    setProblem(name, binding, problemText(*current, result.failure));
}

void ShortcutRegistry::release(Binding& binding)
{
    if (binding.grabId != 0) {
        m_keyGrab.ungrab(binding.grabId);
        binding.grabId = 0;
    }
}

void ShortcutRegistry::setProblem(const QString& name, Binding& binding, const QString& problem)
{
    // Emits and logs only on change, so repeated regrabs with the same outcome stay quiet.
    if (binding.problem == problem)
        return;
    binding.problem = problem;
    if (!problem.isEmpty())
        printLine(QStringLiteral("[ShortcutRegistry] %1: %2").arg(name, problem));
    Q_EMIT grabProblemChanged(name, problem);
}

std::optional<Shortcut> ShortcutRegistry::shortcutFromKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (qtKey == Qt::Key_Backtab)
        qtKey = Qt::Key_Tab; // Shift+Tab arrives as its own key
    const auto key = ShortcutText::keyByQtKey(qtKey);
    if (!key)
        return std::nullopt;
    quint32 mask = 0;
    // Qt's Control sets the command bit and Meta sets the control bit, following the stored mask's
    // Linux meaning. For example, Ctrl+Shift+Q gives mask 0x300 and code 12.
    if (modifiers & Qt::ControlModifier)
        mask |= ShortcutModifier::command;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShortcutModifier::shift;
    if (modifiers & Qt::AltModifier)
        mask |= ShortcutModifier::option;
    if (modifiers & Qt::MetaModifier)
        mask |= ShortcutModifier::control;
    return Shortcut{mask, key->keyCode};
}
