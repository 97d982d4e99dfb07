#pragma once

#include "SemVer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

// The signed update description file (update.json) and its checks.
//
//   {
//     "product": "kiv-esp32-partition-generator",
//     "version": "1.1.0",
//     "serial": 7,
//     "expires": "2030-01-01T00:00:00Z",
//     "platforms": {
//       "linux-x86_64": { "url": "https://...", "size": 123, "sha256": "<hex>", "notes": "..." }
//     }
//   }

inline constexpr qsizetype MaxDescriptionSize = 64 * 1024;
inline constexpr qsizetype MaxSignatureFileSize = 1024;
inline constexpr char ProductName[] = "kiv-esp32-partition-generator";
// How far a new description's serial may lie above the previous one before
// the release tool asks to be forced.
inline constexpr quint64 MaxSerialStep = 1000;

struct UpdateArtifact
{
    QUrl Url;
    qint64 Size = 0;
    QByteArray Sha256; // raw 32 bytes
    QString Notes;
};

struct UpdateDescription
{
    QString VersionText;
    SemVer Version;
    quint64 Serial = 0;
    QDateTime Expires;
    QString Platform;
    UpdateArtifact Artifact;
    QByteArray SigningKey; // the trusted key whose signature matched
};

// What a description file must satisfy to be trusted.
struct UpdateTrust
{
    QList<QByteArray> PublicKeys; // raw Ed25519 keys; any one may have signed
    QString Product = QString::fromLatin1(ProductName);
    QString Platform;
    QDateTime Now;
    // The running program's own serial: a lower one describes an older release.
    quint64 ReleaseSerial = 0;
    // The highest serial accepted so far, for each raw key that signed it.
    // Each key has a sequence of its own, so that the next key starts afresh.
    QHash<QByteArray, quint64> HighestSerialSeen;
    bool AllowLoopbackHttp = false;
};

// Checks the size and the signature of Json before reading it, then its
// fields. Returns the description for Trust.Platform; throws UpdateError
// with the reason when the file is refused.
UpdateDescription VerifyDescription(const QByteArray &Json, const QByteArray &SignatureText,
                                    const UpdateTrust &Trust);

// What a release offers for one platform, for writing a description file.
struct ReleaseEntry
{
    QString Version;
    quint64 Serial = 0;
    QDateTime Expires;
    QString Platform;
    QUrl Url;
    QString FilePath; // the artifact, measured and hashed
    QString Notes;
    // Guards against typing errors. The expiry must lie after Now and at most
    // two years later. The previous serial is the higher of the existing
    // description's and ReleaseSerial (the one built into the release tool);
    // unless Force is set, the serial may be neither lower than it nor more
    // than MaxSerialStep above it.
    QDateTime Now; // invalid: the current time
    quint64 ReleaseSerial = 0;
    bool Force = false;
};

// The bytes of a description file for Entry. When Existing is a description
// of the same version and serial, its other platforms are kept. Throws
// UpdateError on a bad entry, a guard that fails, or an unreadable file.
QByteArray DescribeRelease(const ReleaseEntry &Entry, const QByteArray &Existing = {});
