// Replays every file of the fuzz corpus (or of the folders and files given
// on the command line) through the fuzz target, as a regular test, and says
// which input took longest.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size);

int main(int Argc, char **Argv)
{
    QStringList Paths;
    for (int I = 1; I < Argc; ++I) {
        Paths << QString::fromLocal8Bit(Argv[I]);
    }
    if (Paths.isEmpty()) {
        Paths << QStringLiteral(KIV_FUZZ_CORPUS);
    }
    LLVMFuzzerInitialize(&Argc, &Argv);

    QStringList Files;
    for (const QString &Path : Paths) {
        if (QFileInfo(Path).isDir()) {
            for (const QString &Name : QDir(Path).entryList(QDir::Files, QDir::Name)) {
                Files << QDir(Path).filePath(Name);
            }
        } else {
            Files << Path;
        }
    }
    qint64 Slowest = -1;
    QString SlowestName;
    for (const QString &Name : Files) {
        QFile File(Name);
        if (!File.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(Name));
            return 1;
        }
        const QByteArray Data = File.readAll();
        std::fprintf(stderr, "%s\n", qPrintable(Name));
        QElapsedTimer Clock;
        Clock.start();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(Data.constData()),
                               static_cast<std::size_t>(Data.size()));
        if (Clock.nsecsElapsed() > Slowest) {
            Slowest = Clock.nsecsElapsed();
            SlowestName = Name;
        }
    }
    std::printf("replayed %lld files, the slowest in %.1f ms: %s\n",
                static_cast<long long>(Files.size()), static_cast<double>(Slowest) / 1e6,
                qPrintable(SlowestName));
    return Files.isEmpty() ? 1 : 0;
}
