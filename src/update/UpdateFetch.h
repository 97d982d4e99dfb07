#pragma once

#include <QByteArray>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>

// True for https:// addresses with a host. Plain http:// is allowed only to
// 127.0.0.1 and only when AllowLoopbackHttp is set (tests serve from there).
bool IsAllowedUpdateUrl(const QUrl &Url, bool AllowLoopbackHttp);

inline constexpr int MaxRedirects = 5;

struct FetchLimits
{
    qint64 MaxBytes = 0;
    // The longest the server may stay silent, and the longest the whole
    // transfer may take.
    std::chrono::milliseconds TransferTimeout{20000};
    std::chrono::milliseconds Deadline{60000};
    bool AllowLoopbackHttp = false;
    // When set to true, from any thread, the transfer stops.
    const std::atomic<bool> *Abort = nullptr;
    // A transfer that brings fewer than MinimumSpeed bytes per second over a
    // whole SpeedWindow ends; 0 bytes per second turns the check off.
    qint64 MinimumSpeed = 0;
    std::chrono::milliseconds SpeedWindow{30000};
};

using FetchSink = std::function<void(const QByteArray &Chunk)>;
using FetchProgress = std::function<void(qint64 Received, qint64 Total)>;

// Fetches Url with a GET, bypassing every cache, following at most
// MaxRedirects redirects, each checked before it is followed and never to a
// less safe scheme or a disallowed address, and hands the body
// to Sink as it arrives. Blocks in an event loop of its own, so the calling
// thread needs no event loop. A failure (refused address, network error,
// status other than 200, timeout, too slow, abort, body over MaxBytes or
// shorter than announced, or an exception from Sink) throws UpdateError, or
// rethrows what Sink threw.
void Fetch(const QUrl &Url, const FetchLimits &Limits, const FetchSink &Sink,
           const FetchProgress &Progress = {});

QByteArray FetchBytes(const QUrl &Url, const FetchLimits &Limits);
