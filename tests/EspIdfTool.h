#pragma once

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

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

// In a test function: the tool's path as a QString called Tool, or the test
// skips and says why.
#define ESPIDF_PART_TOOL_OR_SKIP(Tool)                                                             \
    QString Tool##Missing;                                                                         \
    const QString Tool = EspIdfPartTool(Tool##Missing);                                            \
    if (Tool.isEmpty())                                                                            \
    QSKIP(qPrintable(Tool##Missing))

// A table for the tool: the text of a partitions.csv, the flash size it is
// built for, and further options of the tool's command line.
struct PartToolTable
{
    QString Csv;
    int FlashMB = 4;
    QStringList Options;
};

#ifdef KIV_PARTTOOL_DRIVER
// Runs the tool, as a build runs it, on every table and reads every binary
// with the tool's own reader, all in one Python process (see
// parttool_driver.py); the driver's answer: "types", "subtypes", "results"
// (one a table) and "read" (one a binary).
inline QJsonObject RunPartToolDriver(const QString &Tool, const QList<PartToolTable> &Tables,
                                     const QList<QByteArray> &Binaries = {})
{
    QTemporaryDir scratch;
    [&] { QVERIFY(scratch.isValid()); }();
    QJsonArray tables;
    for (const PartToolTable &table : Tables)
        tables.append(QJsonObject{{"csv", table.Csv},
                                  {"flash", QStringLiteral("%1MB").arg(table.FlashMB)},
                                  {"args", QJsonArray::fromStringList(table.Options)}});
    QJsonArray binaries;
    for (const QByteArray &binary : Binaries)
        binaries.append(QString::fromLatin1(binary.toHex()));
    QFile job(scratch.filePath("job.json"));
    [&] { QVERIFY(job.open(QIODevice::WriteOnly)); }();
    job.write(QJsonDocument(QJsonObject{{"tool", Tool},
                                        {"dir", scratch.path()},
                                        {"tables", tables},
                                        {"binaries", binaries}})
                  .toJson(QJsonDocument::Compact));
    job.close();

    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(KIV_PARTTOOL_DRIVER), job.fileName()});
    const bool finished = python.waitForFinished(240000);
    [&] {
        QVERIFY2(finished && python.exitCode() == 0, python.readAllStandardError().constData());
    }();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}
#endif
