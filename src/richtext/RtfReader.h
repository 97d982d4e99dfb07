#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

class QTextCursor;

// Reads an RTF document and inserts its content at Cursor: text with its
// fonts, sizes, colours and attributes, paragraphs with their alignment and
// spacing, and PNG or JPEG pictures. Input that does not begin with "{\rtf"
// is inserted as plain text. Never throws; malformed input yields whatever
// could be read.
void InsertRtf(QTextCursor &Cursor, const QByteArray &Rtf);

// The pictures of an RTF document, decoded, by the resource names that
// InsertRtf gives them. Makes no GUI objects, so that a worker thread can
// decode a document's pictures while a view gets ready to show it.
QHash<QString, QImage> DecodeRtfPictures(const QByteArray &Rtf);
