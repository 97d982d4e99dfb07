// Times opening a partitions.csv as the window's Open does, answered with
// Yes: read, import and plan, the question, then Create of the rows, the map
// and the ESP-IDF check. Ordinary tables and files up to the 1 MiB limit
// whose values are very long.
//
//   bench_partitionopen [--runs N] [--only TEXT]
//
// Default: 5 runs of each file; --only takes the files whose name holds TEXT.
//
// Prints, per file, its size, the fastest and the median run, the stages of
// the median run in milliseconds, and what the window would show.
//
// Targets: every file within 0.5 s, an ordinary table within one frame
// (16 ms).

#include "OpenTable.h"
#include "PartitionFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <cstdio>

namespace {

const QByteArray System = "nvs, data, nvs, 0x9000, 0x4000\n"
                          "otadata, data, ota, 0xd000, 0x2000\n"
                          "phy_init, data, phy, 0xf000, 0x1000\n";

struct Case
{
    const char *Name;
    QByteArray File;
};

// Piece repeated to fill a file of Budget bytes together with Before and
// After.
QByteArray Filled(const QByteArray &Before, const QByteArray &Piece, const QByteArray &After,
                  qint64 Budget = MaxPartitionFileBytes)
{
    const qint64 room = Budget - Before.size() - After.size();
    return Before + Piece.repeated(room / Piece.size()) + After;
}

QByteArray Utf16(const QByteArray &Utf8)
{
    const QString text = QString::fromUtf8(Utf8);
    return QByteArray("\xFF\xFE") +
           QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

QList<Case> Cases()
{
    QByteArray twenty = System;
    for (int i = 0; i < 20; ++i)
        twenty += QByteArray::number(i) + QByteArray(50000, 'n') + ", data, fat, , 4K\n";
    QByteArray shortLines = System;
    for (int i = 0; shortLines.size() < MaxPartitionFileBytes - 32; ++i)
        shortLines += "p" + QByteArray::number(i) + ",data,fat,,4K\n";
    QByteArray longNames = System;
    for (int i = 0; i < 7; ++i)
        longNames += QByteArray::number(i) + QByteArray(32766, 'n') + ", data, fat, , 4K\n";
    QByteArray longNamesThenRefused = longNames;
    for (int i = 0; longNamesThenRefused.size() < MaxPartitionFileBytes - 32; ++i)
        longNamesThenRefused += "p" + QByteArray::number(i) + ",data,fat,0x10000,2048M\n";
    QByteArray variables = System;
    for (int i = 0; i < 8; ++i)
        variables +=
            QByteArray::number(i) + QByteArray("${").repeated(16383) + ", data, fat, , 4K\n";
    QByteArray refusedLines = System;
    for (int i = 0; refusedLines.size() < MaxPartitionFileBytes - 32; ++i)
        refusedLines += "p" + QByteArray::number(i) + ",data,fat,0x10000,2048M\n";

    return {
        {"ESP-IDF single app", "# Name,   Type, SubType, Offset,  Size, Flags\n"
                               "nvs,      data, nvs,     ,        0x6000,\n"
                               "phy_init, data, phy,     ,        0x1000,\n"
                               "factory,  app,  factory, ,        1M,\n"},
        {"ESP-IDF two OTA", "# Name,   Type, SubType, Offset,  Size, Flags\n"
                            "nvs,      data, nvs,     ,        0x4000,\n"
                            "otadata,  data, ota,     ,        0x2000,\n"
                            "phy_init, data, phy,     ,        0x1000,\n"
                            "factory,  app,  factory, ,        1M,\n"
                            "ota_0,    app,  ota_0,   ,        1M,\n"
                            "ota_1,    app,  ota_1,   ,        1M,\n"},
        {"eight rows and more", System + "Factory, APP, factory, 0x10000, 1M, encrypted\n"
                                         "ota_0, app, ota_3, , 0x100000\n"
                                         "store, data, 0x99, , 64k\n"
                                         "fs, data, spiffs, 0x300000, -0x340000\n"
                                         "bl, bootloader, primary, , \n"
                                         "a_name_of_twenty_chars, data, fat, , 4K, readonly\n"
                                         "d1, data, fat, , 4K\nd2, data, fat, , 4K\n"
                                         "d3, data, fat, , 4K\nd4, data, fat, , 4K\n"},
        {"one name of 1 MiB", Filled(System, "n", ", data, fat, , 64K\n")},
        {"one name of 1 MiB of 'ł'", Filled(System, "ł", ", data, fat, , 64K\n")},
        {"one name of 1 MiB of controls", Filled(System + "x", "\x01", "x, data, fat, , 64K\n")},
        {"one name of 1 MiB of '${'", Filled(System, "${", ", data, fat, , 64K\n")},
        {"one name of 1 MiB in UTF-16",
         Utf16(Filled(System, "n", ", data, fat, , 64K\n", MaxPartitionFileBytes / 2 - 1))},
        {"twenty names of 50,000", twenty},
        {"a subtype of 1 MiB", Filled(System + "s, data, 0x", "0", "40, , 64K\n")},
        {"a comment of 1 MiB", Filled(System + "#", "c", "\n")},
        {"1 MiB of short lines", shortLines},
        {"1 MiB of lines Create refuses", refusedLines},
        {"7 names of 32767, then refused lines", longNamesThenRefused},
        {"8 names of 32767 of '${'", variables},
    };
}

double Milliseconds(qint64 Nanoseconds)
{
    return static_cast<double>(Nanoseconds) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int runs = 5;
    const QStringList arguments = application.arguments();
    const qsizetype runsAt = arguments.indexOf(QStringLiteral("--runs"));
    if (runsAt > 0 && runsAt + 1 < arguments.size())
        runs = std::max(1, arguments.at(runsAt + 1).toInt());

    const qsizetype onlyAt = arguments.indexOf(QStringLiteral("--only"));
    const QString only = onlyAt > 0 ? arguments.value(onlyAt + 1) : QString();

    std::printf("%-32s %8s %9s %9s   %s\n", "file", "KiB", "min ms", "median ms",
                "median stages: read plan question create map check");
    for (const Case &c : Cases()) {
        if (!QString::fromUtf8(c.Name).contains(only))
            continue;
        QList<std::pair<qint64, QList<qint64>>> times;
        QString trouble;
        QString outcome;
        for (int run = 0; run < runs; ++run) {
            QList<qint64> stages(OpenStageCount, 0);
            QElapsedTimer clock;
            clock.start();
            const OpenedTable table = OpenAsTheWindowDoes(c.File, 1, stages.data());
            times.append({clock.nsecsElapsed(), stages});
            trouble = CheckOpenedTable(table);
            outcome = table.Refusal.isEmpty()
                          ? QStringLiteral("%1 differences, %2 findings")
                                .arg(table.Opening.Import.Differences.size())
                                .arg(table.Findings.size())
                          : QStringLiteral("refused: ") + table.Refusal.left(60);
        }
        std::sort(times.begin(), times.end());
        const auto &median = times.at(times.size() / 2);
        QStringList stages;
        for (const qint64 stage : median.second)
            stages << QString::number(Milliseconds(stage), 'f', 1);
        const qsizetype onlyAt = arguments.indexOf(QStringLiteral("--only"));
        const QString only = onlyAt > 0 ? arguments.value(onlyAt + 1) : QString();

        std::printf("%-32s %8.1f %9.1f %9.1f   %s\n", c.Name, c.File.size() / 1024.0,
                    Milliseconds(times.first().first), Milliseconds(median.first),
                    qPrintable(stages.join(QLatin1Char(' '))));
        std::printf("    %s\n", qPrintable(outcome));
        if (!trouble.isEmpty())
            std::printf("    %s\n", qPrintable(trouble.left(160)));
        std::fflush(stdout);
    }
    return 0;
}
