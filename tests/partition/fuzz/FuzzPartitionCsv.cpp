// libFuzzer target over opening a partitions.csv as the window does: the
// reader, the import and the plan with its question, then Create of the
// rows, the map and the ESP-IDF check. Beyond crashes and sanitizer reports,
// a broken promise of the path (see CheckOpenedTable) is a failure, and so
// is an input that takes longer than KIV_FUZZ_SLOWEST_MS milliseconds of the
// thread's processor time when that variable is set. That time is taken of
// the path as the program builds it (see TimedOpen.cpp), twice, the shorter
// counting: the instrumented build runs ten to fifty times slower.
#include "OpenTable.h"

#include <QByteArray>
#include <QLocale>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

qint64 SlowestNanoseconds = 0; // 0: no limit

} // namespace

extern "C" long long KivOpenProcessorNanoseconds(const std::uint8_t *Data, std::size_t Size);

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Sizes in the grid are written in the user's notation; one notation
    // keeps every run of an input the same.
    QLocale::setDefault(QLocale::c());
    SlowestNanoseconds = qEnvironmentVariableIntValue("KIV_FUZZ_SLOWEST_MS") * qint64{1000000};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    const OpenedTable Table = OpenAsTheWindowDoes(Input, 1);
    const QString Failure = CheckOpenedTable(Table);
    if (!Failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", Failure.toUtf8().constData());
        std::abort();
    }
    if (SlowestNanoseconds > 0 && KivOpenProcessorNanoseconds(Data, Size) > SlowestNanoseconds) {
        const long long Spent = KivOpenProcessorNanoseconds(Data, Size);
        if (Spent > SlowestNanoseconds) {
            std::fprintf(stderr, "slow input: %.1f ms of processor time for %zu bytes\n",
                         static_cast<double>(Spent) / 1e6, Size);
            std::abort();
        }
    }
    return 0;
}
