/*
 * Converts backend table rows to and from RemoteStats, DictationRecord and UserProfile. Each
 * fromJson reads every column through one RowReader, which records only the first problem yet
 * still returns a value for every later read, so the code reads straight through and result()
 * decides at the end between the record and nullopt with the problem text. toJson writes the
 * required columns always and the optional ones only when they are set.
 */
#include "account/BackendRecords.h"

#include <QUuid>
#include <cmath>

namespace {

// Reads columns of one row and remembers the first problem.
class RowReader {
public:
    // Holds a reference to the row, so a reader must not outlive it; each fromJson keeps both on
    // its own stack.
    explicit RowReader(const QJsonObject& row)
        : m_row(row)
    {
    }

    QString uuid(const char* column)
    {
        QString text = m_row.value(QLatin1String(column)).toString();
        // Any text QUuid cannot parse, including a missing column read as an empty string, records
        // the problem; the text is returned as read either way.
        if (QUuid::fromString(text).isNull())
            fail(column, "a UUID");
        return text;
    }

    QString text(const char* column)
    {
        const QJsonValue value = m_row.value(QLatin1String(column));
        if (!value.isString())
            fail(column, "text");
        return value.toString();
    }

    std::optional<QString> optionalText(const char* column)
    {
        const QJsonValue value = m_row.value(QLatin1String(column));
        // A missing or null column is absent without a problem; any other non-string value is a
        // problem.
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            fail(column, "text");
        return value.toString();
    }

    qint64 integer(const char* column)
    {
        const QJsonValue value = m_row.value(QLatin1String(column));
        const double number = value.toDouble();
        // Rejects a non-number, a fraction and anything beyond 9e15, which stays under 2^53, where
        // doubles hold whole numbers exactly. Example: 12.0 gives 12; 12.5 and the string "12"
        // fail and give 0.
        if (!value.isDouble() || number != std::floor(number) || std::abs(number) > 9.0e15) {
            fail(column, "a whole number");
            return 0;
        }
        return static_cast<qint64>(number);
    }

    double number(const char* column)
    {
        const QJsonValue value = m_row.value(QLatin1String(column));
        if (!value.isDouble())
            fail(column, "a number");
        return value.toDouble();
    }

    // The record is dropped on any problem; error, when given, receives the first problem, such as
    // "column word_count is missing or not a whole number".
    template <class Record> std::optional<Record> result(Record record, QString* error) const
    {
        if (m_problem.isEmpty())
            return record;
        if (error)
            *error = m_problem;
        return std::nullopt;
    }

private:
    void fail(const char* column, const char* wanted)
    {
        // Only the first failure is kept, so the message names the earliest bad column in read
        // order.
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("column %1 is missing or not %2")
                            .arg(QLatin1String(column), QLatin1String(wanted));
    }

    const QJsonObject& m_row;
    QString m_problem;
};

void putOptional(QJsonObject& row, const char* column, const std::optional<QString>& value)
{
    // An unset value leaves the column out instead of writing null.
    if (value)
        row.insert(QLatin1String(column), *value);
}

} // namespace

std::optional<RemoteStats> RemoteStats::fromJson(const QJsonObject& row, QString* error)
{
    RowReader read(row);
    RemoteStats stats;
    stats.userId = read.uuid("user_id");
    stats.totalDictations = read.integer("total_dictations");
    stats.totalWords = read.integer("total_words");
    // total_seconds alone may hold a fraction; the other counters must be whole.
    stats.totalSeconds = read.number("total_seconds");
    stats.wordsToday = read.integer("words_today");
    stats.streakDays = read.integer("streak_days");
    stats.lastDictationDay = read.text("last_dictation_day");
    stats.updatedAt = read.optionalText("updated_at");
    return read.result(stats, error);
}

QJsonObject RemoteStats::toJson() const
{
    QJsonObject row{{QStringLiteral("user_id"), userId},
        {QStringLiteral("total_dictations"), totalDictations}, {QStringLiteral("total_words"), totalWords},
        {QStringLiteral("total_seconds"), totalSeconds}, {QStringLiteral("words_today"), wordsToday},
        {QStringLiteral("streak_days"), streakDays},
        {QStringLiteral("last_dictation_day"), lastDictationDay}};
    putOptional(row, "updated_at", updatedAt);
    return row;
}

std::optional<DictationRecord> DictationRecord::fromJson(const QJsonObject& row, QString* error)
{
    RowReader read(row);
    DictationRecord record;
    record.id = read.optionalText("id");
    record.userId = read.uuid("user_id");
    record.text = read.text("text");
    record.wordCount = read.integer("word_count");
    record.durationSeconds = read.integer("duration_seconds");
    record.language = read.optionalText("language");
    record.model = read.optionalText("model");
    record.createdAt = read.optionalText("created_at");
    return read.result(record, error);
}

QJsonObject DictationRecord::toJson() const
{
    QJsonObject row{{QStringLiteral("user_id"), userId}, {QStringLiteral("text"), text},
        {QStringLiteral("word_count"), wordCount}, {QStringLiteral("duration_seconds"), durationSeconds}};
    putOptional(row, "id", id);
    putOptional(row, "language", language);
    putOptional(row, "model", model);
    putOptional(row, "created_at", createdAt);
    return row;
}

std::optional<UserProfile> UserProfile::fromJson(const QJsonObject& row, QString* error)
{
    RowReader read(row);
    UserProfile profile;
    // Only id is required; every other profile column may be absent or null.
    profile.id = read.uuid("id");
    profile.email = read.optionalText("email");
    profile.displayName = read.optionalText("display_name");
    profile.avatarUrl = read.optionalText("avatar_url");
    profile.provider = read.optionalText("provider");
    return read.result(profile, error);
}
