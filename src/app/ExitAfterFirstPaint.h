#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdio>

// For the start-up benchmark only: installed as the event filter of a widget,
// it ends the application with code 0 once that widget has been painted for
// the first time, and writes the moment to standard error as
// "first paint at <microseconds since the epoch> us", followed on Linux by
// the peak resident memory up to then as "peak memory at first paint <KB> KB"
// (what runs after the paint, on the way out, is not counted).
class ExitAfterFirstPaint : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint) {
            Watched->removeEventFilter(this);
            // Queued: the rest of the window is painted and flushed first.
            QTimer::singleShot(0, qApp, [] {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                std::fprintf(
                    stderr, "first paint at %lld us\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
                QFile Status(QStringLiteral("/proc/self/status"));
                if (Status.open(QIODevice::ReadOnly)) {
                    for (const QByteArray &Line : Status.readAll().split('\n'))
                        if (Line.startsWith("VmHWM:"))
                            std::fprintf(stderr, "peak memory at first paint %lld KB\n",
                                         Line.mid(6).trimmed().split(' ').front().toLongLong());
                }
                QCoreApplication::exit(0);
            });
        }
        return false;
    }
};
