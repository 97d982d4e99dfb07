#pragma once

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

// ESP-IDF's partition tool, the judge of the partition tests, found as a
// build finds it: KIV_ESPIDF_PARTTOOL, else an ESP-IDF installation's
// IDF_PATH. Empty, with the reason in Why, where it cannot be run; the tests
// that need it then skip and say so.
inline QString EspIdfPartTool(QString &Why)
{
    const QString given = qEnvironmentVariable("KIV_ESPIDF_PARTTOOL");
    const QString idfPath = qEnvironmentVariable("IDF_PATH");
    const QString tool =
        !given.isEmpty() ? given
        : !idfPath.isEmpty()
            ? idfPath + QStringLiteral("/components/partition_table/gen_esp32part.py")
            : QString();
    if (tool.isEmpty())
        Why = QStringLiteral("ESP-IDF's partition tool not found: set KIV_ESPIDF_PARTTOOL to "
                             "gen_esp32part.py, or IDF_PATH to an ESP-IDF installation");
    else if (!QFileInfo::exists(tool))
        Why = QStringLiteral("ESP-IDF's partition tool not found at %1").arg(tool);
    else if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        Why = QStringLiteral("python3, which runs ESP-IDF's partition tool, is not installed");
    else
        return tool;
    return QString();
}
