#include "frm_reklamaU.h"

#include "ErrorBox.h"
#include "KivTools.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QMouseEvent>
#include <QWindow>

Tfrm_reklama *frm_reklama = nullptr;

// The window is a tool window (no task bar entry when it has a parent)
// without border or caption. It is topmost from the start, so that putting it
// into the topmost band when it is shown never has to recreate it.
Tfrm_reklama::Tfrm_reklama(QWidget *Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      Panel1(new QFrame(this)), WebImage1(new WebImage(Panel1)),
      StartSystemMove([](QWindow *Window) { return Window && Window->startSystemMove(); })
{
    setObjectName(QStringLiteral("frm_reklama"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont Tahoma;
    Tahoma.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    Tahoma.setStyleHint(QFont::SansSerif);
    Tahoma.setPixelSize(11);
    setFont(Tahoma);
    setFixedSize(222, 151);

    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(0, 0, 222, 151);

    WebImage1->setObjectName(QStringLiteral("WebImage1"));
    WebImage1->setGeometry(1, 1, 220, 149);
    WebImage1->setCursor(Qt::SizeAllCursor);
    WebImage1->installEventFilter(this);

    connect(WebImage1, &WebImage::DownLoadComplete, this,
            [this] { Guarded([this] { WebImage1DownLoadComplete(WebImage1); }); });
    connect(WebImage1, &WebImage::MouseDown, this,
            [this](Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
                Guarded([&] { WebImage1MouseDown(WebImage1, Button, Shift, X, Y); });
            });
}

void Tfrm_reklama::FormShow(QObject *)
{
    SetWindowZOrder(this, true, false);
}

void Tfrm_reklama::WebImage1DownLoadComplete(QObject *)
{
    show();
    if (OnAdvertShown)
        OnAdvertShown();
}

// A left-button press hands the move to the window system; where it declines,
// the window follows the mouse until the button is released. Other buttons do
// nothing.
void Tfrm_reklama::WebImage1MouseDown(QObject *, Qt::MouseButton Button, Qt::KeyboardModifiers,
                                      int X, int Y)
{
    if (Button != Qt::LeftButton)
        return;
    FDragging = false;
    if (StartSystemMove(windowHandle()))
        return;
    FDragging = true;
    FDragStart = WebImage1->mapToGlobal(QPoint(X, Y));
    FWindowStart = pos();
}

bool Tfrm_reklama::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched != WebImage1 || !FDragging)
        return QWidget::eventFilter(Watched, Event);
    if (Event->type() == QEvent::MouseMove) {
        const auto *Mouse = static_cast<QMouseEvent *>(Event);
        if (Mouse->buttons() & Qt::LeftButton)
            move(FWindowStart + (Mouse->globalPosition().toPoint() - FDragStart));
        else
            FDragging = false;
    } else if (Event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent *>(Event)->button() == Qt::LeftButton)
            FDragging = false;
    }
    return QWidget::eventFilter(Watched, Event);
}

void Tfrm_reklama::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    if (!Event->spontaneous())
        Guarded([this] { FormShow(this); });
}

// The user cannot close the window: a close request from the window system
// is refused. The program's own closing goes through, above all the one that
// ends the program with the main window, which a refusal would cancel.
void Tfrm_reklama::closeEvent(QCloseEvent *Event)
{
    Event->setAccepted(!Event->spontaneous());
}
