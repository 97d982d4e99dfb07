#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One thing ESP-IDF's partition tool will do with a table that the user
// should know before the build does it.
struct EspIdfFinding
{
    enum class Kind
    {
        Refused,
        Changed,
        Warned
    }; // build stops / table altered silently / tool warns
    Kind kind;
    int line;        // index into Lines; 0 is the header line
    QString message; // one sentence a user understands: what ESP-IDF will do and what to change
};

// Reads Lines as ESP-IDF v6.0 reads the text of a partitions.csv (comments,
// environment variables, blanks, keywords, numbers) and applies its rules as
// a build for the ESP32 with the default options runs its partition tool: no
// secure boot, the bootloader at 0x1000, the partition table at 0x8000, no
// recovery bootloader, a flash of FlashBytes (no flash check when it is 0 or
// less). A variable that a line names is taken as not set in the build
// environment.
// The findings come in line order. Never throws.
QList<EspIdfFinding> CheckForEspIdf(const QStringList &Lines, qint64 FlashBytes);
