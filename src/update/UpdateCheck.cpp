#include "UpdateCheck.h"

#include "UpdateConfig.h"

#include <QCoreApplication>
#include <QPointer>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

UpdateResultEvent::UpdateResultEvent(bool UpdateAvailable, QString NewVersionText)
    : QEvent(WM_UPDATE_RESULT), FUpdateAvailable(UpdateAvailable),
      FNewVersionText(std::move(NewVersionText))
{
}

QString DefaultUpdateUrl()
{
    return QString::fromUtf8(UpdateConfig::Url);
}

void RunUpdateCheck(WebUpdate &Update, const UpdateCheckSettings &Settings,
                    const UpdateResultReport &Report)
{
    Update.SetLogFileName(Settings.LogFileName);
    Update.SetURL(Settings.URL);
    // Once per start: what a killed run left behind goes first.
    Update.RemoveLeftoverDownloads();
    const bool Available = Update.NewVersionAvailable(false);
    Report(Available, Update.NewVersionInfo());
}

namespace {

// Lives on the receiver's thread and passes a result on to the receiver,
// unless the receiver is gone by then. The worker posts only to the relay,
// and only under the workers' lock, while the relay exists; the relay is
// deleted under the same lock, so a post never meets a dying object.
class ResultRelay : public QObject
{
public:
    explicit ResultRelay(QObject *Receiver) : FReceiver(Receiver) {}

    bool event(QEvent *Event) override
    {
        if (Event->type() != WM_UPDATE_RESULT)
            return QObject::event(Event);
        const auto *Result = static_cast<UpdateResultEvent *>(Event);
        if (FReceiver)
            QCoreApplication::postEvent(FReceiver, new UpdateResultEvent(Result->UpdateAvailable(),
                                                                         Result->NewVersionText()));
        return true;
    }

private:
    QPointer<QObject> FReceiver;
};

struct CheckState
{
    ResultRelay *Relay = nullptr;
    WebUpdate *Update = nullptr;
    bool Finished = false;
    std::thread Thread;
};

struct Workers
{
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::shared_ptr<CheckState>> Checks;
    bool Closing = false;
    bool HooksInstalled = false;
    bool GateOpen = false;
};

// Never destroyed: the worker threads may outlive every static object.
Workers &TheWorkers()
{
    static auto *Instance = new Workers;
    return *Instance;
}

// How long the end of the program waits for a stopped check to leave Qt's
// code; a stopped transfer normally ends within milliseconds.
constexpr std::chrono::seconds StopWait{3};

// The longest a check waits for the gate: a window that is never painted
// does not keep its check from running.
constexpr std::chrono::seconds GateWait{2};

// Runs when the application object is destroyed, and at exit for programs
// that end without destroying it: stops every check, removes every relay and
// waits briefly for the workers to end.
void StopUpdateChecks()
{
    Workers &W = TheWorkers();
    std::unique_lock Lock(W.Lock);
    W.Closing = true;
    // A check still waiting for the gate ends without reaching the network.
    W.Changed.notify_all();
    for (const auto &Check : W.Checks) {
        if (Check->Update)
            Check->Update->Abort();
        delete Check->Relay;
        Check->Relay = nullptr;
    }
    W.Changed.wait_for(Lock, StopWait, [&] {
        return std::all_of(W.Checks.begin(), W.Checks.end(),
                           [](const auto &Check) { return Check->Finished; });
    });
    std::vector<std::shared_ptr<CheckState>> Checks = std::move(W.Checks);
    W.Checks.clear();
    Lock.unlock();
    for (const auto &Check : Checks) {
        if (Check->Finished)
            Check->Thread.join();
        else
            Check->Thread.detach();
    }
}

void RunWorker(const std::shared_ptr<CheckState> &State, const UpdateCheckSettings &Settings)
{
    Workers &W = TheWorkers();
    if (Settings.WaitForGate) {
        std::unique_lock Lock(W.Lock);
        W.Changed.wait_for(Lock, GateWait, [&] { return W.GateOpen || W.Closing; });
    }
    try {
        WebUpdate Update(Settings.Options);
        {
            const std::lock_guard Lock(W.Lock);
            if (W.Closing)
                Update.Abort();
            State->Update = &Update;
        }
        try {
            RunUpdateCheck(Update, Settings, [&](bool Available, const QString &Text) {
                const std::lock_guard Lock(W.Lock);
                if (State->Relay && !W.Closing)
                    QCoreApplication::postEvent(State->Relay,
                                                new UpdateResultEvent(Available, Text));
            });
        } catch (...) {
            // A failed check ends the worker without a result.
        }
        const std::lock_guard Lock(W.Lock);
        State->Update = nullptr;
    } catch (...) {
        // The component could not even be made: no result either.
    }
    {
        const std::lock_guard Lock(W.Lock);
        State->Finished = true;
    }
    W.Changed.notify_all();
}

} // namespace

void OpenUpdateCheckGate()
{
    Workers &W = TheWorkers();
    {
        const std::lock_guard Lock(W.Lock);
        W.GateOpen = true;
    }
    W.Changed.notify_all();
}

void StartUpdateCheck(QObject *Receiver, UpdateCheckSettings Settings)
{
    Workers &W = TheWorkers();
    auto State = std::make_shared<CheckState>();
    State->Relay = new ResultRelay(Receiver);
    QObject::connect(Receiver, &QObject::destroyed, [State] {
        const std::lock_guard Lock(TheWorkers().Lock);
        delete State->Relay;
        State->Relay = nullptr;
    });

    const std::lock_guard Lock(W.Lock);
    if (W.Closing) {
        delete State->Relay;
        State->Relay = nullptr;
        return;
    }
    if (!W.HooksInstalled) {
        W.HooksInstalled = true;
        qAddPostRoutine(StopUpdateChecks);
        std::atexit(StopUpdateChecks);
    }
    // Workers that ended earlier are joined here, so that none piles up.
    std::erase_if(W.Checks, [](const std::shared_ptr<CheckState> &Check) {
        if (!Check->Finished)
            return false;
        Check->Thread.join();
        return true;
    });
    State->Thread = std::thread(RunWorker, State, std::move(Settings));
    W.Checks.push_back(State);
}
