#include "WebImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <utility>

namespace {

// Bytes the network layer may hold for us before we read them.
constexpr qint64 ReadBufferSize = 64 * 1024;
// Memory a decoded picture may take, in megabytes: a small body must not
// unpack into a huge picture.
constexpr int DecodeLimitMB = 64;

// Runs on a worker: the picture, or its top-left part of Shown where it is
// larger.
QImage DecodePicture(const QByteArray &Data, QSize Shown)
{
    QBuffer Buffer;
    Buffer.setData(Data);
    Buffer.open(QIODevice::ReadOnly);
    QImageReader Reader(&Buffer);
    Reader.setDecideFormatFromContent(true);
    Reader.setAllocationLimit(DecodeLimitMB);
    const QByteArray Format = Reader.format();
    if (Format != "jpeg" && Format != "png")
        return {};
    const QSize Full = Reader.size();
    if (Shown.isValid() && Full.isValid() &&
        (Full.width() > Shown.width() || Full.height() > Shown.height()))
        Reader.setClipRect(QRect(QPoint(0, 0), Full.boundedTo(Shown)));
    return Reader.read();
}

} // namespace

WebPicture::WebPicture(QObject *Parent)
    : QObject(Parent), FManager(new QNetworkAccessManager(this)), FDeadlineTimer(new QTimer(this)),
      FPool(new QThreadPool(this))
{
    FPool->setMaxThreadCount(1);
    FDeadlineTimer->setSingleShot(true);
    connect(FDeadlineTimer, &QTimer::timeout, this, &WebPicture::Drop);
}

WebPicture::~WebPicture()
{
    Drop();
}

void WebPicture::LoadFromURL(const QString &Address)
{
    Drop();
    const QUrl Url(Address, QUrl::StrictMode);
    const QString Scheme = Url.scheme().toLower();
    if (!Url.isValid() || Url.host().isEmpty() ||
        (Scheme != QLatin1String("http") && Scheme != QLatin1String("https")))
        return;

    QNetworkRequest Request(Url);
    Request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    Request.setMaximumRedirectsAllowed(MaxRedirects);
    Request.setTransferTimeout(int(FTimeout.count()));
    Request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);

    FDeadlineTimer->start(FDeadline);
    FReply = FManager->get(Request);
    FReply->setReadBufferSize(ReadBufferSize);
    connect(FReply, &QNetworkReply::metaDataChanged, this, &WebPicture::HeadersArrived);
    connect(FReply, &QNetworkReply::readyRead, this, &WebPicture::TakeData);
    connect(FReply, &QNetworkReply::finished, this, &WebPicture::Finished);
}

// An announced length over the limit ends the download before the body comes.
void WebPicture::HeadersArrived()
{
    const QVariant Length = FReply->header(QNetworkRequest::ContentLengthHeader);
    if (Length.isValid() && Length.toLongLong() > MaxBytes)
        Drop();
}

// Moves what has arrived into FData; false (and the download dropped) once
// the body grows past the limit.
bool WebPicture::TakeData()
{
    FData += FReply->read(MaxBytes + 1 - FData.size());
    if (FData.size() <= MaxBytes)
        return true;
    Drop();
    return false;
}

void WebPicture::Finished()
{
    const bool Answered =
        FReply->error() == QNetworkReply::NoError &&
        FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    if (Answered && !TakeData())
        return;
    FDeadlineTimer->stop();
    std::exchange(FReply, nullptr)->deleteLater();
    QByteArray Data = std::exchange(FData, {});
    if (!Answered)
        return;

    // A big picture takes a while to decode; the window stays responsive
    // meanwhile. The worker only fills the promise, which outlives this
    // object if need be.
    const auto *Widget = qobject_cast<const QWidget *>(parent());
    const QSize Shown = Widget ? Widget->size() : QSize();
    auto Promise = std::make_shared<QPromise<QImage>>();
    FDecoding = new QFutureWatcher<QImage>(this);
    QFutureWatcher<QImage> *Watcher = FDecoding;
    connect(Watcher, &QFutureWatcherBase::finished, this, [this, Watcher] { Decoded(Watcher); });
    Watcher->setFuture(Promise->future());
    Promise->start();
    FPool->start([Promise, Data = std::move(Data), Shown] {
        Promise->addResult(DecodePicture(Data, Shown));
        Promise->finish();
    });
}

void WebPicture::Decoded(QFutureWatcher<QImage> *Watcher)
{
    // A picture of a download that was dropped meanwhile is not taken.
    if (Watcher != FDecoding)
        return;
    FDecoding = nullptr;
    Watcher->deleteLater();
    const QImage Picture = Watcher->future().resultCount() ? Watcher->result() : QImage();
    if (Picture.isNull())
        return;
    FImage = Picture;
    emit DownLoadComplete();
}

void WebPicture::Drop()
{
    FData.clear();
    FDeadlineTimer->stop();
    if (FDecoding)
        std::exchange(FDecoding, nullptr)->deleteLater();
    if (!FReply)
        return;
    QNetworkReply *Reply = std::exchange(FReply, nullptr);
    disconnect(Reply, nullptr, this, nullptr);
    Reply->abort();
    Reply->deleteLater();
}

WebImage::WebImage(QWidget *Parent) : QWidget(Parent), FPicture(new WebPicture(this))
{
    connect(FPicture, &WebPicture::DownLoadComplete, this, [this] {
        update();
        emit DownLoadComplete();
    });
}

void WebImage::paintEvent(QPaintEvent *)
{
    if (FPicture->Image().isNull())
        return;
    QPainter Painter(this);
    Painter.drawImage(QPoint(0, 0), FPicture->Image());
}

void WebImage::mousePressEvent(QMouseEvent *Event)
{
    const QPoint At = Event->position().toPoint();
    emit MouseDown(Event->button(), Event->modifiers(), At.x(), At.y());
}
