#include "UpdateDescription.h"

#include "UpdateError.h"
#include "UpdateFetch.h"
#include "UpdateSignature.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Integers in JSON are doubles; beyond 2^53 they are no longer exact.
constexpr double MaxExactInteger = 9007199254740992.0;
constexpr qint64 MaxArtifactSize = qint64(2) * 1024 * 1024 * 1024;

[[noreturn]] void Refuse(const QString &Reason)
{
    throw UpdateError(Reason.toStdString());
}

QString StringField(const QJsonObject &Object, const QString &Name, bool Required = true)
{
    const QJsonValue Value = Object.value(Name);
    if (Value.isUndefined() && !Required)
        return {};
    if (!Value.isString())
        Refuse(QStringLiteral("The update description has no valid \"%1\".").arg(Name));
    return Value.toString();
}

quint64 IntegerField(const QJsonObject &Object, const QString &Name)
{
    const QJsonValue Value = Object.value(Name);
    const double Number = Value.toDouble(-1);
    if (!Value.isDouble() || Number < 0 || Number > MaxExactInteger ||
        Number != static_cast<double>(static_cast<quint64>(Number)))
        Refuse(QStringLiteral("The update description has no valid \"%1\".").arg(Name));
    return static_cast<quint64>(Number);
}

QDateTime ParseUtc(const QString &Text)
{
    // Only UTC, written with a trailing "Z".
    QDateTime Time;
    if (Text.endsWith(u'Z'))
        Time = QDateTime::fromString(Text, Qt::ISODateWithMs);
    if (!Time.isValid())
        Refuse(QStringLiteral("The update description has no valid \"expires\"."));
    return Time.toUTC();
}

QByteArray ParseSha256(const QString &Text)
{
    static const QRegularExpression Hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!Hex.match(Text).hasMatch())
        Refuse(QStringLiteral("The update description has no valid \"sha256\"."));
    return QByteArray::fromHex(Text.toLatin1());
}

UpdateArtifact ParseArtifact(const QJsonObject &Entry, bool AllowLoopbackHttp)
{
    UpdateArtifact Artifact;
    Artifact.Url = QUrl(StringField(Entry, QStringLiteral("url")), QUrl::StrictMode);
    if (!IsAllowedUpdateUrl(Artifact.Url, AllowLoopbackHttp))
        Refuse(QStringLiteral("The update description names a download address that is not "
                              "allowed: %1")
                   .arg(Artifact.Url.toDisplayString()));
    const quint64 Size = IntegerField(Entry, QStringLiteral("size"));
    if (Size == 0 || Size > static_cast<quint64>(MaxArtifactSize))
        Refuse(QStringLiteral("The update description has no valid \"size\"."));
    Artifact.Size = static_cast<qint64>(Size);
    Artifact.Sha256 = ParseSha256(StringField(Entry, QStringLiteral("sha256")));
    Artifact.Notes = StringField(Entry, QStringLiteral("notes"), false);
    return Artifact;
}

} // namespace

UpdateDescription VerifyDescription(const QByteArray &Json, const QByteArray &SignatureText,
                                    const UpdateTrust &Trust)
{
    if (Json.size() > MaxDescriptionSize)
        Refuse(QStringLiteral("The update description is larger than %1 bytes.")
                   .arg(MaxDescriptionSize));
    const QByteArray Signature =
        UpdateSignature::DecodeBase64(SignatureText, UpdateSignature::SignatureSize);
    if (Signature.isEmpty())
        Refuse(QStringLiteral("The signature of the update description is malformed."));
    const auto Signer =
        std::find_if(Trust.PublicKeys.begin(), Trust.PublicKeys.end(), [&](const QByteArray &Key) {
            return UpdateSignature::Verify(Json, Signature, Key);
        });
    if (Signer == Trust.PublicKeys.end())
        Refuse(QStringLiteral("The signature of the update description is not valid."));

    QJsonParseError ParseError;
    const QJsonDocument Document = QJsonDocument::fromJson(Json, &ParseError);
    if (ParseError.error != QJsonParseError::NoError || !Document.isObject())
        Refuse(QStringLiteral("The update description is not a JSON object."));
    const QJsonObject Root = Document.object();

    if (StringField(Root, QStringLiteral("product")) != Trust.Product)
        Refuse(QStringLiteral("The update description is for another product."));

    UpdateDescription Description;
    Description.VersionText = StringField(Root, QStringLiteral("version"));
    const auto Version = SemVer::Parse(Description.VersionText);
    if (!Version)
        Refuse(QStringLiteral("The update description names a version that is not valid: %1")
                   .arg(Description.VersionText));
    Description.Version = *Version;

    Description.SigningKey = *Signer;
    Description.Serial = IntegerField(Root, QStringLiteral("serial"));
    if (Description.Serial < Trust.ReleaseSerial)
        Refuse(QStringLiteral("The update description is older (serial %1) than this program "
                              "(serial %2).")
                   .arg(Description.Serial)
                   .arg(Trust.ReleaseSerial));
    const quint64 Seen = Trust.HighestSerialSeen.value(Description.SigningKey);
    if (Description.Serial < Seen)
        Refuse(QStringLiteral("The update description is older (serial %1) than one already "
                              "seen (serial %2).")
                   .arg(Description.Serial)
                   .arg(Seen));

    Description.Expires = ParseUtc(StringField(Root, QStringLiteral("expires")));
    if (Trust.Now >= Description.Expires)
        Refuse(QStringLiteral("The update description expired on %1.")
                   .arg(Description.Expires.toString(Qt::ISODate)));

    const QJsonValue Platforms = Root.value(QStringLiteral("platforms"));
    const QJsonValue Entry = Platforms.toObject().value(Trust.Platform);
    if (!Platforms.isObject() || !Entry.isObject())
        Refuse(QStringLiteral("The update description offers nothing for %1.").arg(Trust.Platform));
    Description.Platform = Trust.Platform;
    Description.Artifact = ParseArtifact(Entry.toObject(), Trust.AllowLoopbackHttp);
    return Description;
}

QByteArray DescribeRelease(const ReleaseEntry &Entry, const QByteArray &Existing)
{
    if (!SemVer::Parse(Entry.Version))
        Refuse(QStringLiteral("Not a semantic version: %1").arg(Entry.Version));
    if (!Entry.Expires.isValid())
        Refuse(QStringLiteral("The expiry time is not valid."));
    if (Entry.Platform.isEmpty())
        Refuse(QStringLiteral("The platform name is empty."));
    if (!IsAllowedUpdateUrl(Entry.Url, false))
        Refuse(QStringLiteral("The download address must be an https:// address."));
    if (static_cast<double>(Entry.Serial) > MaxExactInteger)
        Refuse(QStringLiteral("The serial is too large."));
    const QDateTime Now = Entry.Now.isValid() ? Entry.Now : QDateTime::currentDateTimeUtc();
    if (Entry.Expires <= Now)
        Refuse(QStringLiteral("The expiry time %1 lies in the past.")
                   .arg(Entry.Expires.toUTC().toString(Qt::ISODate)));
    if (Entry.Expires > Now.addYears(2))
        Refuse(QStringLiteral("The expiry time %1 lies more than two years ahead.")
                   .arg(Entry.Expires.toUTC().toString(Qt::ISODate)));

    const QJsonObject Previous = QJsonDocument::fromJson(Existing).object();
    const double PreviousSerialNumber = Previous.value(QStringLiteral("serial")).toDouble(-1);
    quint64 PreviousSerial = Entry.ReleaseSerial;
    if (PreviousSerialNumber >= 0 && PreviousSerialNumber <= MaxExactInteger)
        PreviousSerial = std::max(PreviousSerial, static_cast<quint64>(PreviousSerialNumber));
    if (!Entry.Force && Entry.Serial < PreviousSerial)
        Refuse(QStringLiteral("The serial %1 is lower than the previous serial %2: clients that "
                              "know it refuse the description. --force writes it anyway.")
                   .arg(Entry.Serial)
                   .arg(PreviousSerial));
    if (!Entry.Force && Entry.Serial > PreviousSerial &&
        Entry.Serial - PreviousSerial > MaxSerialStep)
        Refuse(QStringLiteral("The serial %1 lies more than %2 above the previous serial %3: "
                              "clients that accept it refuse every lower one. --force writes it "
                              "anyway.")
                   .arg(Entry.Serial)
                   .arg(MaxSerialStep)
                   .arg(PreviousSerial));

    QFile Artifact(Entry.FilePath);
    if (!Artifact.open(QIODevice::ReadOnly))
        Refuse(QStringLiteral("Cannot read %1: %2").arg(Entry.FilePath, Artifact.errorString()));
    QCryptographicHash Hash(QCryptographicHash::Sha256);
    if (!Hash.addData(&Artifact) || Artifact.size() == 0)
        Refuse(QStringLiteral("Cannot read %1.").arg(Entry.FilePath));

    QJsonObject Platforms;
    if (Previous.value(QStringLiteral("version")).toString() == Entry.Version &&
        Previous.value(QStringLiteral("serial")).toDouble(-1) == static_cast<double>(Entry.Serial))
        Platforms = Previous.value(QStringLiteral("platforms")).toObject();

    QJsonObject Item{{QStringLiteral("url"), Entry.Url.toString(QUrl::FullyEncoded)},
                     {QStringLiteral("size"), static_cast<double>(Artifact.size())},
                     {QStringLiteral("sha256"), QString::fromLatin1(Hash.result().toHex())}};
    if (!Entry.Notes.isEmpty())
        Item.insert(QStringLiteral("notes"), Entry.Notes);
    Platforms.insert(Entry.Platform, Item);

    const QJsonObject Root{{QStringLiteral("product"), QString::fromLatin1(ProductName)},
                           {QStringLiteral("version"), Entry.Version},
                           {QStringLiteral("serial"), static_cast<double>(Entry.Serial)},
                           {QStringLiteral("expires"), Entry.Expires.toUTC().toString(Qt::ISODate)},
                           {QStringLiteral("platforms"), Platforms}};
    return QJsonDocument(Root).toJson(QJsonDocument::Indented);
}
