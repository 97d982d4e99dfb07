#include "RawPicture.h"

#include <QResource>
#include <cstring>

namespace {

constexpr QImage::Format PixelFormat = QImage::Format_ARGB32_Premultiplied;
constexpr qsizetype BytesPerPixel = 4;
constexpr qsizetype HeadWords = 4;
constexpr qsizetype HeadBytes = HeadWords * sizeof(quint32);
// Wider or taller pictures are taken for damaged records.
constexpr quint32 MaxSide = 16384;

} // namespace

QByteArray EncodeRawPicture(const QImage &Image)
{
    const QImage pixels = Image.convertToFormat(PixelFormat);
    const quint32 head[HeadWords] = {RawPictureTag, quint32(pixels.width()),
                                     quint32(pixels.height()), quint32(PixelFormat)};
    const qsizetype rowBytes = pixels.width() * BytesPerPixel;
    QByteArray record(HeadBytes + rowBytes * pixels.height(), Qt::Uninitialized);
    std::memcpy(record.data(), head, HeadBytes);
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(record.data() + HeadBytes + y * rowBytes, pixels.constScanLine(y), rowBytes);
    return record;
}

QImage WrapRawPicture(QByteArrayView Record)
{
    if (Record.size() < HeadBytes)
        return {};
    quint32 head[HeadWords];
    std::memcpy(head, Record.data(), HeadBytes);
    const quint32 width = head[1];
    const quint32 height = head[2];
    if (head[0] != RawPictureTag || head[3] != quint32(PixelFormat) || width == 0 || height == 0 ||
        width > MaxSide || height > MaxSide ||
        Record.size() != HeadBytes + qsizetype(width) * height * BytesPerPixel)
        return {};
    const auto *pixels = reinterpret_cast<const uchar *>(Record.data() + HeadBytes);
    const QImage shared(pixels, int(width), int(height), int(width * BytesPerPixel), PixelFormat);
    if (reinterpret_cast<quintptr>(pixels) % alignof(quint32) != 0)
        return shared.copy();
    return shared;
}

QImage RawPictureResource(const QString &Path)
{
    const QResource resource(Path);
    if (!resource.isValid())
        return {};
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return WrapRawPicture(QByteArrayView(resource.data(), resource.size()));
    return WrapRawPicture(resource.uncompressedData()).copy();
}
