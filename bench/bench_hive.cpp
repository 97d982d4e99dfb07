// Times restoring and saving a window's placement against big hive files,
// and measures the memory a save takes on top of what the program held
// before it.
//
//   bench_hive [--runs N] [--sizes MB,MB,...]   default: 3 runs of 1 and 100 MB
//
// Each hive holds many programs' keys with texts, numbers and byte lists
// over continued lines, as an export of a user's registry does, and the
// placement key of this program in its middle; the 100 MB one also comes as
// a UTF-16 file with CRLF, as regedit writes it. Every run is a process of
// its own (this program started again with --run), so that memory is counted
// from a clean start: its peak resident set size (VmHWM, reset just before
// the save) less the resident set size before the save.
//
// Target: a save of the 100 MB hive under 3 s and under 3 times its size.

#include "Form.h"
#include "KivFormSR.h"
#include "Registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Writes a hive of about Size bytes; the placement key of FormKey stands in
// the middle of it.
bool WriteHive(const QString &Path, qint64 Size, bool Utf16, const QString &FormKey)
{
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly))
        return false;
    const QByteArray Break = Utf16 ? "\r\n" : "\n";
    QByteArray Chunk;
    qint64 Written = 0;
    const auto Flush = [&] {
        if (Utf16) {
            const QString Text = QString::fromUtf8(Chunk);
            File.write(reinterpret_cast<const char *>(Text.utf16()), Text.size() * 2);
            Written += Text.size() * 2;
        } else {
            File.write(Chunk);
            Written += Chunk.size();
        }
        Chunk.clear();
    };
    if (Utf16)
        File.write("\xff\xfe");
    Chunk += "Windows Registry Editor Version 5.00" + Break;
    QRandomGenerator Random(7);
    bool FormWritten = false;
    for (int Key = 0; Written + Chunk.size() < Size; ++Key) {
        if (!FormWritten && Written > Size / 2) {
            Chunk += Break + "[HKEY_CURRENT_USER" + FormKey.toUtf8() + ']' + Break;
            Chunk += "\"maximized\"=\"0\"" + Break + "\"Width\"=\"925\"" + Break +
                     "\"Height\"=\"620\"" + Break + "\"Top\"=\"230\"" + Break + "\"Left\"=\"497\"" +
                     Break;
            FormWritten = true;
        }
        Chunk += Break + "[HKEY_CURRENT_USER\\Software\\Vendor" + QByteArray::number(Key / 40) +
                 "\\Product" + QByteArray::number(Key % 40) + "\\Settings]" + Break;
        const int Values = 3 + Random.bounded(8);
        for (int V = 0; V < Values; ++V) {
            const QByteArray Name = "\"Value" + QByteArray::number(V) + "\"=";
            switch (Random.bounded(10)) {
            case 0: {
                QByteArray Bytes(24 + Random.bounded(100), '\0');
                for (char &Byte : Bytes)
                    Byte = char(Random.bounded(256));
                QByteArray Hex = Bytes.toHex(',');
                // Continued lines, as an export breaks long byte lists.
                for (qsizetype At = 75; At < Hex.size(); At += 78)
                    Hex.insert(At, "\\" + Break + "  ");
                Chunk += Name + "hex:" + Hex + Break;
                break;
            }
            case 1:
            case 2:
                Chunk += Name + "dword:" +
                         QByteArray::number(Random.generate(), 16).rightJustified(8, '0') + Break;
                break;
            default:
                Chunk += Name + "\"C:\\\\Program Files\\\\Vendor\\\\" +
                         QByteArray(10 + Random.bounded(40), char('a' + Random.bounded(26))) +
                         "\"" + Break;
            }
        }
        if (Chunk.size() > 4 * MiB)
            Flush();
    }
    Flush();
    return File.error() == QFile::NoError;
}

qint64 StatusKiB(const char *Field)
{
    QFile Status(QStringLiteral("/proc/self/status"));
    if (!Status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &Line : Status.readAll().split('\n')) {
        if (Line.startsWith(Field))
            return Line.mid(qstrlen(Field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One run in a process of its own: restore, then save, of a form whose
// placement lives in the hive under XDG_CONFIG_HOME. Prints
// "restore_ms save_ms save_extra_kib".
int RunOnce()
{
    TForm Form;
    Form.setObjectName(QStringLiteral("Form1"));
    Form.SetWidth(925);
    Form.SetHeight(620);
    auto *Component = new TKivFormSR(&Form);
    Component->SetScreensQuery([] { return QList<QRect>{QRect(0, 0, 1920, 1080)}; });
    Component->Loaded();

    QElapsedTimer Clock;
    Clock.start();
    Component->RestorePos();
    const qint64 RestoreNs = Clock.nsecsElapsed();

    Form.SetLeft(Form.Left() + 10);
    QFile ClearRefs(QStringLiteral("/proc/self/clear_refs"));
    const bool Reset = ClearRefs.open(QIODevice::WriteOnly) && ClearRefs.write("5") == 1;
    ClearRefs.close();
    const qint64 Before = StatusKiB("VmRSS:");
    Clock.restart();
    Component->SavePos();
    const qint64 SaveNs = Clock.nsecsElapsed();
    const qint64 Peak = StatusKiB("VmHWM:");
    if (!Reset || Before < 0 || Peak < 0)
        return 2;
    std::printf("%.1f %.1f %lld\n", double(RestoreNs) / 1e6, double(SaveNs) / 1e6,
                static_cast<long long>(Peak - Before));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--run") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication App(argc, argv);
        return RunOnce();
    }

    QCoreApplication App(argc, argv);
    int Runs = 3;
    QList<int> Sizes{1, 100};
    const QStringList Arguments = App.arguments();
    for (qsizetype I = 1; I + 1 < Arguments.size(); I += 2) {
        if (Arguments[I] == QLatin1String("--runs")) {
            Runs = Arguments[I + 1].toInt();
        } else if (Arguments[I] == QLatin1String("--sizes")) {
            Sizes.clear();
            for (const QString &Size : Arguments[I + 1].split(QLatin1Char(',')))
                Sizes << Size.toInt();
        }
    }

    QTemporaryDir Config;
    qputenv("XDG_CONFIG_HOME", Config.path().toUtf8());
    const QString Hive = Registry::HivePath();
    const QString FormKey = QLatin1String("\\Software\\") +
                            TKivFormSR::AppRegNameOf(QCoreApplication::applicationFilePath()) +
                            QLatin1String("\\Form1");
    std::printf("%-22s %12s %12s %14s %10s\n", "hive", "restore ms", "save ms", "save extra MiB",
                "x size");
    for (const int Megabytes : Sizes) {
        for (const bool Utf16 : {false, true}) {
            if (Utf16 && Megabytes < 100)
                continue;
            QFile::remove(Hive);
            QDir().mkpath(QFileInfo(Hive).absolutePath());
            if (!WriteHive(Hive, Megabytes * MiB, Utf16, FormKey)) {
                std::fprintf(stderr, "bench_hive: cannot write %s\n", qPrintable(Hive));
                return 1;
            }
            const double FileMiB = double(QFileInfo(Hive).size()) / MiB;
            for (int Run = 0; Run < Runs; ++Run) {
                QProcess Child;
                Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                Child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run")});
                if (!Child.waitForFinished(600000) || Child.exitCode() != 0) {
                    std::fprintf(stderr, "bench_hive: a run failed\n");
                    return 1;
                }
                const QList<QByteArray> Figures =
                    Child.readAllStandardOutput().trimmed().split(' ');
                const double ExtraMiB = Figures.value(2).toDouble() / 1024;
                const QString Name =
                    QStringLiteral("%1 MiB %2")
                        .arg(FileMiB, 0, 'f', 1)
                        .arg(Utf16 ? QStringLiteral("UTF-16") : QStringLiteral("UTF-8"));
                std::printf("%-22s %12s %12s %14.1f %10.2f\n", qPrintable(Name),
                            Figures.value(0).constData(), Figures.value(1).constData(), ExtraMiB,
                            ExtraMiB / FileMiB);
            }
        }
    }
    return 0;
}
