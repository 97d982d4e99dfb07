#include "ErrorBox.h"
#include "ExitAfterFirstPaint.h"
#include "Fonts.h"
#include "ProgramVersion.h"
#include "RichEdit.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Used by the updater to prove that a downloaded program runs.
    if (HandleVersionOption(argc, argv))
        return 0;

    // The font configuration loads while the application connects to the
    // display.
    FontConfigurationLoad fontConfiguration;
    QApplication app(argc, argv);
    fontConfiguration.Finish();
    QApplication::setApplicationName(QStringLiteral("Kiv ESP32 Partition generator"));
    QApplication::setApplicationVersion(QStringLiteral(KIV_VERSION_TEXT));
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
    const int result = QApplication::exec();
    delete Form1;
    Form1 = nullptr;
    return result;
}
