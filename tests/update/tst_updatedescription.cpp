#include "TestRelease.h"
#include "UpdateDescription.h"
#include "UpdateError.h"
#include "UpdateSigning.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

const QDateTime Now = QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::UTC);

UpdateTrust TrustFor(const TestRelease &Release)
{
    UpdateTrust Trust;
    Trust.PublicKeys = {Release.Key.PublicKey};
    Trust.Platform = QStringLiteral("linux-x86_64");
    Trust.Now = Now;
    Trust.HighestSerialSeen[Release.Key.PublicKey] = 5;
    return Trust;
}

// A change to the published files or to what the client trusts.
struct Published
{
    QByteArray Json;
    QByteArray Signature;
    UpdateTrust Trust;
};
using Change = std::function<void(TestRelease &, Published &)>;

// Re-signs after changing the fields, so that only the field is at fault.
Change Field(const std::function<void(QJsonObject &)> &Edit)
{
    return [Edit](TestRelease &Release, Published &Files) {
        Edit(Release.Root);
        Files.Json = Release.Json();
        Files.Signature = Release.SignatureText();
    };
}

Change ArtifactField(const QString &Name, const QJsonValue &Value)
{
    return Field([=](QJsonObject &Root) {
        QJsonObject Platforms = Root["platforms"].toObject();
        QJsonObject Entry = Platforms["linux-x86_64"].toObject();
        Entry[Name] = Value;
        Platforms["linux-x86_64"] = Entry;
        Root["platforms"] = Platforms;
    });
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestUpdateDescription : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswer();
    void accepted();
    void refused_data();
    void refused();
    void describeRoundTrip();
    void describeGuards_data();
    void describeGuards();
};

// RFC 8032, test 1: guards against verifying something other than the
// message itself (a hash of it, a prefix).
void TestUpdateDescription::knownAnswer()
{
    const QByteArray Public =
        QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray Secret =
        QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const QByteArray Signature =
        QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb"
                            "8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    QVERIFY(UpdateSignature::Verify(QByteArray(), Signature, Public));
    QVERIFY(!UpdateSignature::Verify(QByteArray("x"), Signature, Public));
    QCOMPARE(UpdateSignature::Sign(QByteArray(), Secret), Signature);
    QCOMPARE(UpdateSignature::PublicKeyOf(Secret), Public);
}

void TestUpdateDescription::accepted()
{
    TestRelease Release(QStringLiteral("1.2.0-rc.1"), 5);
    Release.SetArtifact("linux-x86_64", QUrl("https://example.com/a/kiv"), "abc", "Fixes things");
    Release.SetArtifact("windows-x86_64", QUrl("https://example.com/a/kiv.exe"), "other");
    const TestRelease Other;
    UpdateTrust Trust = TrustFor(Release);
    // A second trusted key (rotation) must not get in the way of the first,
    // nor must the serials it signed.
    Trust.PublicKeys = {Other.Key.PublicKey, Release.Key.PublicKey};
    Trust.HighestSerialSeen[Other.Key.PublicKey] = 1000;

    const UpdateDescription D = VerifyDescription(Release.Json(), Release.SignatureText(), Trust);
    QCOMPARE(D.VersionText, QStringLiteral("1.2.0-rc.1"));
    QCOMPARE(D.Version.PreRelease, QStringList({"rc", "1"}));
    QCOMPARE(D.Serial, 5u); // equal to the highest seen is fine
    QCOMPARE(D.SigningKey, Release.Key.PublicKey);
    QCOMPARE(D.Expires, QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC));
    QCOMPARE(D.Platform, QStringLiteral("linux-x86_64"));
    QCOMPARE(D.Artifact.Url, QUrl("https://example.com/a/kiv"));
    QCOMPARE(D.Artifact.Size, 3);
    QCOMPARE(D.Artifact.Sha256.toHex(),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QCOMPARE(D.Artifact.Notes, QStringLiteral("Fixes things"));
}

void TestUpdateDescription::refused_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("reason");

    QTest::newRow("tampered byte")
        << Change([](TestRelease &, Published &F) { F.Json[F.Json.indexOf("1.1.0") + 2] = '9'; })
        << "signature of the update description is not valid";
    QTest::newRow("appended byte") << Change([](TestRelease &, Published &F) { F.Json += ' '; })
                                   << "signature of the update description is not valid";
    QTest::newRow("signed by another key")
        << Change([](TestRelease &, Published &F) { F.Signature = TestRelease().SignatureText(); })
        << "signature of the update description is not valid";
    QTest::newRow("no trusted key")
        << Change([](TestRelease &, Published &F) { F.Trust.PublicKeys.clear(); })
        << "signature of the update description is not valid";
    QTest::newRow("signature not base64")
        << Change([](TestRelease &, Published &F) { F.Signature.replace(4, 2, "*?"); })
        << "signature of the update description is malformed";
    QTest::newRow("signature without padding") << Change([](TestRelease &, Published &F) {
        F.Signature = F.Signature.trimmed().chopped(2);
    }) << "signature of the update description is malformed";
    QTest::newRow("short signature") << Change([](TestRelease &R, Published &F) {
        F.Signature = UpdateSignature::Sign(F.Json, R.Key.PrivateKey).left(63).toBase64();
    }) << "signature of the update description is malformed";
    QTest::newRow("empty signature")
        << Change([](TestRelease &, Published &F) { F.Signature.clear(); })
        << "signature of the update description is malformed";
    QTest::newRow("oversized, though signed")
        << Field([](QJsonObject &Root) { Root["padding"] = QString(MaxDescriptionSize, u'x'); })
        << "larger than 65536 bytes";
    QTest::newRow("other product")
        << Field([](QJsonObject &Root) { Root["product"] = "other-tool"; })
        << "for another product";
    QTest::newRow("no product") << Field([](QJsonObject &Root) { Root.remove("product"); })
                                << "no valid \"product\"";
    QTest::newRow("other platform only") << Field([](QJsonObject &Root) {
        Root["platforms"] =
            QJsonObject{{"windows-x86_64", Root["platforms"].toObject()["linux-x86_64"]}};
    }) << "offers nothing for linux-x86_64";
    QTest::newRow("platforms not an object")
        << Field([](QJsonObject &Root) { Root["platforms"] = QJsonArray{}; })
        << "offers nothing for linux-x86_64";
    QTest::newRow("expired") << Field([](QJsonObject &Root) {
        Root["expires"] = "2030-06-01T11:59:59Z";
    }) << "expired on 2030-06-01T11:59:59Z";
    QTest::newRow("expires at this second")
        << Field([](QJsonObject &Root) { Root["expires"] = "2030-06-01T12:00:00Z"; }) << "expired";
    QTest::newRow("expiry not UTC")
        << Field([](QJsonObject &Root) { Root["expires"] = "2099-01-01T00:00:00+02:00"; })
        << "no valid \"expires\"";
    QTest::newRow("expiry garbage")
        << Field([](QJsonObject &Root) { Root["expires"] = "soon"; }) << "no valid \"expires\"";
    QTest::newRow("lower serial") << Field([](QJsonObject &Root) { Root["serial"] = 4; })
                                  << "older (serial 4) than one already seen (serial 5)";
    QTest::newRow("lower than the program's own serial")
        << Change([](TestRelease &, Published &F) { F.Trust.ReleaseSerial = 6; })
        << "older (serial 5) than this program (serial 6)";
    QTest::newRow("fractional serial")
        << Field([](QJsonObject &Root) { Root["serial"] = 5.5; }) << "no valid \"serial\"";
    QTest::newRow("serial as text")
        << Field([](QJsonObject &Root) { Root["serial"] = "9"; }) << "no valid \"serial\"";
    QTest::newRow("version garbage") << Field([](QJsonObject &Root) { Root["version"] = "1.1"; })
                                     << "version that is not valid: 1.1";
    QTest::newRow("version a number")
        << Field([](QJsonObject &Root) { Root["version"] = 2; }) << "no valid \"version\"";
    QTest::newRow("not JSON") << Change([](TestRelease &R, Published &F) {
        F.Json = "{\"product\": ";
        F.Signature = UpdateSignature::Sign(F.Json, R.Key.PrivateKey).toBase64();
    }) << "not a JSON object";
    QTest::newRow("plain http download")
        << ArtifactField("url", "http://example.com/kiv") << "download address that is not allowed";
    QTest::newRow("zero size") << ArtifactField("size", 0) << "no valid \"size\"";
    QTest::newRow("negative size") << ArtifactField("size", -3) << "no valid \"size\"";
    QTest::newRow("short sha256") << ArtifactField("sha256", "abcd") << "no valid \"sha256\"";
    QTest::newRow("notes not text") << ArtifactField("notes", 7) << "no valid \"notes\"";
}

void TestUpdateDescription::refused()
{
    QFETCH(Change, change);
    QFETCH(QString, reason);
    TestRelease Release;
    Published Files{Release.Json(), Release.SignatureText(), TrustFor(Release)};
    change(Release, Files);
    try {
        VerifyDescription(Files.Json, Files.Signature, Files.Trust);
        QFAIL("The description was accepted.");
    } catch (const UpdateError &Error) {
        QVERIFY2(QString::fromUtf8(Error.what()).contains(reason), Error.what());
    }
}

// What the release tool writes and signs is what the program accepts, and a
// second platform added later keeps the first.
void TestUpdateDescription::describeRoundTrip()
{
    QTemporaryDir Folder;
    const QString Linux = Folder.filePath("kiv");
    const QString Windows = Folder.filePath("kiv.exe");
    for (const auto &[Path, Bytes] : {std::pair{Linux, QByteArray("linux build")},
                                      std::pair{Windows, QByteArray("windows build!")}}) {
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(Bytes);
    }
    ReleaseEntry Entry;
    Entry.Version = "1.3.0";
    Entry.Serial = 9;
    Entry.Expires = QDateTime(QDate(2031, 1, 1), QTime(0, 0), Qt::UTC);
    Entry.Platform = "linux-x86_64";
    Entry.Url = QUrl("https://example.com/1.3.0/kiv");
    Entry.FilePath = Linux;
    Entry.Notes = "New map view";
    Entry.Now = Now;
    const QByteArray First = DescribeRelease(Entry);
    Entry.Platform = "windows-x86_64";
    Entry.Url = QUrl("https://example.com/1.3.0/kiv.exe");
    Entry.FilePath = Windows;
    Entry.Notes.clear();
    const QByteArray Both = DescribeRelease(Entry, First);

    const auto Keys = UpdateSignature::GenerateKeyPair();
    UpdateTrust Trust;
    Trust.PublicKeys = {Keys.PublicKey};
    Trust.Now = Now;
    const QByteArray Signature = SignatureFileText(Both, Keys.PrivateKey);
    Trust.Platform = "linux-x86_64";
    const UpdateDescription L = VerifyDescription(Both, Signature, Trust);
    QCOMPARE(L.VersionText, QStringLiteral("1.3.0"));
    QCOMPARE(L.Serial, 9u);
    QCOMPARE(L.Artifact.Size, 11);
    QCOMPARE(L.Artifact.Notes, QStringLiteral("New map view"));
    QCOMPARE(L.Artifact.Sha256,
             QCryptographicHash::hash("linux build", QCryptographicHash::Sha256));
    Trust.Platform = "windows-x86_64";
    QCOMPARE(VerifyDescription(Both, Signature, Trust).Artifact.Size, 14);

    // Another version starts afresh instead of mixing platforms of two releases.
    Entry.Version = "1.4.0";
    const QByteArray Next = DescribeRelease(Entry, Both);
    QCOMPARE(QJsonDocument::fromJson(Next)["platforms"].toObject().keys(),
             QStringList{"windows-x86_64"});

    Entry.Url = QUrl("http://example.com/kiv");
    QVERIFY_THROWS_EXCEPTION(UpdateError, DescribeRelease(Entry));
}

void TestUpdateDescription::describeGuards_data()
{
    QTest::addColumn<QDateTime>("expires");
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<int>("existing"); // serial of the file being replaced; -1: no file
    QTest::addColumn<quint64>("builtIn");
    QTest::addColumn<QString>("reason"); // empty: written
    QTest::addColumn<bool>("forcible");

    const QDateTime Later = Now.addDays(90);
    QTest::newRow("expiry in the past")
        << Now.addSecs(-1) << quint64(10) << 9 << quint64(1) << "lies in the past" << false;
    QTest::newRow("expiry at this second")
        << Now << quint64(10) << 9 << quint64(1) << "lies in the past" << false;
    QTest::newRow("expiry two years ahead")
        << Now.addYears(2) << quint64(10) << 9 << quint64(1) << "" << false;
    QTest::newRow("expiry beyond two years") << Now.addYears(2).addSecs(1) << quint64(10) << 9
                                             << quint64(1) << "more than two years ahead" << false;
    QTest::newRow("same serial, another platform")
        << Later << quint64(9) << 9 << quint64(1) << "" << false;
    QTest::newRow("1000 above the file")
        << Later << quint64(1009) << 9 << quint64(1) << "" << false;
    QTest::newRow("1001 above the file") << Later << quint64(1010) << 9 << quint64(1)
                                         << "more than 1000 above the previous serial 9" << true;
    QTest::newRow("2^53") << Later << (quint64(1) << 53) << 9 << quint64(1)
                          << "more than 1000 above the previous serial 9" << true;
    QTest::newRow("1001 above the built-in serial, no file")
        << Later << quint64(1006) << -1 << quint64(5)
        << "more than 1000 above the previous serial 5" << true;
    QTest::newRow("below the file")
        << Later << quint64(8) << 9 << quint64(1) << "lower than the previous serial 9" << true;
    QTest::newRow("below the built-in serial")
        << Later << quint64(10) << 9 << quint64(12) << "lower than the previous serial 12" << true;
}

// The release tool refuses what would freeze or stall the clients: an expiry
// already past or far ahead, a serial that falls back or leaps; force lets
// a serial through, never an expiry.
void TestUpdateDescription::describeGuards()
{
    QFETCH(QDateTime, expires);
    QFETCH(quint64, serial);
    QFETCH(int, existing);
    QFETCH(quint64, builtIn);
    QFETCH(QString, reason);
    QFETCH(bool, forcible);

    QTemporaryDir Folder;
    QFile Artifact(Folder.filePath("kiv"));
    QVERIFY(Artifact.open(QIODevice::WriteOnly));
    Artifact.write("linux build");
    Artifact.close();
    ReleaseEntry Entry;
    Entry.Version = "1.3.0";
    Entry.Serial = serial;
    Entry.Expires = expires;
    Entry.Platform = "linux-x86_64";
    Entry.Url = QUrl("https://example.com/1.3.0/kiv");
    Entry.FilePath = Artifact.fileName();
    Entry.Now = Now;
    Entry.ReleaseSerial = builtIn;
    const QByteArray Existing =
        existing < 0
            ? QByteArray()
            : QJsonDocument(QJsonObject{{"version", "1.3.0"}, {"serial", existing}}).toJson();

    for (const bool Force : {false, true}) {
        Entry.Force = Force;
        const bool Refused = !reason.isEmpty() && !(Force && forcible);
        try {
            const QByteArray Json = DescribeRelease(Entry, Existing);
            QVERIFY2(!Refused, qPrintable(QStringLiteral("written with force %1").arg(Force)));
            QCOMPARE(QJsonDocument::fromJson(Json)["serial"].toDouble(), double(serial));
        } catch (const UpdateError &Error) {
            QVERIFY2(Refused && QString::fromUtf8(Error.what()).contains(reason), Error.what());
        }
    }
}

QTEST_APPLESS_MAIN(TestUpdateDescription)
#include "tst_updatedescription.moc"
