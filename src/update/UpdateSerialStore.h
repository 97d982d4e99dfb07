#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

// Remembers the highest serial of an accepted update description, for each
// key that signed one, so that an older signed file replayed later is
// refused. A key that has signed nothing yet has no serial: after a key
// rotation the next key's serials start afresh.
class UpdateSerialStore
{
public:
    virtual ~UpdateSerialStore() = default;
    // Raw public key -> highest serial. Throws UpdateError when the store
    // exists but cannot be read.
    virtual QHash<QByteArray, quint64> HighestSerials() const = 0;
    // Keeps Serial for Key when it is higher than the one kept. Throws
    // UpdateError when it cannot be kept.
    virtual void RecordSerial(const QByteArray &Key, quint64 Serial) = 0;
};

// The default store: a small text file with one line per key, the key in
// base64 and the serial in decimal, replaced atomically under a lock. A
// missing file holds no serial.
class FileSerialStore : public UpdateSerialStore
{
public:
    explicit FileSerialStore(QString Path = DefaultPath());

    QHash<QByteArray, quint64> HighestSerials() const override;
    void RecordSerial(const QByteArray &Key, quint64 Serial) override;

    // "update-serial" in the program's folder of the per-user config location.
    static QString DefaultPath();

private:
    QString FPath;
};
