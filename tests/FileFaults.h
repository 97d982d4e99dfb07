#pragma once

// What can stand where a reader or writer of files expects a regular file,
// for the tests of the table file, the hive and the INI file.

#include <QFile>
#include <QString>
#include <chrono>
#include <functional>
#include <future>

#ifdef Q_OS_LINUX
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace FileFaults {

// Makes at Path a "fifo", a "socket", a "device" (a node of /dev/null,
// which only a privileged user can make) or a "loop" of two symbolic links;
// false when it cannot be made here.
inline bool MakeNode(const QString &Kind, const QString &Path)
{
    const QByteArray Native = QFile::encodeName(Path);
    if (Kind == "fifo")
        return ::mkfifo(Native.constData(), 0600) == 0;
    if (Kind == "device")
        return ::mknod(Native.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (Kind == "loop") {
        const QByteArray Other = Native + ".loop";
        return ::symlink(Other.constData(), Native.constData()) == 0 &&
               ::symlink(Native.constData(), Other.constData()) == 0;
    }
    if (Kind != "socket")
        return false;
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    if (size_t(Native.size()) >= sizeof Address.sun_path)
        return false;
    std::memcpy(Address.sun_path, Native.constData(), size_t(Native.size()));
    const int Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool Bound =
        Socket >= 0 && ::bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0;
    if (Socket >= 0)
        ::close(Socket);
    return Bound;
}

// The kind of thing at Path, links not followed: "file", "fifo", "socket",
// "device", "link", "folder", or "none".
inline QString KindAt(const QString &Path)
{
    struct stat Info;
    if (::lstat(QFile::encodeName(Path).constData(), &Info) != 0)
        return "none";
    if (S_ISREG(Info.st_mode))
        return "file";
    if (S_ISFIFO(Info.st_mode))
        return "fifo";
    if (S_ISSOCK(Info.st_mode))
        return "socket";
    if (S_ISLNK(Info.st_mode))
        return "link";
    if (S_ISDIR(Info.st_mode))
        return "folder";
    return "device";
}

// The permission bits of the file at Path, links followed; -1 when there
// is none.
inline int ModeOf(const QString &Path)
{
    struct stat Info;
    return ::stat(QFile::encodeName(Path).constData(), &Info) == 0 ? int(Info.st_mode & 07777) : -1;
}

// Runs Work on a thread of its own: true when it ends within a few
// seconds. When it does not, it is taken to wait on the FIFO at Fifo, which
// then gets a writer that comes and goes, so that Work reads the FIFO's end
// and the test can go on.
inline bool EndsWithoutWaiting(const QString &Fifo, const std::function<void()> &Work)
{
    using namespace std::chrono_literals;
    std::future<void> Done = std::async(std::launch::async, Work);
    if (Done.wait_for(5s) == std::future_status::ready) {
        Done.get();
        return true;
    }
    const QByteArray Native = QFile::encodeName(Fifo);
    while (Done.wait_for(10ms) != std::future_status::ready) {
        const int Writer = ::open(Native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (Writer >= 0)
            ::close(Writer);
    }
    Done.get();
    return false;
}

// While it lives, the thread that made it is refused a file whose mode
// forbids reading it, also when the tests run as root: the capabilities that
// override file modes are set aside. Active() is false when they could not
// be.
class WithoutReadOverride
{
public:
    WithoutReadOverride()
    {
        __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &Header, FSaved) != 0)
            return;
        __user_cap_data_struct Reduced[2] = {FSaved[0], FSaved[1]};
        Reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        FActive = ::syscall(SYS_capset, &Header, Reduced) == 0;
    }
    ~WithoutReadOverride()
    {
        if (!FActive)
            return;
        __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &Header, FSaved);
    }
    WithoutReadOverride(const WithoutReadOverride &) = delete;
    WithoutReadOverride &operator=(const WithoutReadOverride &) = delete;

    bool Active() const { return FActive; }

private:
    __user_cap_data_struct FSaved[2]{};
    bool FActive = false;
};

} // namespace FileFaults
#endif
