#include "TestHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

TestHttpServer::TestHttpServer()
{
    FServer.listen(QHostAddress::LocalHost);
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *Socket = FServer.nextPendingConnection()) {
            ++FConnections;
            Socket->setParent(this);
            connect(Socket, &QTcpSocket::readyRead, this, [this, Socket] {
                // The request head collects in a property of its socket.
                QByteArray Head = Socket->property("head").toByteArray();
                if (Head.contains("\r\n\r\n"))
                    return;
                Head += Socket->readAll();
                Socket->setProperty("head", Head);
                if (Head.contains("\r\n\r\n"))
                    Serve(Socket, Head);
            });
            connect(Socket, &QTcpSocket::disconnected, Socket, &QObject::deleteLater);
        }
    });
}

QUrl TestHttpServer::Url(const QString &Path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(Path));
}

void TestHttpServer::Route(const QString &Path, const TestResponse &Response)
{
    FRoutes.insert(Path, Response);
}

void TestHttpServer::Serve(QTcpSocket *Socket, const QByteArray &Head)
{
    const QList<QByteArray> RequestLine = Head.left(Head.indexOf("\r\n")).split(' ');
    const QString Path = RequestLine.size() > 1 ? QString::fromLatin1(RequestLine[1]) : QString();
    FRequests.append(Path);

    TestResponse Response;
    if (FRoutes.contains(Path)) {
        Response = FRoutes.value(Path);
    } else {
        Response.Status = 404;
        Response.Body = "not found";
    }
    if (Response.Mode == TestResponse::Silent)
        return;

    QPointer<QTcpSocket> Guard(Socket);
    QTimer::singleShot(Response.Delay, this, [Guard, Response] {
        if (!Guard)
            return;
        const QByteArray Reason = !Response.Reason.isEmpty() ? Response.Reason
                                  : Response.Status == 200   ? QByteArray("OK")
                                                             : QByteArray("Status");
        QByteArray Out = "HTTP/1.1 " + QByteArray::number(Response.Status) + " " + Reason + "\r\n";
        if (Response.Mode != TestResponse::Endless) {
            const qint64 Length =
                Response.ContentLength >= 0 ? Response.ContentLength : Response.Body.size();
            Out += "Content-Length: " + QByteArray::number(Length) + "\r\n";
        }
        for (const auto &Header : Response.Headers)
            Out += Header.first + ": " + Header.second + "\r\n";
        Out += "Connection: close\r\n\r\n";
        Guard->write(Out);

        switch (Response.Mode) {
        case TestResponse::Normal:
            Guard->write(Response.Body);
            Guard->disconnectFromHost();
            break;
        case TestResponse::CloseMidway:
            Guard->write(Response.Body.left(Response.Body.size() / 2));
            Guard->flush();
            Guard->disconnectFromHost();
            break;
        case TestResponse::Endless:
        case TestResponse::Trickle: {
            auto *Pump = new QTimer(Guard);
            auto Sent = std::make_shared<qint64>(0);
            QObject::connect(Pump, &QTimer::timeout, Guard, [Guard, Response, Sent] {
                if (Response.Mode == TestResponse::Endless) {
                    Guard->write(QByteArray(16 * 1024, 'x'));
                } else if (*Sent < Response.Body.size()) {
                    Guard->write(Response.Body.mid(*Sent, 1));
                    ++*Sent;
                }
            });
            Pump->start(Response.Mode == TestResponse::Endless ? 1 : 50);
            break;
        }
        case TestResponse::Silent:
            break;
        }
    });
}

quint16 ClosedPort()
{
    QTcpServer Probe;
    Probe.listen(QHostAddress::LocalHost);
    return Probe.serverPort();
}
