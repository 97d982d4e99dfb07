#pragma once

#include "WebUpdate.h"

#include <QEvent>
#include <QString>
#include <functional>

class QObject;

// The event that a finished background check posts to its receiver.
inline constexpr QEvent::Type WM_UPDATE_RESULT = static_cast<QEvent::Type>(QEvent::User + 100);

class UpdateResultEvent : public QEvent
{
public:
    UpdateResultEvent(bool UpdateAvailable, QString NewVersionText);
    bool UpdateAvailable() const { return FUpdateAvailable; }
    QString NewVersionText() const { return FNewVersionText; }

private:
    bool FUpdateAvailable;
    QString FNewVersionText;
};

// The update server's description file, as configured for this build.
QString DefaultUpdateUrl();

struct UpdateCheckSettings
{
    QString URL = DefaultUpdateUrl();
    QString LogFileName;
    WebUpdateOptions Options;
    // The check waits for OpenUpdateCheckGate() before it reaches the
    // network, two seconds at most: a window that starts a check as it is
    // being made opens the gate once it is on screen, so that loading the
    // network and TLS code does not slow its first paint.
    bool WaitForGate = false;
};

using UpdateResultReport = std::function<void(bool UpdateAvailable, const QString &NewVersionText)>;

// One background check with the worker's own component: sets its log file
// name and address, removes download files that earlier runs left behind,
// asks whether a newer version exists and hands both results to Report. An error raised inside the
// check leaves before Report.
void RunUpdateCheck(WebUpdate &Update, const UpdateCheckSettings &Settings,
                    const UpdateResultReport &Report);

// Runs RunUpdateCheck on a detached worker thread and posts the results to
// Receiver as an UpdateResultEvent (type WM_UPDATE_RESULT). Call on
// Receiver's thread. Nothing is posted when the check raises an error, when
// Receiver has been destroyed, or once the application is ending: then the
// check is stopped, the program does not wait for the server, and the worker
// touches nothing of Qt after the application object is gone.
void StartUpdateCheck(QObject *Receiver, UpdateCheckSettings Settings = {});

// Lets every check that waits for the gate go on, now and from now on.
void OpenUpdateCheckGate();
