#pragma once

#include "ErrorBox.h"
#include "PageStore.h"
#include "Unit1.h"
#include "frm_reklamaU.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

// The main window as the program starts it, for the widget tests: the error
// box records its messages instead of showing them, the module state is as
// at the start of the program, and the update check waits on a loopback
// server that never answers, so that the status panel keeps its first text.
// The settings the window keeps live in a folder of the test's own.
class WindowFixture
{
public:
    TForm1 *Form = nullptr;
    QStringList Errors;

    // Once, before the first Open.
    bool Listen()
    {
        if (!FConfig.isValid() || !FSilentServer.listen(QHostAddress::LocalHost))
            return false;
        qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
        UpdateCheckConfig.URL =
            QStringLiteral("http://127.0.0.1:%1/update.json").arg(FSilentServer.serverPort());
        UpdateCheckConfig.Options.AllowLoopbackHttp = true;
        return true;
    }

    // Creates and shows the window; Prepare runs in between.
    bool Open(const std::function<void(TForm1 *)> &Prepare = {})
    {
        Errors.clear();
        SetErrorBoxHandler([this](const QString &Message) { Errors << Message; });
        HelpStep = -1;
        SetHelpLanguage(HelpLanguage::Polish);
        UpdateAvailable = UpdateMessageHandled = UpdateStatusShown = false;
        NewVersionText.clear();
        Form = new TForm1;
        Form1 = Form;
        if (Prepare)
            Prepare(Form);
        Form->show();
        return QTest::qWaitForWindowExposed(Form);
    }

    // Destroys the window; returns the messages the error box received.
    QStringList Close()
    {
        delete Form;
        Form = Form1 = nullptr;
        frm_reklama = nullptr; // went with its main window
        SetErrorBoxHandler({});
        return Errors;
    }

private:
    QTemporaryDir FConfig;
    QTcpServer FSilentServer;
};
