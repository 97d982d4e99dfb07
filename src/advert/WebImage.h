#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QWidget>
#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;
class QThreadPool;
class QTimer;

// A picture fetched from a web address. The download runs in the background
// (the network manager works asynchronously on the owning thread), the
// picture is decoded on a worker of a thread pool, and it all ends in one of
// two ways: the picture arrived, DownLoadComplete is emitted and Image()
// holds it; or anything went wrong (no connection, a status other than 200,
// a body that is not a JPEG or PNG picture, a body larger than MaxBytes, no
// data for Timeout(), the whole download not done within Deadline()), and
// the download ends silently. A picture whose parent is a widget shows it
// from its top-left corner, at its own size: of a larger picture only the
// part the widget shows is kept.
class WebPicture : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxBytes = 4 * 1024 * 1024;
    static constexpr int MaxRedirects = 5;
    static constexpr std::chrono::milliseconds DefaultTimeout{15000};
    static constexpr std::chrono::milliseconds DefaultDeadline{30000};

    explicit WebPicture(QObject *Parent = nullptr);
    ~WebPicture() override;

    // Starts downloading the picture at Address (http or https) and returns at
    // once. A download still under way is dropped. An address of another
    // kind starts nothing.
    void LoadFromURL(const QString &Address);

    // True from LoadFromURL until the download has ended, either way, its
    // picture decoded included.
    bool Busy() const { return FReply != nullptr || FDecoding != nullptr; }

    // The last picture that arrived; null before the first one.
    const QImage &Image() const { return FImage; }

    // How long the download may go without receiving anything, and how long
    // it may take in all; both apply to downloads started afterwards.
    std::chrono::milliseconds Timeout() const { return FTimeout; }
    void SetTimeout(std::chrono::milliseconds Value) { FTimeout = Value; }
    std::chrono::milliseconds Deadline() const { return FDeadline; }
    void SetDeadline(std::chrono::milliseconds Value) { FDeadline = Value; }

    // Where pictures are decoded: a pool of the picture's own unless set,
    // whose end waits for a picture being decoded, so that no decoding
    // outlives the application.
    void SetThreadPool(QThreadPool *Pool) { FPool = Pool; }

signals:
    // The picture has arrived; emitted on the owning thread, once Busy() is
    // false again.
    void DownLoadComplete();

private:
    void HeadersArrived();
    bool TakeData();
    void Finished();
    void Decoded(QFutureWatcher<QImage> *Watcher);
    void Drop();

    QNetworkAccessManager *FManager;
    QNetworkReply *FReply = nullptr;
    QTimer *FDeadlineTimer;
    QThreadPool *FPool;
    QFutureWatcher<QImage> *FDecoding = nullptr;
    QByteArray FData;
    QImage FImage;
    std::chrono::milliseconds FTimeout = DefaultTimeout;
    std::chrono::milliseconds FDeadline = DefaultDeadline;
};

// A control that shows a web picture at its own size from the top-left
// corner, neither stretched nor scaled; what lies beyond the control's edges
// is not shown. No background of its own: the parent shows through.
class WebImage : public QWidget
{
    Q_OBJECT

public:
    explicit WebImage(QWidget *Parent = nullptr);

    WebPicture *Picture() const { return FPicture; }

signals:
    // The picture has arrived and the control shows it.
    void DownLoadComplete();
    // A mouse button went down over the control; X and Y are in the
    // control's coordinates.
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

protected:
    void paintEvent(QPaintEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;

private:
    WebPicture *FPicture;
};
