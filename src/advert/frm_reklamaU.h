#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>

#include "WebImage.h"

class QFrame;
class QWindow;

// The advert window: a small borderless window that floats above the other
// windows and shows the advert picture once it has arrived. It is created
// hidden and lives until the program ends; it has no close control and
// refuses the window system's requests to close it, but closes when the
// program ends. A left-button drag on the picture moves it.
//
// Use: place the hidden window with move(), start the download with
// WebImage1->Picture()->LoadFromURL(...); the window shows itself when the
// picture is there and then runs OnAdvertShown.
class Tfrm_reklama : public QWidget
{
    Q_OBJECT

public:
    // Parent is the main window: the advert window then stays a window of
    // its own but takes no task bar entry.
    explicit Tfrm_reklama(QWidget *Parent = nullptr);

    QFrame *Panel1;
    WebImage *WebImage1;

    // Runs after the window was shown for an arrived picture; the main window
    // clears its console view here.
    std::function<void()> OnAdvertShown;

    // Asks the window system to move the window with the mouse; true when it
    // does. Replaceable so that the choice between the window system's move
    // and our own drag can be watched.
    std::function<bool(QWindow *Window)> StartSystemMove;

    // True while a left-button drag moves the window by hand (where the
    // window system cannot move it).
    bool Dragging() const { return FDragging; }

    void FormShow(QObject *Sender);
    void WebImage1DownLoadComplete(QObject *Sender);
    void WebImage1MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                            int X, int Y);

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    bool FDragging = false;
    QPoint FDragStart;   // mouse position on the screen when the drag began
    QPoint FWindowStart; // window position when the drag began
};

// The program's advert window; the program entry creates it right after the
// main window.
extern Tfrm_reklama *frm_reklama;
