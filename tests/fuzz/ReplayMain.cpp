// Replays every file of the fuzz corpus (or of the folders and files given
// on the command line) through the fuzz target, as a regular test.
#include <QDir>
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
    for (const QString &Name : Files) {
        QFile File(Name);
        if (!File.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(Name));
            return 1;
        }
        const QByteArray Data = File.readAll();
        std::fprintf(stderr, "%s\n", qPrintable(Name));
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(Data.constData()),
                               static_cast<std::size_t>(Data.size()));
    }
    std::printf("replayed %lld files\n", static_cast<long long>(Files.size()));
    return Files.isEmpty() ? 1 : 0;
}
