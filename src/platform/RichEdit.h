#pragma once

#include <QHash>
#include <QImage>
#include <QTextEdit>

// The rich edit control: a QTextEdit that streams RTF in and out, pastes RTF
// from the clipboard in preference to other formats, and offers the line and
// selection services that the windows use.
class RichEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit RichEdit(QWidget *Parent = nullptr);

    // Replaces the whole content with the RTF document.
    void StreamInRtf(const QByteArray &Rtf);
    // Inserts the RTF document at the cursor, replacing the selection. A
    // picture found in Decoded under its resource name is taken from there
    // instead of being decoded again (DecodeRtfPictures).
    void InsertRtfAtCursor(const QByteArray &Rtf, const QHash<QString, QImage> &Decoded = {});
    // Inserts the RTF document as pasting it would: at the cursor, in place
    // of the selection, keeping the cursor in sight. The clipboard is not
    // touched. Decoded as for InsertRtfAtCursor.
    void PasteRtf(const QByteArray &Rtf, const QHash<QString, QImage> &Decoded = {});
    // The whole content as RTF.
    QByteArray StreamOutRtf() const;

    // The lines of the content (paragraphs), without line breaks. An empty
    // last paragraph is where the next line goes and is not counted, so an
    // empty edit has no lines.
    QStringList Lines() const;
    int LineCount() const;
    // Character index of the first character of line Line (EM_LINEINDEX);
    // -1 when there is no such line.
    int LineIndex(int Line) const;

    // Selects Length characters from Start.
    void SelectRange(int Start, int Length);
    void SetSelectionTextColor(const QColor &Color);
    void SetSelectionBackground(const QColor &Color);
    void SetSelectionBold(bool Bold);

    // Between BeginUpdate and EndUpdate the view is not repainted; EndUpdate
    // repaints once. Calls nest.
    void BeginUpdate();
    void EndUpdate();

    // Appends Text as a new paragraph at the end (an empty last paragraph
    // takes it), in the current char format; line breaks in Text (CR LF, CR
    // or LF) start further paragraphs.
    void AddLine(const QString &Text);

protected:
    bool canInsertFromMimeData(const QMimeData *Source) const override;
    void insertFromMimeData(const QMimeData *Source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    int FUpdateDepth = 0;
};
