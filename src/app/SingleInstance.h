#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

// One running program per user. The first copy listens on a local socket in the
// user's runtime directory; a later copy hands its request over (reopen, or a
// quillvox:// URL from the command line) and ends. Only processes of the same
// user are heard. A socket file left by a crashed run is replaced; a socket that
// someone still listens on is never removed.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Primary, // this copy runs the program
        HandedOver, // the running copy took the request; this one ends
        Unresponsive, // a copy listens but did not answer; this one ends
        Unavailable, // no socket could be set up; this copy runs without one
    };

    // `socketPath`: the socket's file, in a directory only this user can enter.
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // quillvox.sock in the user's private runtime folder (PrivateDirectory::runtime);
    // empty when there is none, and then the program runs without the channel.
    static QString defaultSocketPath();

    // The first quillvox:// URL among `arguments` (the program name excluded).
    static std::optional<QUrl> callbackUrlIn(const QStringList& arguments);

    // Hands the request of `arguments` to a running copy, or becomes the one.
    Outcome start(const QStringList& arguments);
    QString socketPath() const { return m_socketPath; }
    // Stops listening and removes the socket (before a relaunch).
    void release();

Q_SIGNALS:
    void reopenRequested();
    void urlReceived(const QUrl& url);

private:
    enum class HandOver { NobodyListens, ForeignListener, Silent, Answered };
    HandOver handOver(const QByteArray& request);
    void onNewConnection();
    void answer(class QLocalSocket* peer);

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
};
