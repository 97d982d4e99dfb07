#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// The application's message box, driven by the Windows MB_* style flags:
// the icon (MB_ICONSTOP 0x10, MB_ICONQUESTION 0x20, MB_ICONWARNING 0x30,
// MB_ICONINFORMATION 0x40), the buttons (MB_OK 0, MB_OKCANCEL 1,
// MB_ABORTRETRYIGNORE 2, MB_YESNOCANCEL 3, MB_YESNO 4, MB_RETRYCANCEL 5) and
// the default button (MB_DEFBUTTON2 0x100, MB_DEFBUTTON3 0x200). Unknown
// values give no icon, an OK button and the first button as default.
namespace MessageBoxFlag {
inline constexpr int Ok = 0x00;
inline constexpr int OkCancel = 0x01;
inline constexpr int AbortRetryIgnore = 0x02;
inline constexpr int YesNoCancel = 0x03;
inline constexpr int YesNo = 0x04;
inline constexpr int RetryCancel = 0x05;
inline constexpr int IconStop = 0x10;
inline constexpr int IconQuestion = 0x20;
inline constexpr int IconWarning = 0x30;
inline constexpr int IconInformation = 0x40;
inline constexpr int DefButton2 = 0x100;
inline constexpr int DefButton3 = 0x200;
} // namespace MessageBoxFlag

// The Windows ids of the buttons that close a box.
namespace MessageBoxResult {
inline constexpr int Failed = 0;
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;
inline constexpr int IdAbort = 3;
inline constexpr int IdRetry = 4;
inline constexpr int IdIgnore = 5;
inline constexpr int IdYes = 6;
inline constexpr int IdNo = 7;
} // namespace MessageBoxResult

QMessageBox::Icon MessageBoxIcon(int Flags);
// The buttons in the order Windows shows them.
QList<QMessageBox::StandardButton> MessageBoxButtons(int Flags);
QMessageBox::StandardButton MessageBoxDefaultButton(int Flags);
// The Windows id of Button; 0 for a button Windows does not know.
int MessageBoxResultId(QMessageBox::StandardButton Button);

// Shows a modal box owned by the active window, with Text as plain text, and
// returns the Windows id of the button that closed it. Details, where given,
// go behind the box's details button, in a view that scrolls: for a list
// longer than a box can show. Without a QApplication no box can be shown and
// the result is 0.
int ApplicationMessageBox(const QString &Text, const QString &Caption, int Flags,
                          const QString &Details = QString());

// Tests replace running the box with a recorder: it receives the box fully
// set up and returns the button that "closed" it. An empty function
// restores the real box.
using MessageBoxHandler = std::function<QMessageBox::StandardButton(QMessageBox &Box)>;
void SetMessageBoxHandler(MessageBoxHandler Handler);
