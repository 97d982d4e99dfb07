#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>
#include <QtGlobal>

class QIODevice;
class QWidget;
class RichEdit;

// The clipboard format number under which rich text travels; 0 until
// RegisterRtfClipboardFormat has run.
extern quint32 RtfClipboardFormat;

// A modal message box owned by the active window. Flags are the Windows
// MB_* style flags (icon and buttons); the result is the Windows id of the
// button that closed the box (IDOK = 1, ...). Details, where given, go
// behind the box's details button.
int ShowMessageBox(const QString &Text, const QString &Caption, int Flags,
                   const QString &Details = QString());

// "ver: " + major + "." + minor + "." + build of the program's file version
// (1.0.0.0 gives "ver: 1.0.0"); empty when the program carries no version.
QString GetAppVersionText();
// The text for a file version Major.Minor.Release.Build; the release number
// is not shown (1.2.3.4 gives "ver: 1.2.4").
QString FormatVersionText(quint16 Major, quint16 Minor, quint16 Release, quint16 Build);

// Puts Window into (Topmost) or out of the topmost band without moving or
// resizing it and without changing whether it is visible; without Activate
// it does not take the focus.
void SetWindowZOrder(QWidget *Window, bool Topmost, bool Activate);

// The z-order choice in the terms of the Windows call it stands for: the
// insert-after handle (HWND_TOPMOST -1, HWND_NOTOPMOST -2) and the
// SWP_* flags (SWP_NOSIZE | SWP_NOMOVE, plus SWP_NOACTIVATE without Activate).
struct WindowZOrder
{
    qintptr InsertAfter = 0;
    quint32 Flags = 0;
    friend bool operator==(const WindowZOrder &, const WindowZOrder &) = default;
};
WindowZOrder ChooseWindowZOrder(bool Topmost, bool Activate);
// The window and the choice of the last SetWindowZOrder call (Window is null
// before the first call or once that window is gone).
struct WindowZOrderCall
{
    QWidget *Window = nullptr;
    WindowZOrder Choice;
};
WindowZOrderCall LastWindowZOrderCall();

// Registers the "Rich Text Format" clipboard format and keeps its number in
// RtfClipboardFormat. Throws "Failed to register clipboard format for RTF".
void RegisterRtfClipboardFormat();

// Makes the bytes of Stream (from position 0) the clipboard's only content,
// in the rich-text format. An empty stream throws "GlobalLock failed", a
// stream that cannot be read in full "Stream read error"; on every failure
// the clipboard is left as it was. Throws std::logic_error when the format
// has not been registered.
void PutRtfOnClipboard(QIODevice &Stream);

// Pastes the bytes of Stream (from position 0) into Edit in the rich-text
// format, as PutRtfOnClipboard and a paste of the clipboard would, but
// without the clipboard: what the user has there stays. Throws as
// PutRtfOnClipboard does when the stream cannot be read. Pictures found in
// Decoded are not decoded again (RichEdit::PasteRtf).
void PasteRtfStream(RichEdit *Edit, QIODevice &Stream, const QHash<QString, QImage> &Decoded = {});

// Changes every font size in Edit by Delta points, keeping each between 8
// and 72 points. On a conversion error Edit keeps its content.
void ScaleRichEditFont(RichEdit *Edit, int Delta);
// The textual scan behind ScaleRichEditFont: every \fs control word followed
// by digits gets its half-point size moved by 2 * Delta and kept within 16
// to 144. A \fs behind an escaped backslash is text and stays. Throws
// "'<digits>' is not a valid integer value" when a size does not fit a
// signed 32-bit number.
QByteArray ScaleRtfFontSizes(const QByteArray &Rtf, int Delta);
