/*
 * Drives the Models page. Rows are rebuilt on every read from the ModelOperations catalog and
 * AppState, plus three local pieces of state: installed flags, per-model failure texts and the
 * pending delete id. Downloads and loads are asynchronous through ModelOperations. Their callbacks
 * hold a QPointer, so they do nothing once this object is destroyed, and they write results into
 * AppState, whose change signals are relayed as changed. A non-empty downloadingModelId acts as a
 * lock: select, download and delete all refuse while it is set. Progress callbacks are timestamped
 * with the injected clock to derive a transfer rate.
 */
#include "ui/settings/ModelsPageModel.h"

#include "asr/models/ModelCatalog.h"
#include "core/AppState.h"
#include "core/LogManager.h"
#include "ui/settings/ModelOperations.h"
#include "ui/settings/SettingsText.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QVariantMap>

namespace {

const QString kTag = QStringLiteral("Settings");

QString unsupportedText()
{
    return QStringLiteral("This computer's processor lacks the AVX2 and FMA instructions this model needs");
}

} // namespace

ModelsPageModel::ModelsPageModel(AppState& state, ModelOperations& operations, MsClock clock, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_operations(operations)
    , m_clock(std::move(clock))
{
    // With no injected clock, a QElapsedTimer started here supplies monotonic milliseconds. The
    // lambda shares ownership of it, so every copy of the function stays valid.
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    // Every AppState change that the rows or the status line depend on re-emits changed.
    for (auto signal : {&AppState::selectedModelChanged, &AppState::isModelLoadedChanged,
             &AppState::loadedModelNameChanged, &AppState::downloadProgressChanged,
             &AppState::downloadingModelIdChanged, &AppState::installedModelIdsChanged})
        connect(&m_state, signal, this, &ModelsPageModel::changed);
    // The installed flags are cached. They are only re-read here, by refresh(), when a download
    // completes, and in confirmDelete.
    refreshInstalled();
}

void ModelsPageModel::refreshInstalled()
{
    // Cleared first so that ids no longer in the catalog lose their entries.
    m_installed.clear();
    for (const WhisperModelInfo& model : m_operations.catalog())
        m_installed.insert(model.id, m_operations.isInstalled(model.id));
}

void ModelsPageModel::refresh()
{
    // AppState's own installed list is refreshed before the local flags are re-read.
    m_state.refreshInstalledModels();
    refreshInstalled();
    Q_EMIT changed();
}

QVariantList ModelsPageModel::rows() const
{
    const QString downloading = m_state.downloadingModelId();
    QVariantList list;
    for (const WhisperModelInfo& model : m_operations.catalog()) {
        const bool selected = m_state.selectedModel() == model.id;
        // QHash::value yields false for an id never cached.
        const bool installed = m_installed.value(model.id);
        const bool isDownloading = downloading == model.id;
        // Only the downloading row carries progress; every other row shows 0.
        const double progress = isDownloading ? m_state.downloadProgress() : 0.0;
        // isActive requires the model to be both selected and installed. canStartAction is false
        // on every row while any download runs.
        list << QVariantMap{{QStringLiteral("id"), model.id}, {QStringLiteral("name"), model.name},
            {QStringLiteral("size"), model.size}, {QStringLiteral("desc"), model.desc},
            {QStringLiteral("isSelected"), selected}, {QStringLiteral("isInstalled"), installed},
            {QStringLiteral("isActive"), selected && installed},
            {QStringLiteral("isDownloading"), isDownloading}, {QStringLiteral("progress"), progress},
            {QStringLiteral("percent"), ModelsText::percent(progress)},
            {QStringLiteral("rate"), isDownloading ? rateText() : QString()},
            {QStringLiteral("canStartAction"), downloading.isEmpty()},
            {QStringLiteral("failure"), m_failures.value(model.id)}};
    }
    return list;
}

QString ModelsPageModel::statusText() const
{
    return ModelsText::status(m_state.downloadingModelId(), m_state.downloadProgress(),
        m_state.isModelLoaded(), m_state.loadedModelName());
}

QString ModelsPageModel::statusKind() const
{
    // A running download outranks a loaded model in the status dot.
    if (!m_state.downloadingModelId().isEmpty())
        return QStringLiteral("downloading");
    return m_state.isModelLoaded() ? QStringLiteral("ready") : QStringLiteral("idle");
}

bool ModelsPageModel::showReload() const
{
    return m_state.isModelLoaded() && m_state.downloadingModelId().isEmpty();
}

QString ModelsPageModel::pendingDeleteName() const
{
    // Falls back to the raw id when the catalog has no model with that id.
    for (const WhisperModelInfo& model : m_operations.catalog()) {
        if (model.id == m_pendingDelete)
            return model.name;
    }
    return m_pendingDelete;
}

QString ModelsPageModel::rateText() const
{
    // A rate needs two samples and a known size. An unknown size (0) never shows a rate.
    if (m_samples.size() < 2 || m_downloadBytes <= 0)
        return {};
    const auto& [firstMs, firstProgress] = m_samples.front();
    const auto& [lastMs, lastProgress] = m_samples.back();
    // A span under 500 ms gives no rate yet. Example: samples at 1000 ms with progress 0.10 and
    // 3000 ms with 0.30, for a 100,000,000-byte model, give 0.2 × 1e8 / 2 s = 1e7 bytes per second
    // handed to ModelsText::rate.
    if (lastMs - firstMs < 500)
        return {};
    const double seconds = static_cast<double>(lastMs - firstMs) / 1000.0;
    return ModelsText::rate((lastProgress - firstProgress) * m_downloadBytes / seconds);
}

void ModelsPageModel::sampleProgress(const QString& id, double progress)
{
    // Progress for any model other than the current download is ignored, for example a late
    // callback after that download was ended.
    if (m_state.downloadingModelId() != id)
        return;
    const qint64 now = m_clock();
    m_samples.emplace_back(now, progress);
    // Samples older than rateWindowMs are dropped, but at least two always remain. With sparse
    // updates the span can therefore exceed the window.
    while (m_samples.size() > 2 && now - m_samples.front().first > rateWindowMs)
        m_samples.pop_front();
    // Download progress reaches AppState only through this call, after it has been sampled.
    m_state.setDownloadProgress(progress);
}

void ModelsPageModel::selectModel(const QString& id)
{
    // The model cannot be switched while a download runs.
    if (!m_state.downloadingModelId().isEmpty())
        return;
    m_state.setSelectedModel(id);
    loadModel(id);
}

void ModelsPageModel::loadModel(const QString& id)
{
    // The model is marked unloaded before the asynchronous load starts. A model the machine cannot
    // run simply stays unloaded, and no error is set.
    m_state.setIsModelLoaded(false);
    if (!m_operations.canRun(id))
        return;
    QPointer<ModelsPageModel> self(this);
    // The completion may arrive after this object is destroyed; the QPointer check turns it into a
    // no-op then.
    m_operations.load(id, [self, id](const std::optional<AppError>& error) {
        if (!self)
            return;
        if (error) {
            self->m_state.setError(error->description());
            return;
        }
        self->m_state.setIsModelLoaded(true);
        self->m_state.setLoadedModelName(id);
        // Only a load that routes to the Whisper engine refreshes AppState's installed list.
        if (ModelCatalog::route(id).engine == ModelCatalog::Engine::Whisper)
            self->m_state.refreshInstalledModels();
    });
}

void ModelsPageModel::reloadCurrent()
{
    loadModel(m_state.selectedModel());
}

void ModelsPageModel::downloadModel(const QString& id)
{
    if (!m_state.downloadingModelId().isEmpty())
        return;
    // Starting again clears this model's previous failure text, the old rate samples and the size.
    m_failures.remove(id);
    m_samples.clear();
    m_downloadBytes = 0;
    for (const WhisperModelInfo& model : m_operations.catalog()) {
        // The catalog's size text is turned into approximate bytes. Text that cannot be parsed
        // gives 0, which keeps the rate hidden.
        if (model.id == id)
            m_downloadBytes = ModelsText::approximateBytes(model.size).value_or(0);
    }
    m_state.setDownloadingModelId(id);
    m_state.setDownloadProgress(0.0);
    m_state.setIsModelLoaded(false);
    // The download state has already been set, so here it is undone. The row is left with the
    // unsupported-processor text, progress 0 and the model unloaded.
    if (!m_operations.canRun(id)) {
        m_state.setDownloadingModelId(QString());
        m_failures.insert(id, unsupportedText());
        Q_EMIT changed();
        return;
    }
    appLog(kTag, QStringLiteral("Downloading model ") + id);
    QPointer<ModelsPageModel> self(this);
    m_operations.download(
        id,
        [self, id](double progress) {
            if (self)
                self->sampleProgress(id, progress);
        },
        [self, id](const std::optional<AppError>& error) {
            if (!self)
                return;
            AppState& state = self->m_state;
            // On failure the lock is released, the reason is stored for the row, logged and set as
            // AppState's error, and the installed flags are re-read.
            if (error) {
                state.setDownloadingModelId(QString());
                const QString why = error->description();
                self->m_failures.insert(id, why);
                appLog(kTag, QStringLiteral("Download of ") + id + QStringLiteral(" failed: ") + why);
                state.setError(why);
                self->refreshInstalled();
                Q_EMIT self->changed();
                return;
            }
            // On success the lock is released and the downloaded model becomes selected and
            // loaded, since a download also loads the model.
            state.setDownloadingModelId(QString());
            state.setDownloadProgress(0.0);
            state.setSelectedModel(id);
            state.setLoadedModelName(id);
            state.setIsModelLoaded(true);
            if (ModelCatalog::route(id).engine == ModelCatalog::Engine::Whisper)
                state.refreshInstalledModels();
            self->refreshInstalled();
            Q_EMIT self->changed();
        });
}

void ModelsPageModel::requestDelete(const QString& id)
{
    // Refuses while a download runs, for the selected model, and for a model that is not
    // installed. Nothing is emitted in those cases.
    if (!m_state.downloadingModelId().isEmpty() || id == m_state.selectedModel() || !m_installed.value(id))
        return;
    m_pendingDelete = id;
    Q_EMIT changed();
}

void ModelsPageModel::confirmDelete()
{
    // The pending id is cleared before the checks, so every path closes the confirmation. The
    // checks are repeated because the selection or the download state may have changed since
    // requestDelete.
    const QString id = m_pendingDelete;
    m_pendingDelete.clear();
    if (id.isEmpty() || id == m_state.selectedModel() || !m_state.downloadingModelId().isEmpty()) {
        Q_EMIT changed();
        return;
    }
    QString error;
    // If removal fails, the reason goes to AppState's error. The installed flags are re-read
    // whatever the outcome.
    if (m_operations.remove(id, &error))
        appLog(kTag, QStringLiteral("Deleted model ") + id);
    else
        m_state.setError(error);
    refreshInstalled();
    Q_EMIT changed();
}

void ModelsPageModel::cancelDelete()
{
    // Closes the confirmation without removing anything.
    m_pendingDelete.clear();
    Q_EMIT changed();
}
