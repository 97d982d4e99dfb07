#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

class QTextCharFormat;
class QTextCursor;

// The family that text in a font named by a document's font table is shown
// in: a view that knows the fonts installed can show a face that is missing
// in a stand-in. Called once per font entry.
using RtfFamilyChoice = QString (*)(const QString &Name);

// Reads an RTF document and inserts its content at Cursor: text with its
// fonts, sizes, colours and attributes, paragraphs with their alignment and
// spacing, and PNG or JPEG pictures. Input that does not begin with "{\rtf"
// is inserted as plain text. Never throws; malformed input yields whatever
// could be read. Without Families, text is shown in the named family itself.
void InsertRtf(QTextCursor &Cursor, const QByteArray &Rtf, RtfFamilyChoice Families = nullptr);

// The family that the font table named for a run inserted by InsertRtf, or
// else the first family of the run: what a writer writes back.
QString RtfFamilyName(const QTextCharFormat &Format);

// The pictures of an RTF document, decoded, by the resource names that
// InsertRtf gives them. Makes no GUI objects, so that a worker thread can
// decode a document's pictures while a view gets ready to show it.
QHash<QString, QImage> DecodeRtfPictures(const QByteArray &Rtf);
