// kiv-updatesign: the release manager's tool for the update description file.
//
//   kiv-updatesign keygen <dir>
//       makes a key pair: <dir>/update-signing.key (private, mode 0600) and
//       <dir>/update-signing.pub; prints the public key for KIV_UPDATE_PUBLIC_KEY.
//   kiv-updatesign describe [--force] <update.json> <version> <serial> <expires> <platform>
//   <url> <file> [notes]
//       writes update.json for one platform's download; other platforms of an
//       existing file with the same version and serial are kept. The expiry
//       must lie within the next two years. The serial is the release's own,
//       the KIV_UPDATE_SERIAL its program is built with; it may not fall below
//       the previous serial (the existing update.json's, or this tool's own
//       KIV_UPDATE_SERIAL when higher) nor lie more than 1000 above it,
//       unless --force is given.
//   kiv-updatesign sign <private key file> <update.json>
//       writes update.json.sig next to it.

#include "ProgramVersion.h"
#include "UpdateDescription.h"
#include "UpdateError.h"
#include "UpdateSigning.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cstdio>

namespace {

[[noreturn]] void Fail(const QString &Message)
{
    throw UpdateError(Message.toStdString());
}

QByteArray ReadFile(const QString &Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Cannot read %1: %2").arg(Path, File.errorString()));
    return File.readAll();
}

void WriteFile(const QString &Path, const QByteArray &Data)
{
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("Cannot write %1: %2").arg(Path, File.errorString()));
    File.write(Data);
    if (!File.commit())
        Fail(QStringLiteral("Cannot write %1: %2").arg(Path, File.errorString()));
}

// A new file that only its owner can read, from the moment it exists.
void WriteSecretFile(const QString &Path, const QByteArray &Data)
{
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFile::ReadOwner | QFile::WriteOwner) ||
        File.write(Data) != Data.size() || !File.flush())
        Fail(QStringLiteral("Cannot write %1: %2").arg(Path, File.errorString()));
}

void KeyGen(const QString &Folder)
{
    const QString PrivatePath = QDir(Folder).filePath(QStringLiteral("update-signing.key"));
    const QString PublicPath = QDir(Folder).filePath(QStringLiteral("update-signing.pub"));
    if (QFile::exists(PrivatePath))
        Fail(QStringLiteral("%1 exists already; it is not overwritten.").arg(PrivatePath));
    if (!QDir().mkpath(Folder))
        Fail(QStringLiteral("Cannot make the folder %1").arg(Folder));
    const UpdateSignature::KeyPair Pair = UpdateSignature::GenerateKeyPair();
    WriteSecretFile(PrivatePath, Pair.PrivateKey.toBase64() + '\n');
    WriteFile(PublicPath, Pair.PublicKey.toBase64() + '\n');
    std::printf("%s\n", Pair.PublicKey.toBase64().constData());
}

void Describe(const QStringList &Args, bool Force)
{
    ReleaseEntry Entry;
    Entry.ReleaseSerial = ProgramReleaseSerial();
    Entry.Force = Force;
    const QString Output = Args[0];
    Entry.Version = Args[1];
    bool Ok = false;
    Entry.Serial = Args[2].toULongLong(&Ok);
    if (!Ok)
        Fail(QStringLiteral("The serial must be a whole number: %1").arg(Args[2]));
    Entry.Expires = QDateTime::fromString(Args[3], Qt::ISODate);
    if (!Args[3].endsWith(u'Z'))
        Fail(QStringLiteral("The expiry time must be UTC, ending in Z: %1").arg(Args[3]));
    Entry.Platform = Args[4];
    Entry.Url = QUrl(Args[5], QUrl::StrictMode);
    Entry.FilePath = Args[6];
    if (Args.size() > 7)
        Entry.Notes = Args[7];
    const QByteArray Existing = QFile::exists(Output) ? ReadFile(Output) : QByteArray();
    WriteFile(Output, DescribeRelease(Entry, Existing));
}

void Sign(const QString &KeyPath, const QString &JsonPath)
{
    const QByteArray PrivateKey =
        UpdateSignature::DecodeBase64(ReadFile(KeyPath), UpdateSignature::PrivateKeySize);
    if (PrivateKey.isEmpty())
        Fail(QStringLiteral("%1 is not an update signing key.").arg(KeyPath));
    const QByteArray Json = ReadFile(JsonPath);
    if (Json.size() > MaxDescriptionSize)
        Fail(QStringLiteral("%1 is larger than %2 bytes.").arg(JsonPath).arg(MaxDescriptionSize));
    WriteFile(JsonPath + QStringLiteral(".sig"), SignatureFileText(Json, PrivateKey));
}

int Usage()
{
    std::fputs("usage: kiv-updatesign keygen <dir>\n"
               "       kiv-updatesign describe [--force] <update.json> <version> <serial> "
               "<expires> <platform> <url> <file> [notes]\n"
               "       kiv-updatesign sign <private key file> <update.json>\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments().mid(1);
    if (Args.isEmpty())
        return Usage();
    const QString Command = Args.front();
    QStringList Rest = Args.mid(1);
    const bool Force = Command == u"describe" && !Rest.isEmpty() && Rest.front() == u"--force";
    if (Force)
        Rest.removeFirst();
    try {
        if (Command == u"keygen" && Rest.size() == 1)
            KeyGen(Rest[0]);
        else if (Command == u"describe" && (Rest.size() == 7 || Rest.size() == 8))
            Describe(Rest, Force);
        else if (Command == u"sign" && Rest.size() == 2)
            Sign(Rest[0], Rest[1]);
        else
            return Usage();
    } catch (const std::exception &Error) {
        std::fprintf(stderr, "kiv-updatesign: %s\n", Error.what());
        return 1;
    }
    return 0;
}
