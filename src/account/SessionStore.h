#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Where the signed-in session is kept between runs. Calls answer later,
// through their callbacks, on the GUI thread.
class SessionStore : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void load(std::function<void(std::optional<QByteArray>)> done) = 0;
    // `done` may be empty.
    virtual void save(const QByteArray& data, std::function<void()> done) = 0;
    virtual void clear(std::function<void()> done) = 0;
    // False once the store has found no keyring and keeps the session in memory only.
    virtual bool remembersAcrossRestarts() const = 0;

Q_SIGNALS:
    void remembersAcrossRestartsChanged();
};

// The session in the desktop's Secret Service (GNOME Keyring, KWallet, …)
// through QtKeychain; never in a plain file. When no keyring answers, the
// session is kept in memory for this run and remembersAcrossRestarts() turns false.
class KeychainSessionStore : public SessionStore {
    Q_OBJECT

public:
    explicit KeychainSessionStore(const QString& service = QStringLiteral("Quillvox"),
        const QString& key = QStringLiteral("supabase-session"), QObject* parent = nullptr);

    void load(std::function<void(std::optional<QByteArray>)> done) override;
    void save(const QByteArray& data, std::function<void()> done) override;
    void clear(std::function<void()> done) override;
    bool remembersAcrossRestarts() const override { return m_keyringAvailable; }

private:
    void keyringUnavailable(const QString& why);

    QString m_service;
    QString m_key;
    bool m_keyringAvailable = true;
    std::optional<QByteArray> m_memory;
};

// Keeps the session in memory only.
class MemorySessionStore : public SessionStore {
    Q_OBJECT

public:
    using SessionStore::SessionStore;

    void load(std::function<void(std::optional<QByteArray>)> done) override { done(m_data); }
    void save(const QByteArray& data, std::function<void()> done) override
    {
        m_data = data;
        if (done)
            done();
    }
    void clear(std::function<void()> done) override
    {
        m_data.reset();
        if (done)
            done();
    }
    bool remembersAcrossRestarts() const override { return false; }

private:
    std::optional<QByteArray> m_data;
};
