#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

// A picture kept as the pixels that are drawn, so that showing it takes no
// decoding. The record is a head of four 32-bit numbers in the machine's byte
// order (the tag RawPictureTag, width, height and QImage's number of the
// premultiplied ARGB32 format) and then the rows of pixels, top to bottom,
// without padding. The build makes these records from the PNG pictures.

// "KIVP" as a 32-bit number.
constexpr quint32 RawPictureTag = 0x5056494b;

// Image's pixels as a record, converted to premultiplied ARGB32.
QByteArray EncodeRawPicture(const QImage &Image);

// The picture in Record. It shares Record's bytes, which must then outlive
// it, where they are aligned for 32-bit pixels, and copies them otherwise. A
// null image when Record is no such record.
QImage WrapRawPicture(QByteArrayView Record);

// The picture of the resource at Path, a record: shared with the program's
// resources where they hold it uncompressed. A null image when there is no
// such resource or it holds no record.
QImage RawPictureResource(const QString &Path);
