#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

// What the test server does for one path.
struct TestResponse
{
    enum TMode
    {
        Normal,      // status line, headers, the whole body, then close
        Silent,      // accepts the connection and never answers
        CloseMidway, // announces the whole body, sends half of it, then closes
        Endless,     // no Content-Length, sends data until the client leaves
        Trickle      // announces the body and sends one byte every 50 ms
    };
    TMode Mode = Normal;
    int Status = 200;
    // The status line's reason phrase; empty gives "OK" for 200, else "Status".
    QByteArray Reason;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
    // Announced length; -1 announces the body's true length.
    qint64 ContentLength = -1;
    // Milliseconds to wait before answering.
    int Delay = 0;
};

// A small HTTP/1.1 server on 127.0.0.1 for the update tests. It runs on the
// test's thread: the code under test spins an event loop of its own while it
// waits, and that loop serves the requests.
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    TestHttpServer();

    QUrl Url(const QString &Path) const;
    void Route(const QString &Path, const TestResponse &Response);
    // Paths requested so far, in order.
    QStringList Requests() const { return FRequests; }
    int Connections() const { return FConnections; }

private:
    void Serve(QTcpSocket *Socket, const QByteArray &Head);

    QTcpServer FServer;
    QHash<QString, TestResponse> FRoutes;
    QStringList FRequests;
    int FConnections = 0;
};

// A port on 127.0.0.1 where nothing listens.
quint16 ClosedPort();
