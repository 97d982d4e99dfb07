#include "UpdateFetch.h"

#include "UpdateDescription.h"
#include "UpdateError.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <exception>
#include <memory>

bool IsAllowedUpdateUrl(const QUrl &Url, bool AllowLoopbackHttp)
{
    if (!Url.isValid() || Url.host().isEmpty() || !Url.userInfo().isEmpty())
        return false;
    if (Url.scheme() == u"https")
        return true;
    return AllowLoopbackHttp && Url.scheme() == u"http" && Url.host() == u"127.0.0.1";
}

namespace {

constexpr std::chrono::milliseconds AbortPollInterval{25};

QString StatusText(QNetworkReply &Reply)
{
    const int Status = Reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString Reason =
        Reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
    return Reason.isEmpty() ? QString::number(Status)
                            : QStringLiteral("%1 (%2)").arg(Status).arg(Reason);
}

} // namespace

void Fetch(const QUrl &Url, const FetchLimits &Limits, const FetchSink &Sink,
           const FetchProgress &Progress)
{
    if (!IsAllowedUpdateUrl(Url, Limits.AllowLoopbackHttp))
        throw UpdateError(QStringLiteral("The address is not allowed: %1")
                              .arg(Url.toDisplayString())
                              .toStdString());
    if (Limits.Abort && Limits.Abort->load())
        throw UpdateError("The transfer was cancelled.");

    QNetworkAccessManager Manager;
    if (Url.host() == u"127.0.0.1")
        Manager.setProxy(QNetworkProxy::NoProxy);
    const QDeadlineTimer Deadline(Limits.Deadline);
    QUrl Current = Url;

    // Redirects are followed here, one request per hop, so that each target
    // is checked before anything is sent to it.
    for (int Hop = 0;; ++Hop) {
        QNetworkRequest Request(Current);
        Request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        Request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        Request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        Request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("%1-update").arg(QString::fromLatin1(ProductName)));
        Request.setRawHeader("Cache-Control", "no-cache");
        // Sizes and limits count the bytes as sent, so nothing is compressed.
        Request.setRawHeader("Accept-Encoding", "identity");

        QEventLoop Loop;
        std::unique_ptr<QNetworkReply> Reply(Manager.get(Request));
        QString Failure;
        std::exception_ptr SinkError;
        qint64 Received = 0;
        bool Redirect = false;

        const auto Fail = [&](const QString &Reason) {
            if (Failure.isEmpty() && !SinkError)
                Failure = Reason;
            Reply->abort();
        };

        QTimer Silence;
        Silence.setSingleShot(true);
        Silence.setInterval(Limits.TransferTimeout);
        QObject::connect(&Silence, &QTimer::timeout, &Loop,
                         [&] { Fail(QStringLiteral("The server did not answer in time.")); });
        QTimer Overall;
        Overall.setSingleShot(true);
        QObject::connect(&Overall, &QTimer::timeout, &Loop,
                         [&] { Fail(QStringLiteral("The transfer took too long.")); });
        QTimer SpeedCheck;
        qint64 WindowStart = 0;
        QObject::connect(&SpeedCheck, &QTimer::timeout, &Loop, [&] {
            const qint64 Needed = Limits.MinimumSpeed * Limits.SpeedWindow.count() / 1000;
            if (Received - WindowStart < Needed)
                Fail(QStringLiteral("The transfer is too slow: fewer than %1 bytes per second "
                                    "for %2 s.")
                         .arg(Limits.MinimumSpeed)
                         .arg(Limits.SpeedWindow.count() / 1000.0));
            WindowStart = Received;
        });
        QTimer AbortPoll;
        AbortPoll.setInterval(AbortPollInterval);
        QObject::connect(&AbortPoll, &QTimer::timeout, &Loop, [&] {
            if (Limits.Abort && Limits.Abort->load())
                Fail(QStringLiteral("The transfer was cancelled."));
        });

        QObject::connect(Reply.get(), &QNetworkReply::metaDataChanged, &Loop, [&] {
            Silence.start();
            const int Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            Redirect = Status >= 300 && Status < 400 &&
                       Reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
            const QVariant Length = Reply->header(QNetworkRequest::ContentLengthHeader);
            if (!Redirect && Length.isValid() && Length.toLongLong() > Limits.MaxBytes)
                Fail(QStringLiteral("The file is larger than expected."));
        });
        QObject::connect(Reply.get(), &QNetworkReply::readyRead, &Loop, [&] {
            Silence.start();
            const QByteArray Chunk = Reply->readAll();
            if (Redirect)
                return;
            Received += Chunk.size();
            if (Received > Limits.MaxBytes) {
                Fail(QStringLiteral("The file is larger than expected."));
                return;
            }
            try {
                Sink(Chunk);
            } catch (...) {
                SinkError = std::current_exception();
                Reply->abort();
                return;
            }
            if (Progress) {
                const QVariant Length = Reply->header(QNetworkRequest::ContentLengthHeader);
                Progress(Received, Length.isValid() ? Length.toLongLong() : -1);
            }
        });
        QObject::connect(Reply.get(), &QNetworkReply::finished, &Loop, &QEventLoop::quit);

        Silence.start();
        Overall.start(std::max<qint64>(1, Deadline.remainingTime()));
        AbortPoll.start();
        if (Limits.MinimumSpeed > 0)
            SpeedCheck.start(Limits.SpeedWindow);
        if (!Reply->isFinished())
            Loop.exec();

        if (SinkError)
            std::rethrow_exception(SinkError);
        if (!Failure.isEmpty())
            throw UpdateError(Failure.toStdString());
        if (Redirect) {
            const QUrl Target = Current.resolved(
                Reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
            if (Hop == MaxRedirects)
                throw UpdateError("The server redirected too many times.");
            const bool LessSafe = Current.scheme() == u"https" && Target.scheme() != u"https";
            if (LessSafe || !IsAllowedUpdateUrl(Target, Limits.AllowLoopbackHttp))
                throw UpdateError(
                    QStringLiteral("The server redirected to an address that is not allowed: %1")
                        .arg(Target.toDisplayString())
                        .toStdString());
            Current = Target;
            continue;
        }
        const int Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (Status != 0 && Status != 200)
            throw UpdateError(QStringLiteral("The server answered %1 for %2.")
                                  .arg(StatusText(*Reply), Current.toDisplayString())
                                  .toStdString());
        if (Reply->error() != QNetworkReply::NoError)
            throw UpdateError(Reply->errorString().toStdString());
        const QVariant Length = Reply->header(QNetworkRequest::ContentLengthHeader);
        if (Length.isValid() && Length.toLongLong() != Received)
            throw UpdateError("The transfer ended before the whole file had arrived.");
        return;
    }
}

QByteArray FetchBytes(const QUrl &Url, const FetchLimits &Limits)
{
    QByteArray Body;
    Fetch(Url, Limits, [&](const QByteArray &Chunk) { Body += Chunk; });
    return Body;
}
