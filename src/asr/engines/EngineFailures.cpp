#include "asr/engines/EngineFailures.h"

#include "asr/core/Errors.h"

#include <QFile>

AppError engineFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        return error;
    } catch (const asr::AudioError& error) {
        return AppError::audioConversion(QString::fromStdString(error.what()));
    } catch (const std::exception& error) {
        return AppError(QString::fromStdString(error.what()));
    } catch (...) {
        return AppError(QStringLiteral("An unexpected error stopped the speech engine."));
    }
}

std::string localEnginePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}
