#include "KivTools.h"
#include "WebImage.h"
#include "frm_reklamaU.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QMap>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// An HTTP server on 127.0.0.1 that answers each request with the raw bytes
// stored for its path, so that tests can send any answer at all: a path
// without an answer gets none (the connection stays open and silent); the
// path "/flood" streams an endless body until the client hangs up.
class LoopbackServer : public QObject
{
public:
    LoopbackServer()
    {
        QVERIFY(FServer.listen(QHostAddress::LocalHost));
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *Socket = FServer.nextPendingConnection()) {
                Socket->setParent(this);
                connect(Socket, &QTcpSocket::readyRead, this, [this, Socket] { Serve(Socket); });
            }
        });
    }

    QString Url(const QString &Path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(Path);
    }

    QMap<QByteArray, QByteArray> Answers;
    qint64 FloodSent = 0;
    bool FloodEnded = false; // the whole flood went out: nobody hung up
    bool FloodClientLeft = false;
    bool DripClientLeft = false;
    static constexpr qint64 FloodTotal = 64 * 1024 * 1024;

private:
    void Serve(QTcpSocket *Socket)
    {
        QByteArray &Request = FRequests[Socket];
        Request += Socket->readAll();
        const qsizetype End = Request.indexOf("\r\n\r\n");
        if (End < 0)
            return;
        const QByteArray Path = Request.left(Request.indexOf("\r\n")).split(' ').value(1);
        Request.remove(0, End + 4);
        if (Path == "/flood") {
            Flood(Socket);
            return;
        }
        if (Path == "/drip") {
            Drip(Socket);
            return;
        }
        if (Answers.contains(Path))
            Socket->write(Answers.value(Path));
    }

    void Flood(QTcpSocket *Socket)
    {
        Socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n");
        auto More = [this, Socket] {
            const QByteArray Chunk(64 * 1024, '\xAB');
            while (Socket->bytesToWrite() < 4 * Chunk.size() && FloodSent < FloodTotal) {
                Socket->write(Chunk);
                FloodSent += Chunk.size();
            }
            if (FloodSent >= FloodTotal && !FloodEnded) {
                FloodEnded = true;
                Socket->disconnectFromHost();
            }
        };
        connect(Socket, &QTcpSocket::bytesWritten, this, More);
        connect(Socket, &QTcpSocket::disconnected, this, [this] {
            if (!FloodEnded)
                FloodClientLeft = true;
        });
        More();
    }

    // A body of 1 MiB, one byte every 20 ms: never silent for long, never
    // done.
    void Drip(QTcpSocket *Socket)
    {
        Socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1048576\r\n\r\n");
        auto *Timer = new QTimer(Socket);
        connect(Timer, &QTimer::timeout, Socket, [Socket] { Socket->write("x"); });
        connect(Socket, &QTcpSocket::disconnected, this, [this] { DripClientLeft = true; });
        Timer->start(20);
    }

    QTcpServer FServer;
    QMap<QTcpSocket *, QByteArray> FRequests;
};

QByteArray Response(const QByteArray &Status, const QByteArray &Body,
                    const QByteArray &Headers = "Content-Type: application/octet-stream\r\n")
{
    return "HTTP/1.1 " + Status + "\r\n" + Headers +
           "Content-Length: " + QByteArray::number(Body.size()) + "\r\n\r\n" + Body;
}

QByteArray Redirect(const QByteArray &To)
{
    return Response("302 Found", {}, "Location: " + To + "\r\n");
}

// The test picture: every pixel's colour tells where it lies, so that a look at
// the control shows whether the picture was moved, scaled or stretched.
QImage MarkedPicture(QSize Size)
{
    QImage Image(Size, QImage::Format_RGB32);
    for (int Y = 0; Y < Size.height(); ++Y)
        for (int X = 0; X < Size.width(); ++X)
            Image.setPixel(X, Y, qRgb(X % 256, Y % 256, (X / 256) * 64 + 32));
    return Image;
}

QByteArray Encode(const QImage &Image, const char *Format)
{
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, Format);
    return Bytes;
}

} // namespace

class TestAdvert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void pictureArrives_data();
    void pictureArrives();
    void downloadFails_data();
    void downloadFails();
    void oversizedBodyIsCutShort();
    void silentServerTimesOut();
    void dripFedDownloadMeetsItsDeadline();
    void pictureIsDecodedOnAWorker();

    void windowShowsWherePlacedOncePictureArrives();
    void pictureDrawnUnscaledFromTopLeft();
    void programEndClosesTheWindow_data();
    void programEndClosesTheWindow();
    void leftDragMovesWindowOtherButtonsDoNothing();
    void leftPressHandsMoveToWindowSystem();

private:
    QByteArray FJpeg;
    QByteArray FPng;
};

void TestAdvert::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QImage Picture = MarkedPicture(QSize(220, 150));
    FJpeg = Encode(Picture, "JPEG");
    FPng = Encode(Picture, "PNG");
    QVERIFY(!FJpeg.isEmpty());
    QVERIFY(!FPng.isEmpty());
}

void TestAdvert::pictureArrives_data()
{
    QTest::addColumn<QByteArray>("Path");
    QTest::addColumn<bool>("Exact");

    QTest::newRow("jpeg") << QByteArray("/jpeg") << false;
    QTest::newRow("png") << QByteArray("/png") << true;
    QTest::newRow("redirected") << QByteArray("/r1") << true;
    QTest::newRow("five redirects") << QByteArray("/r5") << true;
}

void TestAdvert::pictureArrives()
{
    QFETCH(QByteArray, Path);
    QFETCH(bool, Exact);

    LoopbackServer Server;
    Server.Answers["/jpeg"] = Response("200 OK", FJpeg, "Content-Type: image/jpeg\r\n");
    Server.Answers["/png"] = Response("200 OK", FPng, "Content-Type: image/png\r\n");
    Server.Answers["/r1"] = Redirect("/png");
    for (int I = 2; I <= 5; ++I)
        Server.Answers["/r" + QByteArray::number(I)] = Redirect("/r" + QByteArray::number(I - 1));

    WebPicture Picture;
    QSignalSpy Complete(&Picture, &WebPicture::DownLoadComplete);
    Picture.LoadFromURL(Server.Url(QString::fromLatin1(Path)));
    QVERIFY(Picture.Busy());
    QVERIFY(Complete.wait(10000));
    QCOMPARE(Complete.count(), 1);
    QVERIFY(!Picture.Busy());
    QCOMPARE(Picture.Image().size(), QSize(220, 150));
    if (Exact)
        QCOMPARE(Picture.Image().convertToFormat(QImage::Format_RGB32),
                 MarkedPicture(QSize(220, 150)));
}

void TestAdvert::downloadFails_data()
{
    QTest::addColumn<QString>("Path");

    QTest::newRow("status 404 with a picture") << QStringLiteral("/missing");
    QTest::newRow("status 500") << QStringLiteral("/broken");
    QTest::newRow("status 203 with a picture") << QStringLiteral("/nonauthoritative");
    QTest::newRow("not a picture") << QStringLiteral("/page");
    QTest::newRow("picture cut short") << QStringLiteral("/truncated");
    QTest::newRow("six redirects") << QStringLiteral("/r6");
    QTest::newRow("announced body over 4 MiB") << QStringLiteral("/huge");
    QTest::newRow("nobody listening") << QString();
    QTest::newRow("file address") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("empty address") << QStringLiteral("-");
}

void TestAdvert::downloadFails()
{
    QFETCH(QString, Path);

    LoopbackServer Server;
    Server.Answers["/missing"] = Response("404 Not Found", FJpeg, "Content-Type: image/jpeg\r\n");
    Server.Answers["/broken"] = Response("500 Internal Server Error", "oops");
    Server.Answers["/nonauthoritative"] =
        Response("203 Non-Authoritative Information", FPng, "Content-Type: image/png\r\n");
    Server.Answers["/page"] =
        Response("200 OK", "<html><body>advert</body></html>", "Content-Type: image/jpeg\r\n");
    Server.Answers["/truncated"] = Response("200 OK", FPng.left(FPng.size() / 2));
    for (int I = 1; I <= 6; ++I)
        Server.Answers["/r" + QByteArray::number(I)] =
            Redirect(I == 1 ? QByteArray("/png") : "/r" + QByteArray::number(I - 1));
    Server.Answers["/png"] = Response("200 OK", FPng, "Content-Type: image/png\r\n");
    Server.Answers["/huge"] = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                              QByteArray::number(WebPicture::MaxBytes + 1) + "\r\n\r\n" + FJpeg;

    QString Address;
    if (Path.isNull()) {
        // A port that was just free: the connection is refused.
        QTcpServer Probe;
        QVERIFY(Probe.listen(QHostAddress::LocalHost));
        Address = QStringLiteral("http://127.0.0.1:%1/png").arg(Probe.serverPort());
    } else if (Path == QLatin1String("-")) {
        Address = QString();
    } else if (Path.startsWith(QLatin1Char('/'))) {
        Address = Server.Url(Path);
    } else {
        Address = Path;
    }

    // Every one of these ends as soon as the answer is in, not by the timeout.
    WebPicture Picture;
    Picture.SetTimeout(10s);
    QSignalSpy Complete(&Picture, &WebPicture::DownLoadComplete);
    QElapsedTimer Clock;
    Clock.start();
    Picture.LoadFromURL(Address);
    QTRY_VERIFY_WITH_TIMEOUT(!Picture.Busy(), 5000);
    QVERIFY(Clock.elapsed() < 5000);
    QTest::qWait(50);
    QCOMPARE(Complete.count(), 0);
    QVERIFY(Picture.Image().isNull());
}

// A body without an announced length is read only up to the limit: the
// download hangs up on the server long before the server has sent it all.
void TestAdvert::oversizedBodyIsCutShort()
{
    LoopbackServer Server;
    WebPicture Picture;
    QSignalSpy Complete(&Picture, &WebPicture::DownLoadComplete);
    Picture.LoadFromURL(Server.Url(QStringLiteral("/flood")));
    QVERIFY(Picture.Busy());
    QTRY_VERIFY_WITH_TIMEOUT(!Picture.Busy(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(Server.FloodClientLeft, 5000);
    QVERIFY(!Server.FloodEnded);
    QVERIFY2(Server.FloodSent < LoopbackServer::FloodTotal / 2,
             qPrintable(QString::number(Server.FloodSent)));
    QCOMPARE(Complete.count(), 0);
}

void TestAdvert::silentServerTimesOut()
{
    LoopbackServer Server;
    WebPicture Picture;
    QCOMPARE(Picture.Timeout(), WebPicture::DefaultTimeout);
    Picture.SetTimeout(300ms);
    QSignalSpy Complete(&Picture, &WebPicture::DownLoadComplete);
    QElapsedTimer Clock;
    Clock.start();
    Picture.LoadFromURL(Server.Url(QStringLiteral("/never")));
    QTest::qWait(100);
    QVERIFY(Picture.Busy());
    QTRY_VERIFY_WITH_TIMEOUT(!Picture.Busy(), 5000);
    QVERIFY(Clock.elapsed() >= 250);
    QCOMPARE(Complete.count(), 0);
}

// A server that sends a byte now and then is never silent long enough for
// the timeout: the deadline ends the download.
void TestAdvert::dripFedDownloadMeetsItsDeadline()
{
    LoopbackServer Server;
    WebPicture Picture;
    QCOMPARE(Picture.Deadline(), WebPicture::DefaultDeadline);
    Picture.SetTimeout(10s);
    Picture.SetDeadline(400ms);
    QSignalSpy Complete(&Picture, &WebPicture::DownLoadComplete);
    QElapsedTimer Clock;
    Clock.start();
    Picture.LoadFromURL(Server.Url(QStringLiteral("/drip")));
    QTRY_VERIFY_WITH_TIMEOUT(!Picture.Busy(), 5000);
    QVERIFY(Clock.elapsed() >= 350);
    QTRY_VERIFY_WITH_TIMEOUT(Server.DripClientLeft, 5000);
    QCOMPARE(Complete.count(), 0);
}

// The picture is decoded on the thread pool, not on the window's thread:
// with the pool's only worker held, the download ends and nothing is
// decoded until the worker is free.
void TestAdvert::pictureIsDecodedOnAWorker()
{
    LoopbackServer Server;
    Server.Answers["/png"] = Response("200 OK", FPng, "Content-Type: image/png\r\n");
    QThreadPool Pool;
    Pool.setMaxThreadCount(1);
    QSemaphore Held;
    Pool.start([&Held] { Held.acquire(); });

    WebPicture Picture;
    Picture.SetThreadPool(&Pool);
    QSignalSpy Complete(&Picture, &WebPicture::DownLoadComplete);
    Picture.LoadFromURL(Server.Url(QStringLiteral("/png")));
    QTRY_VERIFY_WITH_TIMEOUT(Picture.findChildren<QNetworkReply *>().isEmpty(), 10000);
    QCOMPARE(Complete.count(), 0);
    QVERIFY(Picture.Busy());

    Held.release();
    QVERIFY(Complete.wait(10000));
    QVERIFY(!Picture.Busy());
    QCOMPARE(Picture.Image().convertToFormat(QImage::Format_RGB32), MarkedPicture(QSize(220, 150)));
}

void TestAdvert::windowShowsWherePlacedOncePictureArrives()
{
    LoopbackServer Server;
    Server.Answers["/png"] = Response("200 OK", FPng, "Content-Type: image/png\r\n");

    Tfrm_reklama Form;
    int Shown = 0;
    bool VisibleWhenCalled = false;
    Form.OnAdvertShown = [&] {
        ++Shown;
        VisibleWhenCalled = Form.isVisible();
    };
    Form.move(300, 200);
    Form.WebImage1->Picture()->LoadFromURL(Server.Url(QStringLiteral("/png")));
    QVERIFY(!Form.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(Form.isVisible(), 10000);

    QCOMPARE(Shown, 1);
    QVERIFY(VisibleWhenCalled);
    QCOMPARE(Form.pos(), QPoint(300, 200));
    QCOMPARE(Form.size(), QSize(222, 151));
    QCOMPARE(Form.WebImage1->geometry(), QRect(1, 1, 220, 149));
    QCOMPARE(Form.WebImage1->cursor().shape(), Qt::SizeAllCursor);
    QVERIFY(Form.windowFlags() & Qt::FramelessWindowHint);
    const WindowZOrderCall ZOrder = LastWindowZOrderCall();
    QCOMPARE(ZOrder.Window, &Form);
    QVERIFY(ZOrder.Choice == ChooseWindowZOrder(true, false));
}

void TestAdvert::pictureDrawnUnscaledFromTopLeft()
{
    const QImage Large = MarkedPicture(QSize(300, 200));
    LoopbackServer Server;
    Server.Answers["/png"] = Response("200 OK", Encode(Large, "PNG"));

    Tfrm_reklama Form;
    Form.WebImage1->Picture()->LoadFromURL(Server.Url(QStringLiteral("/png")));
    QTRY_VERIFY_WITH_TIMEOUT(Form.isVisible(), 10000);

    const QImage Shown = Form.WebImage1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(Shown.size(), QSize(220, 149));
    QCOMPARE(Shown, Large.copy(0, 0, 220, 149));
    // What can never be shown is not kept.
    QCOMPARE(Form.WebImage1->Picture()->Image().size(), QSize(220, 149));
}

void TestAdvert::programEndClosesTheWindow_data()
{
    QTest::addColumn<bool>("CloseMainWindow");
    QTest::newRow("main window closed") << true;
    QTest::newRow("program quits") << false;
}

// The program ends as its main window closes, or when it quits to restart,
// also while the advert is on screen: the advert window closes with it.
void TestAdvert::programEndClosesTheWindow()
{
    QFETCH(bool, CloseMainWindow);
    QWidget Main(nullptr, Qt::Window);
    Main.resize(300, 200);
    Tfrm_reklama Form(&Main);
    Main.show();
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));

    QTimer::singleShot(0, &Main, [&] {
        if (CloseMainWindow)
            Main.close();
        else
            QCoreApplication::quit();
    });
    QTimer Deadline;
    Deadline.setSingleShot(true);
    connect(&Deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    Deadline.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!Form.isVisible());
    QVERIFY(!Main.isVisible());
}

// Where the window system declines to move the window (as the offscreen
// platform does), a left-button drag moves it by hand.
void TestAdvert::leftDragMovesWindowOtherButtonsDoNothing()
{
    Tfrm_reklama Form;
    int SystemMoves = 0;
    const auto SystemMove = Form.StartSystemMove;
    Form.StartSystemMove = [&](QWindow *Window) {
        ++SystemMoves;
        return SystemMove(Window);
    };
    Form.move(100, 100);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    const QPoint Start = Form.pos();

    for (Qt::MouseButton Button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mousePress(Form.WebImage1, Button, {}, QPoint(10, 10));
        QVERIFY(!Form.Dragging());
        QTest::mouseMove(Form.WebImage1, QPoint(60, 50));
        QTest::mouseRelease(Form.WebImage1, Button, {}, QPoint(60, 50));
    }
    QCOMPARE(SystemMoves, 0);
    QCOMPARE(Form.pos(), Start);

    QTest::mousePress(Form.WebImage1, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(SystemMoves, 1);
    QVERIFY(Form.Dragging());
    QTest::mouseMove(Form.WebImage1, QPoint(40, 30));
    QTRY_COMPARE(Form.pos(), Start + QPoint(30, 20));
    QTest::mouseRelease(Form.WebImage1, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!Form.Dragging());

    const QPoint Dropped = Form.pos();
    QTest::mouseMove(Form.WebImage1, QPoint(100, 100));
    QTest::qWait(20);
    QCOMPARE(Form.pos(), Dropped);
}

void TestAdvert::leftPressHandsMoveToWindowSystem()
{
    Tfrm_reklama Form;
    QWindow *Asked = nullptr;
    Form.StartSystemMove = [&](QWindow *Window) {
        Asked = Window;
        return true;
    };
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    QTest::mousePress(Form.WebImage1, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(Asked, Form.windowHandle());
    QVERIFY(!Form.Dragging());
    QTest::mouseRelease(Form.WebImage1, Qt::LeftButton, {}, QPoint(10, 10));
}

QTEST_MAIN(TestAdvert)
#include "tst_advert.moc"
