#include "KivTools.h"

#include "ClipboardFormats.h"
#include "KivVersion.h"
#include "MessageBox.h"
#include "RichEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIODevice>
#include <QMimeData>
#include <QPointer>
#include <QWidget>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

quint32 RtfClipboardFormat = 0;

namespace {

constexpr qintptr HwndTopmost = -1;
constexpr qintptr HwndNoTopmost = -2;
constexpr quint32 SwpNoSize = 0x0001;
constexpr quint32 SwpNoMove = 0x0002;
constexpr quint32 SwpNoActivate = 0x0010;

QPointer<QWidget> LastZOrderWindow;
WindowZOrder LastZOrderChoice;

// Font sizes in half-points: 8 to 72 points.
constexpr qint64 MinHalfPoints = 16;
constexpr qint64 MaxHalfPoints = 144;

// The size of the largest block the clipboard takes in one piece.
constexpr qint64 MaxClipboardBlock = std::numeric_limits<quint32>::max();

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

// Digits read as a signed 32-bit number, leading zeros allowed.
qint64 ParseSize(const char *Digits, qsizetype Count)
{
    qint64 value = 0;
    for (qsizetype i = 0; i < Count; ++i) {
        value = value * 10 + (Digits[i] - '0');
        if (value > std::numeric_limits<qint32>::max()) {
            const auto text = std::string(Digits, size_t(Count));
            throw std::runtime_error("'" + text + "' is not a valid integer value");
        }
    }
    return value;
}

} // namespace

int ShowMessageBox(const QString &Text, const QString &Caption, int Flags, const QString &Details)
{
    return ApplicationMessageBox(Text, Caption, Flags, Details);
}

QString GetAppVersionText()
{
    if (!KivFileVersion::Present)
        return {};
    return FormatVersionText(KivFileVersion::Major, KivFileVersion::Minor, KivFileVersion::Release,
                             KivFileVersion::Build);
}

QString FormatVersionText(quint16 Major, quint16 Minor, [[maybe_unused]] quint16 Release,
                          quint16 Build)
{
    return QStringLiteral("ver: %1.%2.%3").arg(Major).arg(Minor).arg(Build);
}

WindowZOrder ChooseWindowZOrder(bool Topmost, bool Activate)
{
    return {Topmost ? HwndTopmost : HwndNoTopmost,
            SwpNoSize | SwpNoMove | (Activate ? 0 : SwpNoActivate)};
}

WindowZOrderCall LastWindowZOrderCall()
{
    return {LastZOrderWindow.data(), LastZOrderChoice};
}

void SetWindowZOrder(QWidget *Window, bool Topmost, bool Activate)
{
    LastZOrderWindow = Window;
    LastZOrderChoice = ChooseWindowZOrder(Topmost, Activate);
    if (!Window)
        return;

    Window->setAttribute(Qt::WA_ShowWithoutActivating, !Activate);
    // Changing the window flags recreates the window hidden; it comes back
    // where it was, as large as it was and only if it was visible.
    if (Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != Topmost) {
        const bool visible = Window->isVisible();
        const QPoint position = Window->pos();
        const QSize size = Window->size();
        Window->setWindowFlag(Qt::WindowStaysOnTopHint, Topmost);
        Window->move(position);
        Window->resize(size);
        if (visible)
            Window->show();
    }
    if (Window->isVisible()) {
        Window->raise();
        if (Activate)
            Window->activateWindow();
    }
}

void RegisterRtfClipboardFormat()
{
    const quint32 format = ClipboardFormats().Register(QLatin1String(RtfFormatName));
    if (format == 0)
        throw std::runtime_error("Failed to register clipboard format for RTF");
    RtfClipboardFormat = format;
}

namespace {

// The whole of Stream, read the way the clipboard block is filled: an empty
// stream cannot be locked, a larger one than a block cannot be allocated.
QByteArray ReadRtfBlock(QIODevice &Stream)
{
    const qint64 size = Stream.size();
    // A zero-byte block cannot be locked, so an empty stream fails here.
    if (size <= 0)
        throw std::runtime_error("GlobalLock failed");
    if (size > MaxClipboardBlock)
        throw std::runtime_error("GlobalAlloc failed");
    QByteArray bytes;
    try {
        bytes.resize(qsizetype(size));
    } catch (const std::bad_alloc &) {
        throw std::runtime_error("GlobalAlloc failed");
    }

    if (!Stream.seek(0))
        throw std::runtime_error("Stream read error");
    qint64 done = 0;
    while (done < size) {
        const qint64 got = Stream.read(bytes.data() + done, size - done);
        if (got <= 0)
            throw std::runtime_error("Stream read error");
        done += got;
    }
    return bytes;
}

} // namespace

void PutRtfOnClipboard(QIODevice &Stream)
{
    const QStringList types = ClipboardFormats().MimeTypes(RtfClipboardFormat);
    if (types.isEmpty())
        throw std::logic_error("The RTF clipboard format is not registered");

    const QByteArray bytes = ReadRtfBlock(Stream);

    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw std::runtime_error("Cannot open clipboard");
    auto *data = new QMimeData;
    for (const auto &type : types)
        data->setData(type, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

void PasteRtfStream(RichEdit *Edit, QIODevice &Stream, const QHash<QString, QImage> &Decoded)
{
    Edit->PasteRtf(ReadRtfBlock(Stream), Decoded);
}

QByteArray ScaleRtfFontSizes(const QByteArray &Rtf, int Delta)
{
    const char *text = Rtf.constData();
    const qsizetype length = Rtf.size();
    QByteArray result;
    result.reserve(length + 64);

    qsizetype copied = 0;
    qsizetype i = 0;
    while (i + 2 < length) {
        const void *found = std::memchr(text + i, '\\', size_t(length - i));
        if (!found)
            break;
        i = static_cast<const char *>(found) - text;
        if (i + 2 >= length)
            break;
        // "\\" is an escaped backslash, text that cannot begin a control word.
        if (text[i + 1] == '\\') {
            i += 2;
            continue;
        }
        if (text[i + 1] != 'f' || text[i + 2] != 's') {
            ++i;
            continue;
        }
        const qsizetype digits = i + 3;
        qsizetype end = digits;
        while (end < length && IsDigit(text[end]))
            ++end;
        if (end == digits) {
            i = digits;
            continue;
        }

        const qint64 size =
            qBound(MinHalfPoints, ParseSize(text + digits, end - digits) + 2 * qint64(Delta),
                   MaxHalfPoints);
        result.append(text + copied, digits - copied);
        result.append(QByteArray::number(size));
        copied = end;
        // The scan goes on right after the number: the next control word may
        // follow without a delimiter.
        i = end;
    }
    result.append(text + copied, length - copied);
    return result;
}

void ScaleRichEditFont(RichEdit *Edit, int Delta)
{
    if (!Edit)
        throw std::invalid_argument("ScaleRichEditFont needs an edit");
    // The new content is built in full before the edit is touched.
    Edit->StreamInRtf(ScaleRtfFontSizes(Edit->StreamOutRtf(), Delta));
}
