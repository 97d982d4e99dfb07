#include "WebUpdateWizard.h"

#include "UpdateError.h"
#include "WebUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr QSize BillboardSize(116, 201);
const char BillboardResource[] = ":/resources/billboard.png";
const char Caption[] = "Kiv ESP32 Partition Generator";

QString Escaped(const QString &Text)
{
    return Text.toHtmlEscaped();
}

} // namespace

QPixmap WebUpdateWizard::Billboard()
{
    QPixmap Picture(QString::fromLatin1(BillboardResource));
    if (!Picture.isNull())
        return Picture;
    // Without the artwork a plain panel with the title keeps the layout.
    Picture = QPixmap(BillboardSize);
    QPainter Painter(&Picture);
    QLinearGradient Fill(0, 0, 0, BillboardSize.height());
    Fill.setColorAt(0, QColor(0xEF, 0xF6, 0xFD));
    Fill.setColorAt(1, QColor(0xC7, 0xDA, 0xF0));
    Painter.fillRect(Picture.rect(), Fill);
    Painter.setPen(QColor(0x1F, 0x39, 0x73));
    Painter.drawText(Picture.rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                     QString::fromLatin1(Caption));
    return Picture;
}

WebUpdateWizard::WebUpdateWizard(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(QString::fromLatin1(Caption));
    setModal(true);
    QFont Font;
    Font.setFamilies(
        {QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(11);
    setFont(Font);

    auto *Picture = new QLabel(this);
    Picture->setObjectName(QStringLiteral("imgBillboard"));
    Picture->setFixedSize(BillboardSize);
    Picture->setPixmap(
        Billboard().scaled(BillboardSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    FPages = new QStackedWidget(this);
    for (int Page = wpStart; Page <= wpFinish; ++Page) {
        auto *Widget = new QWidget(FPages);
        auto *Layout = new QVBoxLayout(Widget);
        FTitle[Page] = new QLabel(Widget);
        QFont TitleFont = Font;
        TitleFont.setBold(true);
        TitleFont.setPixelSize(14);
        FTitle[Page]->setFont(TitleFont);
        // Messages carry texts from outside (server replies, error strings,
        // file names): shown as they are, never as markup.
        FTitle[Page]->setTextFormat(Qt::PlainText);
        FMessage[Page] = new QLabel(Widget);
        FMessage[Page]->setTextFormat(Qt::PlainText);
        FMessage[Page]->setWordWrap(true);
        FMessage[Page]->setObjectName(QStringLiteral("lbMessage"));
        FMessage[Page]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Layout->addWidget(FTitle[Page]);
        Layout->addWidget(FMessage[Page]);
        if (Page == wpResult) {
            tbNotes = new QTextBrowser(Widget);
            tbNotes->setObjectName(QStringLiteral("tbNotes"));
            lbDownloadLink = new QLabel(Widget);
            lbDownloadLink->setObjectName(QStringLiteral("lbDownloadLink"));
            lbDownloadLink->setOpenExternalLinks(true);
            lbDownloadLink->setWordWrap(true);
            Layout->addWidget(tbNotes, 1);
            Layout->addWidget(lbDownloadLink);
        } else if (Page == wpDownload) {
            pbDownload = new QProgressBar(Widget);
            pbDownload->setObjectName(QStringLiteral("pbDownload"));
            Layout->addWidget(pbDownload);
        }
        Layout->addStretch(1);
        FPages->addWidget(Widget);
    }

    btnStart = new QPushButton(QStringLiteral("Start"), this);
    btnNext = new QPushButton(QStringLiteral("Next >"), this);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnStart, &QPushButton::clicked, this, &WebUpdateWizard::Start);
    connect(btnNext, &QPushButton::clicked, this, &WebUpdateWizard::DownloadAndInstall);
    connect(btnCancel, &QPushButton::clicked, this, &WebUpdateWizard::reject);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto *Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    for (QPushButton *Button : {btnStart, btnNext, btnCancel, btnClose})
        Buttons->addWidget(Button);
    auto *Body = new QHBoxLayout;
    Body->addWidget(Picture, 0, Qt::AlignTop);
    Body->addWidget(FPages, 1);
    auto *Main = new QVBoxLayout(this);
    Main->addLayout(Body, 1);
    Main->addLayout(Buttons);
    setMinimumSize(480, 300);
    ShowStartPage();
}

void WebUpdateWizard::ShowStartPage()
{
    ShowPage(wpStart, QStringLiteral("Check for updates"),
             QStringLiteral("Press Start to check for a new version of %1.")
                 .arg(QString::fromLatin1(Caption)));
    SetButtons(true, false, false, true);
    btnStart->setText(QStringLiteral("Start"));
}

void WebUpdateWizard::SetWebUpdate(WebUpdate *Value)
{
    if (FWebUpdate)
        disconnect(FWebUpdate, nullptr, this, nullptr);
    FWebUpdate = Value;
    if (FWebUpdate)
        connect(FWebUpdate, &WebUpdate::RestartFinished, this, &WebUpdateWizard::RestartFinished);
}

void WebUpdateWizard::Execute(bool InitPath)
{
    if (InitPath)
        QDir::setCurrent(QCoreApplication::applicationDirPath());
    exec();
}

WebUpdateWizard::TPage WebUpdateWizard::CurrentPage() const
{
    return static_cast<TPage>(FPages->currentIndex());
}

QString WebUpdateWizard::MessageText() const
{
    return FMessage[FPages->currentIndex()]->text();
}

void WebUpdateWizard::ShowPage(TPage Page, const QString &Title, const QString &Message)
{
    FTitle[Page]->setText(Title);
    FMessage[Page]->setText(Message);
    FPages->setCurrentIndex(Page);
}

void WebUpdateWizard::SetButtons(bool Start, bool Next, bool Cancel, bool Close)
{
    btnStart->setVisible(Start);
    btnNext->setVisible(Next);
    btnCancel->setVisible(Cancel);
    btnClose->setVisible(Close);
}

void WebUpdateWizard::ShowFailure(const QString &Reason)
{
    ShowPage(wpFinish, QStringLiteral("The update was not installed"),
             Reason + QStringLiteral("\n\nThe installed program has not been changed."));
    SetButtons(false, false, false, true);
}

void WebUpdateWizard::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // Each opening is a run of its own; a window system's show (after the
    // window was minimised) continues the run.
    if (Event->spontaneous())
        return;
    ShowStartPage();
    if (FAutoStart)
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                Start();
        });
}

void WebUpdateWizard::reject()
{
    // While a transfer runs, Cancel stops it; the step then reports. The
    // start of the new version is not stopped: it reports soon.
    if (FRestarting)
        return;
    if (FBusy) {
        if (FWebUpdate)
            FWebUpdate->Abort();
        return;
    }
    QDialog::reject();
}

void WebUpdateWizard::Start()
{
    if (FBusy || !FWebUpdate)
        return;
    FBusy = true;
    ShowPage(wpChecking, QStringLiteral("Checking for updates"),
             QStringLiteral("Checking for a new version ..."));
    SetButtons(false, false, true, false);
    const bool Available = FWebUpdate->NewVersionAvailable(false);
    FBusy = false;

    tbNotes->clear();
    tbNotes->hide();
    lbDownloadLink->clear();
    lbDownloadLink->hide();
    const QString Version = FWebUpdate->NewVersionInfo();
    if (Version.isEmpty()) {
        ShowPage(wpResult, QStringLiteral("The update check failed"),
                 QStringLiteral("The update check failed: %1").arg(FWebUpdate->LastError()));
        SetButtons(true, false, false, true);
        btnStart->setText(QStringLiteral("Retry"));
        return;
    }
    if (!Available) {
        ShowPage(
            wpResult, QStringLiteral("No update"),
            QStringLiteral("You have the newest version (%1).").arg(FWebUpdate->RunningVersion()));
        SetButtons(false, false, false, true);
        return;
    }

    const UpdateArtifact &Artifact = FWebUpdate->Description()->Artifact;
    if (!Artifact.Notes.isEmpty()) {
        tbNotes->setPlainText(Artifact.Notes);
        tbNotes->show();
    }
    const QString Problem = FWebUpdate->InstallProblem();
    ShowPage(wpResult, QStringLiteral("A new version is available"),
             QStringLiteral("Version %1 is available. You have version %2.")
                 .arg(Version, FWebUpdate->RunningVersion()));
    if (Problem.isEmpty()) {
        SetButtons(false, true, true, false);
        return;
    }
    const QString Link = Artifact.Url.toString(QUrl::FullyEncoded);
    lbDownloadLink->setText(
        QStringLiteral("%1 You can download the new version yourself:<br><a href=\"%2\">%3</a>")
            .arg(Escaped(Problem), Escaped(Link), Escaped(Artifact.Url.toDisplayString())));
    lbDownloadLink->show();
    SetButtons(false, false, false, true);
}

void WebUpdateWizard::DownloadAndInstall()
{
    if (FBusy || !FWebUpdate || !FWebUpdate->Description())
        return;
    const QString Version = FWebUpdate->NewVersionInfo();
    FBusy = true;
    ShowPage(wpDownload, QStringLiteral("Downloading"),
             QStringLiteral("Downloading version %1 ...").arg(Version));
    SetButtons(false, false, true, false);
    pbDownload->setRange(0, 1000);
    pbDownload->setValue(0);
    try {
        FWebUpdate->DownloadUpdate([this](qint64 Received, qint64 Total) {
            pbDownload->setValue(Total > 0 ? static_cast<int>(Received * 1000 / Total) : 0);
        });
        ShowPage(wpInstall, QStringLiteral("Installing"),
                 QStringLiteral("Installing version %1 ...").arg(Version));
        SetButtons(false, false, false, false);
        FWebUpdate->InstallUpdate();
        FBusy = false;
        if (FWebUpdate->RestartApplication()) {
            FRestarting = true;
            ShowPage(wpInstall, QStringLiteral("Starting"),
                     QStringLiteral("Version %1 is installed and starting ...").arg(Version));
            return;
        }
        ShowPage(wpFinish, QStringLiteral("Update installed"),
                 QStringLiteral("Version %1 is installed. It starts the next time you open the "
                                "program.")
                     .arg(Version));
        SetButtons(false, false, false, true);
    } catch (const std::exception &Error) {
        FBusy = false;
        ShowFailure(QString::fromUtf8(Error.what()));
    }
}

void WebUpdateWizard::RestartFinished(const QString &Failure)
{
    if (!FRestarting)
        return;
    FRestarting = false;
    if (!Failure.isEmpty()) {
        // The reason says whether the previous version is back in place.
        ShowPage(wpFinish, QStringLiteral("The new version did not start"), Failure);
        SetButtons(false, false, false, true);
        return;
    }
    ShowPage(wpFinish, QStringLiteral("Update installed"),
             QStringLiteral("Version %1 is installed. The program restarts now.")
                 .arg(FWebUpdate->NewVersionInfo()));
    SetButtons(false, false, false, true);
    accept();
}
