/*
 * Maps whatever exception a worker thread threw onto a single AppError. It keeps the exception's
 * text and, for download errors, adds a code that names the cause.
 */
#include "asr/engines/EngineFailures.h"

#include "asr/core/Errors.h"
#include "asr/download/DownloadError.h"

#include <QFile>

namespace {

int downloadCode(download::DownloadError::Kind kind)
{
    using Kind = download::DownloadError::Kind;
    // Each DownloadError kind has its own download-domain code. The trailing 0 is reached only for
    // a value outside the listed kinds.
    switch (kind) {
    case Kind::Network:
        return AppError::DownloadNetwork;
    case Kind::Server:
        return AppError::DownloadServer;
    case Kind::Integrity:
        return AppError::DownloadIntegrity;
    case Kind::Storage:
        return AppError::DownloadStorage;
    case Kind::Cancelled:
        return AppError::DownloadCancelled;
    }
    return 0;
}

} // namespace

AppError engineFailure(const std::exception_ptr& failure)
{
    // Handlers are tried in order, so the specific error types must stay above std::exception and
    // the catch-all. Otherwise their domain and code would be lost.
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        return error;
    } catch (const asr::AudioError& error) {
        return AppError::audioConversion(QString::fromStdString(error.what()));
    } catch (const download::DownloadError& error) {
        return AppError(
            QString::fromStdString(error.what()), AppError::downloadDomain, downloadCode(error.kind()));
    } catch (const std::exception& error) {
        return AppError(QString::fromStdString(error.what()));
    } catch (...) {
        return AppError(QStringLiteral("An unexpected error stopped the speech engine."));
    }
}

std::string localEnginePath(const QString& path)
{
    // encodeName converts to the local 8-bit file-name encoding, so non-ASCII paths reach the
    // libraries as the file system expects.
    return QFile::encodeName(path).toStdString();
}
