/*
 * Wraps one QSettings object and reads it leniently: each typed getter returns the caller's
 * fallback when the key is missing or its text does not parse, so hand-edited files cannot yield
 * stray values. The default constructor uses the platform's native store under the Quillvox
 * organisation and application name; the other reads and writes a given INI file. Setters write
 * straight through, and sync flushes to storage.
 */
#include "core/SettingsStore.h"

#include <cmath>

SettingsStore::SettingsStore()
    : m_settings(std::make_unique<QSettings>(QStringLiteral("Quillvox"), QStringLiteral("Quillvox")))
{
}

SettingsStore::SettingsStore(const QString& iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

bool SettingsStore::contains(const QString& key) const
{
    return m_settings->contains(key);
}

void SettingsStore::remove(const QString& key)
{
    m_settings->remove(key);
}

QString SettingsStore::string(const QString& key, const QString& fallback) const
{
    const QVariant v = m_settings->value(key);
    // A list or map typed into the file by hand is not a string.
    if (!v.isValid() || v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantMap)
        return fallback;
    return v.toString();
}

qint64 SettingsStore::integer(const QString& key, qint64 fallback) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    // Parsing the text form accepts both stored numbers and INI strings, and trimming lets " 12 "
    // count as 12.
    const qint64 parsed = v.toString().trimmed().toLongLong(&ok);
    if (ok)
        return parsed;
    // "12.0" written by another tool still counts as 12.
    const double asReal = v.toString().trimmed().toDouble(&ok);
    // The ±9e15 bound stays below 2^53, where doubles hold whole numbers exactly, and inside
    // qint64, so the cast is defined; "12.7" truncates to 12.
    if (ok && asReal >= -9.0e15 && asReal <= 9.0e15)
        return static_cast<qint64>(asReal);
    return fallback;
}

double SettingsStore::real(const QString& key, double fallback) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const double parsed = v.toString().trimmed().toDouble(&ok);
    // A parse that gives infinity or NaN also returns the fallback.
    return ok && std::isfinite(parsed) ? parsed : fallback;
}

bool SettingsStore::boolean(const QString& key, bool fallback) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return fallback;
    const QString text = v.toString().trimmed().toLower();
    // Compared after lowering the case, so "TRUE" and "1" read as true, while "yes" gets the
    // fallback.
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

void SettingsStore::setString(const QString& key, const QString& value)
{
    m_settings->setValue(key, value);
}

void SettingsStore::setInteger(const QString& key, qint64 value)
{
    m_settings->setValue(key, value);
}

void SettingsStore::setReal(const QString& key, double value)
{
    m_settings->setValue(key, value);
}

void SettingsStore::setBoolean(const QString& key, bool value)
{
    m_settings->setValue(key, value);
}

QVariant SettingsStore::value(const QString& key) const
{
    return m_settings->value(key);
}

void SettingsStore::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
}

void SettingsStore::sync()
{
    m_settings->sync();
}
