#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtGlobal>

class AppState;
class ShortcutRegistry;

// The push-to-talk key menu (Alt, Right Ctrl or none). It refuses a key that the
// dictation shortcut already uses. Used by the General page and the onboarding.
class PTTModifierPicker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(QString currentDisplay READ currentDisplay NOTIFY selectedChanged)
    // {value, label} of the three menu items, in menu order.
    Q_PROPERTY(QVariantList items READ items CONSTANT)
    Q_PROPERTY(bool showAlert READ showAlert NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)

public:
    PTTModifierPicker(AppState& state, ShortcutRegistry& registry, QObject* parent = nullptr);

    static inline const QString alertTitle = QStringLiteral("Shortcut conflict");

    QString selected() const { return m_selected; }
    QString currentDisplay() const;
    static QString displayFor(const QString& value);
    QVariantList items() const;
    bool showAlert() const { return m_showAlert; }
    QString alertMessage() const { return m_alertMessage; }

    // Re-reads the stored setting (the menu calls it each time it opens).
    Q_INVOKABLE void reload();
    Q_INVOKABLE void set(const QString& value);
    Q_INVOKABLE void dismissAlert();

Q_SIGNALS:
    void selectedChanged();
    void alertChanged();
    // The setting changed: the dictation shortcut's modifiers and key code, for
    // re-registering the shortcuts.
    void changed(quint32 modifiers, quint32 keyCode);

private:
    AppState& m_state;
    ShortcutRegistry& m_registry;
    QString m_selected;
    bool m_showAlert = false;
    QString m_alertMessage;
};
