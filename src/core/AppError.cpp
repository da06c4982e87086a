/*
 * Builds AppError values whose what() is the description, and formats domain, code and description
 * into the printed log form.
 */
#include "core/AppError.h"

AppError::AppError(const QString& description, const QString& domain, int code)
    : std::runtime_error(description.toStdString())
    , m_description(description)
    , m_domain(domain)
    , m_code(code)
{
}

QString AppError::printed() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(m_description);
}

AppError AppError::modelNotLoaded()
{
    return AppError(QStringLiteral("Model not loaded yet"), quillvoxDomain, NotLoaded);
}

AppError AppError::audioConversion(const QString& description)
{
    return AppError(description, quillvoxDomain, AudioConversion);
}
