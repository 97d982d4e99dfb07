// The processor time of opening a table as the window does. The fuzz build
// compiles this, with the path it times, into a library of its own without
// instrumentation, so that the time is that of the code as the program
// builds it.
#include "OpenTable.h"

#include <QByteArray>

#include <cstdint>
#include <ctime>

namespace {

qint64 ThreadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64{now.tv_sec} * 1000000000 + now.tv_nsec;
}

} // namespace

extern "C" __attribute__((visibility("default"))) long long
KivOpenProcessorNanoseconds(const std::uint8_t *Data, std::size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    const qint64 Start = ThreadNanoseconds();
    OpenAsTheWindowDoes(Input, 1);
    return ThreadNanoseconds() - Start;
}
