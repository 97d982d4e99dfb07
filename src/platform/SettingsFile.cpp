#include "SettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How much is read at a time once the size the file had when opened is
// read, to find its end or what has been added since.
constexpr qsizetype ReadChunk = 64 * 1024;

// Reads from Fd to its end into Bytes, which holds Size bytes of room;
// false on a read error.
bool ReadToEnd(int Fd, QByteArray &Bytes, qsizetype Size)
{
    qsizetype Done = 0;
    for (;;) {
        if (Done == Size) {
            Size += ReadChunk;
            Bytes.resize(Size);
        }
        const ssize_t Got = ::read(Fd, Bytes.data() + Done, size_t(Size - Done));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            return false;
        if (Got == 0)
            break;
        Done += Got;
    }
    Bytes.truncate(Done);
    return true;
}

} // namespace

SettingsFile SettingsFile::Load(const QString &Path)
{
    SettingsFile Result;
    const QByteArray Native = QFile::encodeName(Path);
    // A FIFO or a device is refused before it is opened, as opening some
    // devices does something; the open does not wait either, should a FIFO
    // have taken the file's place in the meantime.
    struct stat Info;
    if (::stat(Native.constData(), &Info) != 0) {
        Result.State = errno == ENOENT ? Missing : Unreadable;
        return Result;
    }
    Result.State = Unreadable;
    if (!S_ISREG(Info.st_mode))
        return Result;
    const int Fd = ::open(Native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        if (errno == ENOENT)
            Result.State = Missing;
        return Result;
    }
    QByteArray Bytes;
    if (::fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode)) {
        // The size the file has now, and a little more, so that its end is
        // found without growing the text.
        Bytes.resize(qsizetype(Info.st_size) + 1);
        if (ReadToEnd(Fd, Bytes, Bytes.size())) {
            Result.State = Read;
            Result.Bytes = std::move(Bytes);
        }
    }
    ::close(Fd);
    return Result;
}

bool SettingsFile::Replace(const QString &Path, Status LoadedAs,
                           const std::function<bool(QIODevice &)> &Write,
                           QFileDevice::Permissions NewFilePermissions)
{
    if (LoadedAs == Unreadable)
        return false;
    QString Target = Path;
    bool Exists = false;
    struct stat Info;
    if (::stat(QFile::encodeName(Path).constData(), &Info) == 0) {
        if (!S_ISREG(Info.st_mode))
            return false;
        Exists = true;
        // QSaveFile would follow a link by its text alone, and a ".." after a
        // linked folder would lead it elsewhere than the system goes.
        const QString Canonical = QFileInfo(Path).canonicalFilePath();
        if (!Canonical.isEmpty())
            Target = Canonical;
    } else if (errno != ENOENT) {
        return false;
    }
    QSaveFile File(Target);
    if (!File.open(QIODevice::WriteOnly))
        return false;
    if (!Exists && NewFilePermissions)
        File.setPermissions(NewFilePermissions);
    return Write(File) && File.commit();
}

QByteArray Utf16ToUtf8(QByteArrayView Raw, bool BigEndian)
{
    const qsizetype Units = Raw.size() / 2;
    const auto *In = reinterpret_cast<const uchar *>(Raw.data());
    const auto Unit = [&](qsizetype I) {
        return static_cast<char32_t>(BigEndian ? (In[2 * I] << 8 | In[2 * I + 1])
                                               : (In[2 * I + 1] << 8 | In[2 * I]));
    };
    QByteArray Result(Units * 3, Qt::Uninitialized);
    char *Out = Result.data();
    for (qsizetype I = 0; I < Units; ++I) {
        char32_t C = Unit(I);
        if (C < 0x80) {
            *Out++ = char(C);
            continue;
        }
        if (C >= 0xD800 && C < 0xDC00 && I + 1 < Units) {
            const char32_t Low = Unit(I + 1);
            if (Low >= 0xDC00 && Low < 0xE000) {
                C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
                ++I;
            }
        }
        if (C < 0x800) {
            *Out++ = char(0xC0 | (C >> 6));
        } else if (C < 0x10000) {
            *Out++ = char(0xE0 | (C >> 12));
            *Out++ = char(0x80 | ((C >> 6) & 0x3F));
        } else {
            *Out++ = char(0xF0 | (C >> 18));
            *Out++ = char(0x80 | ((C >> 12) & 0x3F));
            *Out++ = char(0x80 | ((C >> 6) & 0x3F));
        }
        *Out++ = char(0x80 | (C & 0x3F));
    }
    Result.truncate(Out - Result.data());
    Result.squeeze();
    return Result;
}

QByteArray Utf8ToUtf16(QByteArrayView Text, bool BigEndian)
{
    QByteArray Result(Text.size() * 2, Qt::Uninitialized);
    char *Out = Result.data();
    const auto Put = [&](char32_t Unit) {
        *Out++ = char(BigEndian ? Unit >> 8 : Unit & 0xFF);
        *Out++ = char(BigEndian ? Unit & 0xFF : Unit >> 8);
    };
    const auto *In = reinterpret_cast<const uchar *>(Text.data());
    const qsizetype Size = Text.size();
    for (qsizetype I = 0; I < Size;) {
        const uchar Lead = In[I];
        if (Lead < 0x80) {
            Put(Lead);
            ++I;
            continue;
        }
        const int Length = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 0;
        char32_t C = Length == 4 ? Lead & 0x07 : Length == 3 ? Lead & 0x0F : Lead & 0x1F;
        bool Valid = Length > 0 && I + Length <= Size;
        for (int K = 1; Valid && K < Length; ++K) {
            Valid = (In[I + K] & 0xC0) == 0x80;
            C = C << 6 | (In[I + K] & 0x3F);
        }
        if (!Valid) {
            Put(0xFFFD);
            ++I;
            continue;
        }
        if (C >= 0x10000) {
            Put(0xD800 + ((C - 0x10000) >> 10));
            Put(0xDC00 + ((C - 0x10000) & 0x3FF));
        } else {
            Put(C);
        }
        I += Length;
    }
    Result.truncate(Out - Result.data());
    return Result;
}
