#include "CommandLine.h"
#include "ErrorBox.h"
#include "ExitAfterFirstPaint.h"
#include "Fonts.h"
#include "ProgramVersion.h"
#include "RichEdit.h"
#include "Unit1.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

namespace {

void SetApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Kiv ESP32 Partition generator"));
    QCoreApplication::setApplicationVersion(ProgramVersion());
}

// What the command line asks for beyond the window, printed; the exit code,
// or -1 when the window is to start.
int Answer(const CommandLine &Line)
{
    switch (Line.What) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs(Line.Text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return 0;
    case CommandLine::Action::Refused:
        std::fputs(Line.Text.toLocal8Bit().constData(), stderr);
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Used by the updater to prove that a downloaded program runs.
    if (HandleVersionOption(argc, argv))
        return 0;

    // Help, the version, a refused command line and the lack of a display
    // are answered without connecting to a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!HasDisplay(arguments) || AsksForHelpOrVersion(arguments)) {
        QCoreApplication console(argc, argv);
        SetApplicationNames();
        const int code = Answer(ParseCommandLine(QCoreApplication::arguments()));
        if (code >= 0)
            return code;
        std::fprintf(stderr, "%s\n", qPrintable(NoDisplayMessage(arguments.value(0))));
        return 1;
    }

    // The font configuration loads while the application connects to the
    // display.
    FontConfigurationLoad fontConfiguration;
    QApplication app(argc, argv);
    fontConfiguration.Finish();
    SetApplicationNames();
    const CommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
    if (const int code = Answer(commandLine); code >= 0)
        return code;
    InstallFontSubstitutions();
    // Menus, message boxes and dialogs speak the main window's face, as
    // Windows shows them in Segoe UI 9 pt; the window's controls are made in
    // it, so no second face is loaded for them while the window is built.
    QApplication::setFont(SansFont(QStringLiteral("Segoe UI"), 12));

    Form1 = new TForm1;
    CreateAdvertWindow(Form1);
#ifdef KIV_ADVERT_PICTURE_URL
    // A build for the end-to-end tests fetches its advert from their server.
    Form1->AdvertPictureUrl = QStringLiteral(KIV_ADVERT_PICTURE_URL);
#endif
    // For the start-up benchmark only: KIV_EXIT_AFTER_FIRST_PAINT=1 ends the
    // program once the console view has been painted with the intro page.
    ExitAfterFirstPaint exitAfterFirstPaint;
    if (qEnvironmentVariableIntValue("KIV_EXIT_AFTER_FIRST_PAINT") == 1)
        Form1->Memo2->viewport()->installEventFilter(&exitAfterFirstPaint);
    Form1->show();
    // A file named on the command line opens as Open… opens it, over the
    // window; a file that cannot be read leaves the window as it started.
    if (!commandLine.File.isEmpty())
        QTimer::singleShot(
            0, Form1, [file = commandLine.File] { Guarded([&] { Form1->OpenTableFile(file); }); });
    const int result = QApplication::exec();
    delete Form1;
    Form1 = nullptr;
    return result;
}
