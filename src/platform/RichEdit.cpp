#include "RichEdit.h"

#include "ClipboardFormats.h"
#include "Fonts.h"
#include "RtfReader.h"
#include "RtfWriter.h"

#include <QHash>
#include <QMimeData>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <memory>

namespace {

// The first non-empty RTF payload that Source offers, in the order of
// preference of the rich-text MIME types.
QByteArray RtfOf(const QMimeData &Source)
{
    for (const auto &type : RtfMimeTypes()) {
        if (Source.hasFormat(type)) {
            const QByteArray data = Source.data(type);
            if (!data.isEmpty())
                return data;
        }
    }
    return {};
}

// Calls Visit with the name of every picture in Document.
template <typename Visitor> void ForEachPicture(const QTextDocument &Document, Visitor Visit)
{
    for (QTextBlock block = Document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                Visit(format.toImageFormat().name());
        }
    }
}

// The pictures of Document that are held decoded, by resource name.
QHash<QString, QPixmap> DecodedPictures(const QTextDocument &Document)
{
    QHash<QString, QPixmap> decoded;
    ForEachPicture(Document, [&](const QString &Name) {
        const QVariant resource = Document.resource(QTextDocument::ImageResource, QUrl(Name));
        if (resource.userType() == QMetaType::QPixmap)
            decoded.insert(Name, resource.value<QPixmap>());
    });
    return decoded;
}

// The layout asks a picture for its size and pixels again and again while
// the view lays out, moves the caret and paints, and a picture held as PNG or
// JPEG bytes is decoded at every one of those asks. Each picture held as
// bytes is decoded here once and kept as a pixmap under the same name; one
// already in Known under that name is taken from there, as a picture's name
// stands for its bytes. The bytes stay in the picture's format, for the RTF
// writer.
void DecodePictures(QTextDocument &Document, const QHash<QString, QPixmap> &Known = {})
{
    ForEachPicture(Document, [&](const QString &Name) {
        const QUrl url(Name);
        const QVariant resource = Document.resource(QTextDocument::ImageResource, url);
        if (resource.userType() != QMetaType::QByteArray)
            return;
        QPixmap picture = Known.value(Name);
        if (picture.isNull())
            picture.loadFromData(resource.toByteArray());
        if (!picture.isNull())
            Document.addResource(QTextDocument::ImageResource, url, picture);
    });
}

} // namespace

RichEdit::RichEdit(QWidget *Parent) : QTextEdit(Parent) {}

void RichEdit::StreamInRtf(const QByteArray &Rtf)
{
    // Loading replaces the content and forgets the undo history; the whole
    // insertion is one edit block, so the view lays the text out once. The
    // caret and the view go back to the start. Pictures that the old content
    // shares with the new one are not decoded again.
    const QHash<QString, QPixmap> known = DecodedPictures(*document());
    document()->setUndoRedoEnabled(false);
    clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    InsertRtf(cursor, Rtf, ShownFamily);
    DecodePictures(*document(), known);
    cursor.endEditBlock();
    document()->setUndoRedoEnabled(true);
    moveCursor(QTextCursor::Start);
    // A picture taller than the view keeps the caret's line in sight from
    // its bottom; the start of the content is its top.
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

void RichEdit::InsertRtfAtCursor(const QByteArray &Rtf, const QHash<QString, QImage> &Decoded)
{
    QHash<QString, QPixmap> known;
    for (auto it = Decoded.cbegin(); it != Decoded.cend(); ++it)
        known.insert(it.key(), QPixmap::fromImage(it.value()));
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    InsertRtf(cursor, Rtf, ShownFamily);
    DecodePictures(*document(), known);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void RichEdit::PasteRtf(const QByteArray &Rtf, const QHash<QString, QImage> &Decoded)
{
    InsertRtfAtCursor(Rtf, Decoded);
    ensureCursorVisible();
}

QByteArray RichEdit::StreamOutRtf() const
{
    return WriteRtf(*document());
}

QStringList RichEdit::Lines() const
{
    QStringList lines;
    const int count = LineCount();
    lines.reserve(count);
    QTextBlock block = document()->firstBlock();
    for (int i = 0; i < count; ++i, block = block.next())
        lines << block.text();
    return lines;
}

int RichEdit::LineCount() const
{
    // Like the lines of the rich edit control: an empty last paragraph is
    // where the next line would go and does not count, so an empty edit has
    // no lines.
    const int blocks = document()->blockCount();
    return document()->lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

int RichEdit::LineIndex(int Line) const
{
    if (Line < 0 || Line >= document()->blockCount())
        return -1;
    return document()->findBlockByNumber(Line).position();
}

void RichEdit::SelectRange(int Start, int Length)
{
    const int last = document()->characterCount() - 1;
    const int anchor = qBound(0, Start, last);
    const int position = qBound(0, anchor + qMax(0, Length), last);
    QTextCursor cursor(document());
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void RichEdit::SetSelectionTextColor(const QColor &Color)
{
    QTextCharFormat format;
    format.setForeground(Color);
    mergeCurrentCharFormat(format);
}

void RichEdit::SetSelectionBackground(const QColor &Color)
{
    QTextCharFormat format;
    format.setBackground(Color);
    mergeCurrentCharFormat(format);
}

void RichEdit::SetSelectionBold(bool Bold)
{
    QTextCharFormat format;
    format.setFontWeight(Bold ? QFont::Bold : QFont::Normal);
    mergeCurrentCharFormat(format);
}

void RichEdit::BeginUpdate()
{
    if (FUpdateDepth++ == 0)
        setUpdatesEnabled(false);
}

void RichEdit::EndUpdate()
{
    if (FUpdateDepth == 0)
        return;
    if (--FUpdateDepth == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

void RichEdit::AddLine(const QString &Text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n?"));
    QString text = Text;
    text.replace(lineBreaks, QStringLiteral("\n"));

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = currentCharFormat();
    cursor.beginEditBlock();
    // An empty last paragraph takes the line; otherwise a new one follows.
    if (cursor.block().length() > 1)
        cursor.insertBlock(cursor.blockFormat(), format);
    cursor.insertText(text, format);
    cursor.endEditBlock();
}

bool RichEdit::canInsertFromMimeData(const QMimeData *Source) const
{
    return Source && (!RtfOf(*Source).isEmpty() || QTextEdit::canInsertFromMimeData(Source));
}

void RichEdit::insertFromMimeData(const QMimeData *Source)
{
    if (!Source || isReadOnly())
        return;
    const QByteArray rtf = RtfOf(*Source);
    if (rtf.isEmpty()) {
        QTextEdit::insertFromMimeData(Source);
        return;
    }
    PasteRtf(rtf);
}

QMimeData *RichEdit::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();

    // A copy of the document (text, formats and pictures) cut down to the
    // selection is what the writer turns into RTF.
    std::unique_ptr<QTextDocument> part(document()->clone());
    QTextCursor cut(part.get());
    cut.setPosition(selection.selectionEnd());
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    cut.setPosition(0);
    cut.setPosition(selection.selectionStart(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    const QByteArray rtf = WriteRtf(*part);

    auto *data = new QMimeData;
    QString text = selection.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.remove(QChar::ObjectReplacementCharacter);
    data->setText(text);
    for (const auto &type : RtfMimeTypes())
        data->setData(type, rtf);
    return data;
}
