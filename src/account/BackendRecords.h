#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// Rows of the backend tables, as plain values. Decoding fails (nullopt, with the
// reason in `error`) when a required column is missing or has the wrong type;
// optional columns may be missing or null.

// Table user_stats: one row per user.
struct RemoteStats {
    QString userId;
    qint64 totalDictations = 0;
    qint64 totalWords = 0;
    double totalSeconds = 0;
    qint64 wordsToday = 0;
    qint64 streakDays = 0;
    QString lastDictationDay; // "yyyy-MM-dd" or empty
    std::optional<QString> updatedAt; // ISO 8601 UTC, no fractional seconds

    static std::optional<RemoteStats> fromJson(const QJsonObject& row, QString* error = nullptr);
    QJsonObject toJson() const;
};

// Table dictations: one metadata row per dictation; the text is always empty.
struct DictationRecord {
    // Chosen by the client when saving, so that a row sent again is known as a duplicate.
    std::optional<QString> id;
    QString userId;
    QString text;
    qint64 wordCount = 0;
    qint64 durationSeconds = 0;
    std::optional<QString> language;
    std::optional<QString> model;
    // When the dictation happened (a row may be sent later); else the backend's now().
    std::optional<QString> createdAt;

    static std::optional<DictationRecord> fromJson(const QJsonObject& row, QString* error = nullptr);
    QJsonObject toJson() const;
};

// Table profiles: read only.
struct UserProfile {
    QString id;
    std::optional<QString> email;
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;
    std::optional<QString> provider;

    static std::optional<UserProfile> fromJson(const QJsonObject& row, QString* error = nullptr);
};
