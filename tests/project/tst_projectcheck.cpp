#include "EspIdfTool.h"
#include "FileFaults.h"
#include "PartitionCsv.h"
#include "ProjectCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using Kind = ProjectFinding::Kind;

// Two 1 MB OTA slots and a 1 MB file system: the partitions end at 0x310000,
// 3.1 MB, too much for ESP-IDF's default of 2 MB.
const QByteArray StandardTable = "# Name, Type, SubType, Offset, Size, Flags\n"
                                 "nvs, data, nvs, 0x9000, 0x5000,\n"
                                 "otadata, data, ota, 0xe000, 0x2000,\n"
                                 "app0, app, ota_0, 0x10000, 0x100000,\n"
                                 "app1, app, ota_1, 0x110000, 0x100000,\n"
                                 "spiffs, data, spiffs, 0x210000, 0x100000,\n";

const QByteArray EspIdfLists = "cmake_minimum_required(VERSION 3.16)\n"
                               "include($ENV{IDF_PATH}/tools/cmake/project.cmake)\n"
                               "project(blink)\n";

const QByteArray CustomTable4MB = "CONFIG_PARTITION_TABLE_CUSTOM=y\n"
                                  "CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y\n";

const QByteArray BuildDescription = "{\n    \"project_name\": \"blink\",\n"
                                    "    \"build_dir\": \"/elsewhere/blink/build\",\n"
                                    "    \"app_bin\": \"blink.bin\"\n}\n";

// A project folder: each file's path in the folder and its bytes, where
// "%DIR%" stands for the folder.
using Files = QList<std::pair<QString, QByteArray>>;

struct Expected
{
    Kind What;
    QStringList Phrases; // each in the message, "%DIR%" standing for the folder
};
using Findings = QList<Expected>;

const char *KindName(Kind What)
{
    switch (What) {
    case Kind::Refuses:
        return "refuses";
    case Kind::Ignores:
        return "ignores";
    case Kind::Warns:
        return "warns";
    case Kind::Agrees:
        return "agrees";
    case Kind::Unreadable:
        break;
    }
    return "unreadable";
}

QString Describe(const QList<ProjectFinding> &Findings)
{
    QString text;
    for (const ProjectFinding &finding : Findings)
        text += QStringLiteral("\n  %1: %2")
                    .arg(QLatin1String(KindName(finding.kind)), finding.message);
    return text.isEmpty() ? QStringLiteral(" none") : text;
}

void WriteFiles(const QString &Folder, const Files &Contents)
{
    for (const auto &[path, bytes] : Contents) {
        const QString full = QDir(Folder).filePath(path);
        QVERIFY(QDir().mkpath(QFileInfo(full).path()));
        QFile file(full);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        QByteArray content = bytes;
        content.replace("%DIR%", Folder.toUtf8());
        QVERIFY(file.write(content) == content.size());
    }
}

QList<PartitionCsvEntry> SaveTable(const QString &Path, const QByteArray &Csv)
{
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Csv) != Csv.size())
        qFatal("cannot write %s", qPrintable(Path));
    return ReadPartitionCsv(Csv);
}

// What lies in a folder: every entry with its kind, size and time of
// change, and where a symbolic link points.
QStringList Listing(const QString &Folder)
{
    QStringList entries;
    QDirIterator it(Folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString path = QDir(Folder).relativeFilePath(info.filePath());
        if (info.isSymLink())
            entries.append(QStringLiteral("%1 -> %2").arg(path, info.symLinkTarget()));
        else
            entries.append(
                QStringLiteral("%1 %2 %3 %4")
                    .arg(path, info.isDir() ? QStringLiteral("dir") : QStringLiteral("file"))
                    .arg(info.size())
                    .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    entries.sort();
    return entries;
}

// JudgeProject in a thread of its own: a judge that waits on a pipe fails
// the test instead of hanging it, and a writer set free.
// Where a file is made unreadable, the judge's thread also sets aside the
// capabilities that let root read it all the same.
ProjectVerdict JudgeWithin(const QString &TableFile, const QList<PartitionCsvEntry> &Table,
                           const QString &Pipe = QString(), bool Unreadable = false)
{
    auto judged = std::async(std::launch::async, [&] {
        std::optional<FileFaults::WithoutReadOverride> noOverride;
        if (Unreadable)
            noOverride.emplace();
        return JudgeProject(TableFile, Table);
    });
    if (judged.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        if (!Pipe.isEmpty()) {
            const int writer = ::open(QFile::encodeName(Pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        judged.wait();
        qFatal("JudgeProject did not return within 10 seconds");
    }
    return judged.get();
}

void Compare(const ProjectVerdict &Verdict, const Findings &Expectations, const QString &Folder)
{
    const QString got = Describe(Verdict.findings);
    QVERIFY2(Verdict.findings.size() == Expectations.size(),
             qPrintable(
                 QStringLiteral("%1 findings expected, got:%2").arg(Expectations.size()).arg(got)));
    for (qsizetype i = 0; i < Expectations.size(); ++i) {
        const ProjectFinding &finding = Verdict.findings.at(i);
        QVERIFY2(finding.kind == Expectations.at(i).What,
                 qPrintable(QStringLiteral("finding %1 should be %2; got:%3")
                                .arg(i + 1)
                                .arg(QLatin1String(KindName(Expectations.at(i).What)), got)));
        for (QString phrase : Expectations.at(i).Phrases) {
            phrase.replace(QLatin1String("%DIR%"), Folder);
            QVERIFY2(
                finding.message.contains(phrase),
                qPrintable(
                    QStringLiteral("finding %1 lacks \"%2\"; got:%3").arg(i + 1).arg(phrase, got)));
        }
    }
}

enum class BadFile
{
    Binary,
    NotUtf8,
    Huge,
    Unreadable,
    Pipe,
    Folder,
    Device
};

} // namespace

Q_DECLARE_METATYPE(Files)
Q_DECLARE_METATYPE(Findings)
Q_DECLARE_METATYPE(ProjectVerdict::Kind)
Q_DECLARE_METATYPE(BadFile)

class TestProjectCheck : public QObject
{
    Q_OBJECT

private slots:
    void judges_data();
    void judges();
    void badProjectFiles_data();
    void badProjectFiles();
    void neverWrites();
    void refusalsQuoteEspIdfsTool_data();
    void refusalsQuoteEspIdfsTool();
    void judgesWithinAFrame();
};

void TestProjectCheck::judges_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<ProjectVerdict::Kind>("project");
    QTest::addColumn<int>("flashMB"); // 0: none
    QTest::addColumn<Findings>("findings");

    using P = ProjectVerdict::Kind;
    const QString csv = QStringLiteral("partitions.csv");
    const auto espIdf = [](Files More) {
        More.prepend({QStringLiteral("CMakeLists.txt"), EspIdfLists});
        return More;
    };
    const auto defaults = [&](const QByteArray &Text, Files More = {}) {
        More.prepend({QStringLiteral("sdkconfig.defaults"), Text});
        return espIdf(More);
    };
    const Expected agrees4MB{Kind::Agrees,
                             {QStringLiteral("the ESP-IDF project 'blink' builds with "
                                             "'partitions.csv', and its partitions fit the "
                                             "project's 4 MB flash.")}};

    QTest::newRow("no config files: single app, 2 MB")
        << espIdf({}) << csv << StandardTable << P::EspIdf << 2
        << Findings{{Kind::Ignores,
                     {QStringLiteral("this file: the partition table is “Single factory app, no "
                                     "OTA” (ESP-IDF's default), so the build flashes ESP-IDF's "
                                     "built-in table instead."),
                      QStringLiteral("Choose Partition Table → Partition Table → Custom "
                                     "partition table CSV in idf.py menuconfig, or write "
                                     "CONFIG_PARTITION_TABLE_CUSTOM=y in sdkconfig.defaults.")}},
                    {Kind::Refuses,
                     {QStringLiteral("the partitions end at 0x310000, beyond the project's 2 MB "
                                     "flash (ESP-IDF's default), so once the build reads this "
                                     "table, it stops: “Partitions tables occupies 3.1MB of flash "
                                     "(3211264 bytes) which does not fit in configured flash size "
                                     "2MB.”"),
                      QStringLiteral("Choose Serial flasher config → Flash size → 4 MB in idf.py "
                                     "menuconfig, or write CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y in "
                                     "sdkconfig.defaults.")}}};

    QTest::newRow("custom table under the saved name")
        << defaults(CustomTable4MB) << csv << StandardTable << P::EspIdf << 4
        << Findings{agrees4MB};

    QTest::newRow("custom table under another name")
        << defaults(CustomTable4MB +
                    "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"tables/other.csv\"\n")
        << csv << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Ignores,
                     {QStringLiteral("the custom partition table is 'tables/other.csv' "
                                     "(CONFIG_PARTITION_TABLE_CUSTOM_FILENAME, set in "
                                     "sdkconfig.defaults), so the build reads 'tables/other.csv' "
                                     "instead, which does not exist, so the build stops there."),
                      QStringLiteral("Set Partition Table → Custom partition CSV file to "
                                     "“partitions.csv” in idf.py menuconfig, or write "
                                     "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"partitions.csv\" "
                                     "in sdkconfig.defaults.")}}};

    QTest::newRow("another name that the table is saved under, with escaped quotes")
        << defaults(CustomTable4MB +
                    "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"say \\\"hi\\\".csv\"\n")
        << QStringLiteral("say \"hi\".csv") << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Agrees, {QStringLiteral("builds with 'say \"hi\".csv'")}}};

    QTest::newRow("the saved table under a name not yet chosen")
        << espIdf({}) << QStringLiteral("board.csv") << StandardTable << P::EspIdf << 2
        << Findings{{Kind::Ignores,
                     {QStringLiteral("Choose Partition Table → Partition Table → Custom "
                                     "partition table CSV and set Partition Table → Custom "
                                     "partition CSV file to “board.csv” in idf.py menuconfig, "
                                     "or write CONFIG_PARTITION_TABLE_CUSTOM=y and "
                                     "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"board.csv\" in "
                                     "sdkconfig.defaults.")}},
                    {Kind::Refuses, {QStringLiteral("flash size 2MB.")}}};

    QTest::newRow("an absolute path to the saved table")
        << defaults(CustomTable4MB +
                    "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"%DIR%/partitions.csv\"\n")
        << csv << StandardTable << P::EspIdf << 4 << Findings{agrees4MB};

    QTest::newRow("an absolute path to another table")
        << defaults(CustomTable4MB +
                    "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"/nowhere/partitions.csv\"\n")
        << csv << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Ignores,
                     {QStringLiteral("so the build reads '/nowhere/partitions.csv' instead, "
                                     "which does not exist")}}};

    QTest::newRow("a relative path that leads back to the saved table")
        << defaults(CustomTable4MB +
                    "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"tables/../partitions.csv\"\n")
        << csv << StandardTable << P::EspIdf << 4 << Findings{agrees4MB};

    QTest::newRow("is not set alone keeps the custom table")
        << defaults(CustomTable4MB + "# CONFIG_PARTITION_TABLE_CUSTOM is not set\n") << csv
        << StandardTable << P::EspIdf << 4 << Findings{agrees4MB};

    QTest::newRow("is not set beside another table")
        << defaults("# CONFIG_PARTITION_TABLE_CUSTOM is not set\n"
                    "CONFIG_PARTITION_TABLE_TWO_OTA=y\nCONFIG_ESPTOOLPY_FLASHSIZE_4MB=y\n")
        << csv << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Ignores,
                     {QStringLiteral("the partition table is “Factory app, two OTA definitions” "
                                     "(set in sdkconfig.defaults)")}}};

    QTest::newRow("the last of two options set to y")
        << defaults(CustomTable4MB + "CONFIG_PARTITION_TABLE_SINGLE_APP=y\n") << csv
        << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Ignores,
                     {QStringLiteral("“Single factory app, no OTA” (set in "
                                     "sdkconfig.defaults)")}}};

    QTest::newRow("comments, white space and malformed lines")
        << defaults("# CONFIG_PARTITION_TABLE_SINGLE_APP=y\n  CONFIG_PARTITION_TABLE_CUSTOM=y  \r\n"
                    "CONFIG_ESPTOOLPY_FLASHSIZE_8MB=yes\rCONFIG_ESPTOOLPY_FLASHSIZE_16MB=1\n",
                    {{QStringLiteral("sdkconfig"),
                      "  CONFIG_ESPTOOLPY_FLASHSIZE_2MB=y\n# CONFIG_X=y\nnonsense\n"}})
        << csv << StandardTable << P::EspIdf << 8
        << Findings{{Kind::Agrees, {QStringLiteral("the project's 8 MB flash")}}};

    QTest::newRow("sdkconfig takes precedence over sdkconfig.defaults")
        << defaults(CustomTable4MB,
                    {{QStringLiteral("sdkconfig"),
                      "CONFIG_PARTITION_TABLE_SINGLE_APP=y\n"
                      "# CONFIG_PARTITION_TABLE_CUSTOM is not set\n"
                      "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"partitions.csv\"\n"
                      "CONFIG_ESPTOOLPY_FLASHSIZE_2MB=y\nCONFIG_ESPTOOLPY_FLASHSIZE=\"2MB\"\n"}})
        << csv << StandardTable << P::EspIdf << 2
        << Findings{
               {Kind::Ignores,
                {QStringLiteral("“Single factory app, no OTA” (set in sdkconfig)"),
                 QStringLiteral(" sdkconfig exists and takes precedence over sdkconfig.defaults: "
                                "make the change in idf.py menuconfig, or delete sdkconfig so "
                                "that the next build configures afresh from "
                                "sdkconfig.defaults.")}},
               {Kind::Refuses,
                {QStringLiteral("the project's 2 MB flash (set in sdkconfig)"),
                 QStringLiteral("sdkconfig exists and takes precedence over "
                                "sdkconfig.defaults")}}};

    QTest::newRow("sdkconfig alone")
        << espIdf({{QStringLiteral("sdkconfig"),
                    "CONFIG_PARTITION_TABLE_CUSTOM=y\nCONFIG_ESPTOOLPY_FLASHSIZE_8MB=y\n"}})
        << csv << StandardTable << P::EspIdf << 8
        << Findings{{Kind::Agrees, {QStringLiteral("8 MB flash")}}};

    QTest::newRow("values sdkconfig marks as defaults yield to sdkconfig.defaults")
        << defaults(CustomTable4MB,
                    {{QStringLiteral("sdkconfig"),
                      "# default:\nCONFIG_PARTITION_TABLE_SINGLE_APP=y\n"
                      "# default:\n# Serial flasher config\n\nCONFIG_ESPTOOLPY_FLASHSIZE_2MB=y\n"}})
        << csv << StandardTable << P::EspIdf << 4 << Findings{agrees4MB};

    QTest::newRow("a target-specific defaults file")
        << defaults(
               "CONFIG_IDF_TARGET=\"esp32s3\"\nCONFIG_PARTITION_TABLE_CUSTOM=y\n",
               {{QStringLiteral("sdkconfig.defaults.esp32s3"),
                 "CONFIG_ESPTOOLPY_FLASHSIZE_8MB=y\n"},
                {QStringLiteral("sdkconfig.defaults.esp32"), "CONFIG_ESPTOOLPY_FLASHSIZE_1MB=y\n"}})
        << csv << StandardTable << P::EspIdf << 8
        << Findings{{Kind::Agrees, {QStringLiteral("8 MB flash")}}};

    QTest::newRow("the target of the last build")
        << defaults("CONFIG_PARTITION_TABLE_CUSTOM=y\n",
                    {{QStringLiteral("build/CMakeCache.txt"),
                      "# This is the CMakeCache file.\nIDF_TARGET:STRING=esp32c3\n"},
                     {QStringLiteral("sdkconfig.defaults.esp32c3"),
                      "CONFIG_ESPTOOLPY_FLASHSIZE_16MB=y\n"}})
        << csv << StandardTable << P::EspIdf << 16
        << Findings{{Kind::Agrees, {QStringLiteral("16 MB flash")}}};

    const QByteArray listsWithDefaults =
        "cmake_minimum_required(VERSION 3.16)\n"
        "# set(SDKCONFIG_DEFAULTS sdkconfig.defaults)\n"
        "set(SDKCONFIG_DEFAULTS ${CMAKE_SOURCE_DIR}/configs/base \"configs/release\")\n"
        "include($ENV{IDF_PATH}/tools/cmake/project.cmake)\n"
        "project(\"blink\")\n"
        "set(SDKCONFIG_DEFAULTS configs/late)\n";
    QTest::newRow("SDKCONFIG_DEFAULTS in CMakeLists.txt")
        << Files{{QStringLiteral("CMakeLists.txt"), listsWithDefaults},
                 {QStringLiteral("configs/base"),
                  "CONFIG_PARTITION_TABLE_CUSTOM=y\nCONFIG_ESPTOOLPY_FLASHSIZE_2MB=y\n"},
                 {QStringLiteral("configs/release"), "CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y\n"},
                 {QStringLiteral("sdkconfig.defaults"), "CONFIG_PARTITION_TABLE_TWO_OTA=y\n"}}
        << csv << StandardTable << P::EspIdf << 4 << Findings{agrees4MB};

    QTest::newRow("fixes go into the last file SDKCONFIG_DEFAULTS names")
        << Files{{QStringLiteral("CMakeLists.txt"), listsWithDefaults},
                 {QStringLiteral("configs/base"), "CONFIG_PARTITION_TABLE_CUSTOM=y\n"},
                 {QStringLiteral("configs/release"), "\n"}}
        << csv << StandardTable << P::EspIdf << 2
        << Findings{{Kind::Refuses,
                     {QStringLiteral("write CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y in "
                                     "configs/release.")}}};

    QTest::newRow("SDKCONFIG_DEFAULTS naming a missing file")
        << Files{{QStringLiteral("CMakeLists.txt"),
                  "set(SDKCONFIG_DEFAULTS \"sdkconfig.defaults;configs/missing\")\n" + EspIdfLists},
                 {QStringLiteral("sdkconfig.defaults"), CustomTable4MB}}
        << csv << StandardTable << P::EspIdf << 0
        << Findings{{Kind::Refuses,
                     {QStringLiteral("CMakeLists.txt sets SDKCONFIG_DEFAULTS to 'configs/missing', "
                                     "which does not exist, so the build stops at once: "
                                     "“SDKCONFIG_DEFAULTS '%DIR%/configs/missing' does not "
                                     "exist.”")}}};

    QTest::newRow("SDKCONFIG_DEFAULTS from a variable of the build")
        << defaults(CustomTable4MB, {{QStringLiteral("CMakeLists.txt"),
                                      "set(SDKCONFIG_DEFAULTS ${BOARD_DEFAULTS})\n" + EspIdfLists}})
        << csv << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Unreadable,
                     {QStringLiteral("CMakeLists.txt cannot be followed where "
                                     "set(SDKCONFIG_DEFAULTS ...) takes its value from "
                                     "${BOARD_DEFAULTS}, so the settings are read as if it did "
                                     "not set SDKCONFIG_DEFAULTS.")}},
                    agrees4MB};

    QTest::newRow("a moved table offset")
        << defaults(CustomTable4MB + "CONFIG_PARTITION_TABLE_OFFSET=0x10000\n") << csv
        << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Refuses,
                     {QStringLiteral("the partition table sits at 0x10000 "
                                     "(CONFIG_PARTITION_TABLE_OFFSET, set in sdkconfig.defaults) "
                                     "and fills the sector up to 0x11000, so the build stops: "
                                     "“CSV Error at line 2: Partitions overlap. Partition sets "
                                     "offset 0x9000. But partition table occupies the whole "
                                     "sector 0x10000. Use a free offset 0x11000 or higher.”"),
                      QStringLiteral("or choose Partition Table → Offset of partition table "
                                     "0x8000 in idf.py menuconfig "
                                     "(CONFIG_PARTITION_TABLE_OFFSET=0x8000 in "
                                     "sdkconfig.defaults).")}}};

    // The partitions without an offset move behind the table; the last one
    // keeps the end address its negative size gives, so it still fits.
    QTest::newRow("a moved table offset and partitions without offsets")
        << defaults(CustomTable4MB + "CONFIG_PARTITION_TABLE_OFFSET=f000\n") << csv
        << QByteArray("nvs, data, nvs, , 0x5000\nfactory, app, factory, , 1M\n"
                      "storage, data, spiffs, , -0x400000\n")
        << P::EspIdf << 4
        << Findings{{Kind::Warns,
                     {QStringLiteral("the partition table sits at 0xf000 "
                                     "(CONFIG_PARTITION_TABLE_OFFSET, set in sdkconfig.defaults), "
                                     "not at 0x8000, so ESP-IDF places the partitions that have "
                                     "no offset after it: 'nvs' at 0x010000 instead of 0x009000, "
                                     "'factory' at 0x020000 instead of 0x010000, 'storage' at "
                                     "0x120000 instead of 0x110000.")}}};

    QTest::newRow("a table offset between flash sectors")
        << defaults(CustomTable4MB + "CONFIG_PARTITION_TABLE_OFFSET=0x8800\n") << csv
        << QByteArray("nvs, data, nvs, , 0x5000\nfactory, app, factory, , 1M\n") << P::EspIdf << 4
        << Findings{{Kind::Warns, {QStringLiteral("'nvs' at 0x00A000 instead of 0x009000")}},
                    {Kind::Warns,
                     {QStringLiteral("which is not a multiple of 0x1000 (one flash sector)"),
                      QStringLiteral("such as 0x8000")}}};

    for (const int megabytes : {1, 2, 4, 8, 16, 32, 64, 128}) {
        const QByteArray choice = "CONFIG_PARTITION_TABLE_CUSTOM=y\nCONFIG_ESPTOOLPY_FLASHSIZE_" +
                                  QByteArray::number(megabytes) + "MB=y\n";
        const Findings findings =
            megabytes < 4
                ? Findings{{Kind::Refuses,
                            {QStringLiteral("beyond the project's %1 MB flash (set in "
                                            "sdkconfig.defaults)")
                                 .arg(megabytes),
                             QStringLiteral("configured flash size %1MB.").arg(megabytes),
                             QStringLiteral("CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y")}}}
                : Findings{{Kind::Agrees,
                            {QStringLiteral("the project's %1 MB flash.").arg(megabytes)}}};
        QTest::addRow("flash size %d MB", megabytes)
            << defaults(choice) << csv << StandardTable << P::EspIdf << megabytes << findings;
    }

    QTest::newRow("the flash size as a string alone")
        << defaults("CONFIG_PARTITION_TABLE_CUSTOM=y\nCONFIG_ESPTOOLPY_FLASHSIZE=\"4MB\"\n") << csv
        << StandardTable << P::EspIdf << 2
        << Findings{{Kind::Refuses, {QStringLiteral("2 MB flash (ESP-IDF's default)")}},
                    {Kind::Warns,
                     {QStringLiteral("sdkconfig.defaults sets CONFIG_ESPTOOLPY_FLASHSIZE=\"4MB\", "
                                     "which the build ignores: the flash size follows Serial "
                                     "flasher config → Flash size, which is 2 MB (ESP-IDF's "
                                     "default). Write CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y there "
                                     "instead.")}}};

    const auto built = [&](qint64 BinarySize) {
        return defaults(CustomTable4MB,
                        {{QStringLiteral("build/project_description.json"), BuildDescription},
                         {QStringLiteral("build/blink.bin"), QByteArray(BinarySize, '\xE9')}});
    };
    QTest::newRow("a built app that fits")
        << built(0xC0000) << csv << StandardTable << P::EspIdf << 4 << Findings{agrees4MB};
    QTest::newRow("a built app that nearly fills its partitions")
        << built(0xF8000) << csv << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Warns,
                     {QStringLiteral("the last build's app binary build/blink.bin (0xf8000 bytes) "
                                     "leaves 3% of the smallest app partition (1 MB) free, so the "
                                     "build warns: “The smallest app partition is nearly full (3% "
                                     "free space left)!”")}}};
    QTest::newRow("a built app that overflows its partitions")
        << built(0x100010) << csv << StandardTable << P::EspIdf << 4
        << Findings{{Kind::Refuses,
                     {QStringLiteral("the last build's app binary build/blink.bin (0x100010 "
                                     "bytes) fits no app partition of this table ('app0' (1 MB), "
                                     "'app1' (1 MB)), so the build stops: “All app partitions are "
                                     "too small for binary blink.bin size 0x100010” Make the app "
                                     "partitions at least 1028 KB, or the app smaller.")}}};
    QTest::newRow("a built app that overflows one of its partitions")
        << built(0x180000) << csv
        << QByteArray("nvs, data, nvs, 0x9000, 0x5000\notadata, data, ota, 0xe000, 0x2000\n"
                      "factory, app, factory, 0x10000, 2M\nota_0, app, ota_0, 0x210000, 1M\n")
        << P::EspIdf << 4
        << Findings{{Kind::Warns,
                     {QStringLiteral("does not fit 'ota_0' (1 MB), so the build warns: “1/2 app "
                                     "partitions are too small for binary blink.bin size "
                                     "0x180000”")}}};

    const QByteArray esp32dev = "[env:esp32dev]\nplatform = espressif32\nboard = esp32dev\n"
                                "framework = arduino\n";
    QTest::newRow("PlatformIO with board_build.partitions")
        << Files{{QStringLiteral("platformio.ini"), esp32dev +
                                                        "board_build.partitions = partitions.csv\n"
                                                        "board_upload.flash_size = 4MB\n"}}
        << csv << StandardTable << P::PlatformIO << 4
        << Findings{{Kind::Agrees,
                     {QStringLiteral("builds with 'partitions.csv' in [env:esp32dev], and its "
                                     "partitions fit the 4 MB flash.")}}};
    QTest::newRow("PlatformIO without board_build.partitions")
        << Files{{QStringLiteral("platformio.ini"), esp32dev + "board_upload.flash_size = 4MB\n"}}
        << csv << StandardTable << P::PlatformIO << 4
        << Findings{{Kind::Ignores,
                     {QStringLiteral("this file in [env:esp32dev], which has no "
                                     "board_build.partitions and so builds with the board's "
                                     "default table. Write board_build.partitions = "
                                     "partitions.csv in [env:esp32dev], or in [env] for every "
                                     "environment.")}}};
    QTest::newRow("PlatformIO with a flash too small for the table")
        << Files{{QStringLiteral("platformio.ini"), esp32dev +
                                                        "board_build.partitions = partitions.csv\n"
                                                        "board_upload.flash_size = 2MB\n"}}
        << csv << StandardTable << P::PlatformIO << 2
        << Findings{{Kind::Refuses,
                     {QStringLiteral("the partitions end at 0x310000, beyond the 2 MB flash of "
                                     "[env:esp32dev] (board_upload.flash_size = 2MB)"),
                      QStringLiteral("Either write board_upload.flash_size = 4MB in "
                                     "[env:esp32dev] if the board has that much flash, or make "
                                     "the table smaller.")}}};
    QTest::newRow("PlatformIO with [env] defaults and extends")
        << Files{{QStringLiteral("platformio.ini"),
                  "; shared by every environment\n[env]\nplatform = espressif32\n"
                  "framework = arduino\nboard_build.partitions = partitions.csv ; the saved one\n"
                  "\n[eight]\nboard_upload.flash_size = 8MB\n[sixteen]\n"
                  "board_upload.flash_size: 16MB\n\n"
                  "[env:a]\nboard = esp32dev\nextends = eight, sixteen\n"
                  "[env:b]\nboard = esp32-s3-devkitc-1\nextends =\n    env:a\n"
                  "[env:native]\nplatform = native\n"}}
        << csv << StandardTable << P::PlatformIO << 8
        << Findings{{Kind::Agrees,
                     {QStringLiteral("builds with 'partitions.csv' in [env:a], [env:b], and its "
                                     "partitions fit the 8 MB flash.")}}};
    QTest::newRow("PlatformIO naming another table")
        << Files{{QStringLiteral("platformio.ini"),
                  "[env]\nboard_build.partitions = huge_app.csv\n\n" + esp32dev}}
        << csv << StandardTable << P::PlatformIO << 0
        << Findings{{Kind::Ignores,
                     {QStringLiteral("this file in [env:esp32dev], whose board_build.partitions "
                                     "names 'huge_app.csv' (from [env]), another table. Write "
                                     "board_build.partitions = partitions.csv in "
                                     "[env:esp32dev].")}}};

    QTest::newRow("no project") << Files{{QStringLiteral("notes.txt"), "hello\n"}} << csv
                                << StandardTable << P::None << 0 << Findings{};
    QTest::newRow("a CMake project of another kind")
        << Files{{QStringLiteral("CMakeLists.txt"),
                  "project(tool)\ninclude(CTest)\n# include(project.cmake)\n"}}
        << csv << StandardTable << P::None << 0 << Findings{};
}

void TestProjectCheck::judges()
{
    QFETCH(Files, files);
    QFETCH(QString, tableName);
    QFETCH(QByteArray, table);
    QFETCH(ProjectVerdict::Kind, project);
    QFETCH(int, flashMB);
    QFETCH(Findings, findings);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFiles(dir.path(), files);
    const QString tableFile = dir.filePath(tableName);
    const QList<PartitionCsvEntry> entries = SaveTable(tableFile, table);

    const ProjectVerdict verdict = JudgeWithin(tableFile, entries);
    QCOMPARE(verdict.project, project);
    QCOMPARE(verdict.folder, QDir(dir.path()).canonicalPath());
    QCOMPARE(verdict.flashBytes,
             flashMB > 0 ? std::optional<qint64>(qint64{flashMB} << 20) : std::nullopt);
    Compare(verdict, findings, dir.path());
}

void TestProjectCheck::badProjectFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<BadFile>("bad");
    QTest::addColumn<QString>("reason");

    const QString sdkconfig = QStringLiteral("sdkconfig");
    QTest::newRow("binary sdkconfig")
        << sdkconfig << BadFile::Binary
        << QStringLiteral("sdkconfig cannot be read, so the project's settings go unjudged: it "
                          "holds binary data (a zero byte), not text.");
    QTest::newRow("sdkconfig.defaults not in UTF-8")
        << QStringLiteral("sdkconfig.defaults") << BadFile::NotUtf8
        << QStringLiteral("sdkconfig.defaults cannot be read, so the project's settings go "
                          "unjudged: it is not UTF-8 text.");
    QTest::newRow("10 MB sdkconfig")
        << sdkconfig << BadFile::Huge
        << QStringLiteral("sdkconfig cannot be read, so the project's settings go unjudged: it "
                          "is larger than 1 MiB (10485760 bytes), too large for a project file.");
    QTest::newRow("unreadable sdkconfig")
        << sdkconfig << BadFile::Unreadable
        << QStringLiteral("sdkconfig cannot be read, so the project's settings go unjudged: "
                          "permission denied.");
    QTest::newRow("sdkconfig a named pipe")
        << sdkconfig << BadFile::Pipe
        << QStringLiteral("sdkconfig cannot be read, so the project's settings go unjudged: it "
                          "is a named pipe (FIFO), not a file.");
    QTest::newRow("sdkconfig a folder")
        << sdkconfig << BadFile::Folder
        << QStringLiteral("sdkconfig cannot be read, so the project's settings go unjudged: it "
                          "is a folder, not a file.");
    QTest::newRow("sdkconfig.defaults a device")
        << QStringLiteral("sdkconfig.defaults") << BadFile::Device
        << QStringLiteral("sdkconfig.defaults cannot be read, so the project's settings go "
                          "unjudged: it is a device, not a file.");
    QTest::newRow("platformio.ini a named pipe")
        << QStringLiteral("platformio.ini") << BadFile::Pipe
        << QStringLiteral("platformio.ini cannot be read, so what PlatformIO builds with this "
                          "table goes unjudged: it is a named pipe (FIFO), not a file.");
    QTest::newRow("CMakeLists.txt a named pipe")
        << QStringLiteral("CMakeLists.txt") << BadFile::Pipe
        << QStringLiteral("CMakeLists.txt cannot be read, so whether this folder is an ESP-IDF "
                          "project, and what its build does with this table, goes unjudged: it "
                          "is a named pipe (FIFO), not a file.");
    QTest::newRow("binary build description")
        << QStringLiteral("build/project_description.json") << BadFile::Binary
        << QStringLiteral("build/project_description.json cannot be read, so the last build's "
                          "app size goes unchecked: it holds binary data (a zero byte), not "
                          "text.");
}

void TestProjectCheck::badProjectFiles()
{
    QFETCH(QString, file);
    QFETCH(BadFile, bad);
    QFETCH(QString, reason);

    if (bad == BadFile::Unreadable && ::geteuid() == 0 &&
        !FileFaults::WithoutReadOverride().Active())
        QSKIP("running as root, which reads a file of mode 000 all the same");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFiles(dir.path(), {{QStringLiteral("CMakeLists.txt"), EspIdfLists},
                            {QStringLiteral("sdkconfig.defaults"), CustomTable4MB}});
    const QString tableFile = dir.filePath(QStringLiteral("partitions.csv"));
    const QList<PartitionCsvEntry> entries = SaveTable(tableFile, StandardTable);
    const QString path = dir.filePath(file);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile::remove(path);
    const QByteArray native = QFile::encodeName(path);
    switch (bad) {
    case BadFile::Binary:
        WriteFiles(dir.path(),
                   {{file, QByteArray("CONFIG_PARTITION_TABLE_CUSTOM=y\n\0\x01\x02", 35)}});
        break;
    case BadFile::NotUtf8:
        WriteFiles(dir.path(),
                   {{file, "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"caf\xE9.csv\"\n"}});
        break;
    case BadFile::Huge: {
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(10 * 1024 * 1024));
        break;
    }
    case BadFile::Unreadable:
        WriteFiles(dir.path(), {{file, CustomTable4MB}});
        QVERIFY(::chmod(native.constData(), 0) == 0);
        break;
    case BadFile::Pipe:
        QVERIFY(::mkfifo(native.constData(), 0644) == 0);
        break;
    case BadFile::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case BadFile::Device:
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
        break;
    }
    if (file == u"platformio.ini")
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("CMakeLists.txt"))));
    if (file.startsWith(QLatin1String("build/")))
        WriteFiles(dir.path(), {{QStringLiteral("build/blink.bin"), QByteArray(0x1000, '\xE9')}});

    const QStringList before = Listing(dir.path());
    const ProjectVerdict verdict =
        JudgeWithin(tableFile, entries, path, bad == BadFile::Unreadable);
    QCOMPARE(Listing(dir.path()), before);

    // Without the build's description the settings are judged all the same.
    const qsizetype lines = file.startsWith(QLatin1String("build/")) ? 2 : 1;
    QVERIFY2(verdict.findings.size() == lines, qPrintable(Describe(verdict.findings)));
    const ProjectFinding &line = verdict.findings.first();
    QCOMPARE(line.kind, Kind::Unreadable);
    QCOMPARE(line.message, reason);
    QCOMPARE(ProjectFindingText(line), QLatin1String("Project: ") + reason);
    if (bad == BadFile::Unreadable)
        QVERIFY(::chmod(native.constData(), 0644) == 0);
}

// The judge reads a project that nobody may write to, and leaves every
// file, size and time of change as it was.
void TestProjectCheck::neverWrites()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Files project{
        {QStringLiteral("CMakeLists.txt"), EspIdfLists},
        {QStringLiteral("sdkconfig.defaults"), CustomTable4MB},
        {QStringLiteral("sdkconfig.defaults.esp32"), "CONFIG_PARTITION_TABLE_OFFSET=0x9000\n"},
        {QStringLiteral("sdkconfig"), "CONFIG_PARTITION_TABLE_SINGLE_APP=y\n"},
        {QStringLiteral("build/CMakeCache.txt"), "IDF_TARGET:STRING=esp32\n"},
        {QStringLiteral("build/project_description.json"), BuildDescription},
        {QStringLiteral("build/blink.bin"), QByteArray(0x100010, '\xE9')}};
    WriteFiles(dir.path(), project);
    const QString tableFile = dir.filePath(QStringLiteral("partitions.csv"));
    const QList<PartitionCsvEntry> entries = SaveTable(tableFile, StandardTable);

    QStringList paths{dir.path()};
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    for (const QString &path : paths)
        QVERIFY(::chmod(QFile::encodeName(path).constData(),
                        QFileInfo(path).isDir() ? 0555 : 0444) == 0);
    const QStringList before = Listing(dir.path());

    const ProjectVerdict verdict = JudgeWithin(tableFile, entries);

    QCOMPARE(Listing(dir.path()), before);
    for (const QString &path : paths)
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    // Every part of the project was read: the settings, the moved table and
    // the build.
    QCOMPARE(verdict.findings.size(), 3);
    QCOMPARE(verdict.findings.at(0).kind, Kind::Ignores);
    QCOMPARE(verdict.findings.at(1).kind, Kind::Refuses);
    QVERIFY2(verdict.findings.at(1).message.contains(QLatin1String("sits at 0x9000")),
             qPrintable(Describe(verdict.findings)));
    QCOMPARE(verdict.findings.at(2).kind, Kind::Refuses);
    QVERIFY2(verdict.findings.at(2).message.contains(QLatin1String("blink.bin")),
             qPrintable(Describe(verdict.findings)));
}

void TestProjectCheck::refusalsQuoteEspIdfsTool_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("flashMB");
    QTest::addColumn<QString>("offset");

    QTest::newRow("3.1 MB on 2 MB") << StandardTable << QByteArray() << 2 << "0x8000";
    QTest::newRow("3.1 MB on 1 MB")
        << StandardTable << QByteArray("CONFIG_ESPTOOLPY_FLASHSIZE_1MB=y\n") << 1 << "0x8000";
    // 3.25 MB: Python writes a tie of "%.1f" to the even digit.
    QTest::newRow("3.25 MB on 2 MB")
        << QByteArray("nvs, data, nvs, 0x9000, 0x5000\nfactory, app, factory, 0x10000, 0x330000\n")
        << QByteArray() << 2 << "0x8000";
    QTest::newRow("the first partition inside the moved table")
        << StandardTable
        << QByteArray("CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y\nCONFIG_PARTITION_TABLE_OFFSET=0x10000\n")
        << 4 << "0x10000";
    QTest::newRow("a later partition behind the moved ones")
        << QByteArray("nvs, data, nvs, , 0x5000\nfactory, app, factory, 0x10000, 1M\n")
        << QByteArray("CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y\nCONFIG_PARTITION_TABLE_OFFSET=0xF000\n")
        << 4 << "0xF000";
}

// What a Refuses finding quotes is what ESP-IDF's partition tool says.
void TestProjectCheck::refusalsQuoteEspIdfsTool()
{
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, settings);
    QFETCH(int, flashMB);
    QFETCH(QString, offset);

    ESPIDF_PART_TOOL_OR_SKIP(tool);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFiles(dir.path(), {{QStringLiteral("CMakeLists.txt"), EspIdfLists},
                            {QStringLiteral("sdkconfig.defaults"),
                             "CONFIG_PARTITION_TABLE_CUSTOM=y\n" + settings}});
    const QString tableFile = dir.filePath(QStringLiteral("partitions.csv"));
    const ProjectVerdict verdict = JudgeWithin(tableFile, SaveTable(tableFile, table));
    QVERIFY2(verdict.findings.size() == 1 && verdict.findings.first().kind == Kind::Refuses,
             qPrintable(Describe(verdict.findings)));
    const QString message = verdict.findings.first().message;
    const qsizetype open = message.indexOf(u'“');
    const qsizetype close = message.indexOf(u'”', open);
    QVERIFY(open >= 0 && close > open);
    const QString quoted = message.sliced(open + 1, close - open - 1);

    QTemporaryDir output;
    QProcess run;
    run.start(QStringLiteral("python3"),
              {tool, QStringLiteral("-q"), QStringLiteral("--offset"), offset,
               QStringLiteral("--flash-size"), QStringLiteral("%1MB").arg(flashMB), tableFile,
               output.filePath(QStringLiteral("table.bin"))});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitCode(), 2);
    const QString said = QString::fromUtf8(run.readAllStandardError()).trimmed();
    QVERIFY2(
        said.startsWith(quoted),
        qPrintable(QStringLiteral("ESP-IDF says: %1\nthe finding quotes: %2").arg(said, quoted)));
}

// An ordinary project: an sdkconfig as ESP-IDF writes it, defaults, and a
// build. The time is printed; the bound only catches a judge gone wrong.
void TestProjectCheck::judgesWithinAFrame()
{
    QByteArray sdkconfig = "#\n# Automatically generated file. DO NOT EDIT.\n#\n"
                           "CONFIG_IDF_TARGET=\"esp32\"\n";
    for (int i = 0; i < 2500; ++i)
        sdkconfig += i % 3 == 0
                         ? "# CONFIG_COMPONENT_OPTION_" + QByteArray::number(i) + " is not set\n"
                         : "CONFIG_COMPONENT_OPTION_" + QByteArray::number(i) + "=y\n";
    sdkconfig += "CONFIG_PARTITION_TABLE_CUSTOM=y\n"
                 "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"partitions.csv\"\n"
                 "CONFIG_PARTITION_TABLE_OFFSET=0x8000\nCONFIG_ESPTOOLPY_FLASHSIZE_4MB=y\n"
                 "CONFIG_ESPTOOLPY_FLASHSIZE=\"4MB\"\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFiles(dir.path(), {{QStringLiteral("CMakeLists.txt"), EspIdfLists},
                            {QStringLiteral("sdkconfig"), sdkconfig},
                            {QStringLiteral("sdkconfig.defaults"), CustomTable4MB},
                            {QStringLiteral("build/project_description.json"), BuildDescription},
                            {QStringLiteral("build/blink.bin"), QByteArray(0xC0000, '\xE9')}});
    const QString tableFile = dir.filePath(QStringLiteral("partitions.csv"));
    const QList<PartitionCsvEntry> entries = SaveTable(tableFile, StandardTable);
    QCOMPARE(JudgeProject(tableFile, entries).findings.first().kind, Kind::Agrees);

    constexpr int Runs = 50;
    QList<qint64> times;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const ProjectVerdict verdict = JudgeProject(tableFile, entries);
        times.append(timer.nsecsElapsed());
        QCOMPARE(verdict.findings.size(), 1);
    }
    std::sort(times.begin(), times.end());
    const double median = times.at(Runs / 2) / 1e6;
    qInfo("JudgeProject on an ordinary project (%lld-byte sdkconfig): median %.2f ms, slowest "
          "%.2f ms of %d runs",
          static_cast<long long>(sdkconfig.size()), median, times.last() / 1e6, Runs);
    QVERIFY2(median < 100, qPrintable(QStringLiteral("median %1 ms").arg(median)));
}

QTEST_GUILESS_MAIN(TestProjectCheck)
#include "tst_projectcheck.moc"
