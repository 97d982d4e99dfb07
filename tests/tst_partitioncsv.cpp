#include "EspIdfTool.h"
#include "PartitionCsv.h"
#include "PartitionError.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// "line name type/subtype offset placed size [flags]" in hexadecimal, "-"
// for an absent offset.
QString Describe(int Line, const QString &Name, int Type, int SubType, std::optional<qint64> Offset,
                 std::optional<qint64> Placed, qint64 Size, const QStringList &Flags)
{
    const auto hex = [](std::optional<qint64> value) {
        return value ? QLatin1String("0x") + QString::number(*value, 16) : QStringLiteral("-");
    };
    QString text = QStringLiteral("%1 %2 %3/%4 %5 %6 %7")
                       .arg(QString::number(Line), Name, hex(Type), hex(SubType), hex(Offset),
                            hex(Placed), hex(Size));
    if (!Flags.isEmpty())
        text += QLatin1Char(' ') + Flags.join(QLatin1Char(':'));
    return text;
}

QStringList Describe(const QList<PartitionCsvEntry> &Entries)
{
    QStringList texts;
    for (const PartitionCsvEntry &e : Entries)
        texts.append(Describe(e.LineNumber, e.Name, e.Type, e.SubType, e.Offset, e.PlacedOffset,
                              e.Size, e.Flags));
    return texts;
}

QByteArray Encoded(QStringConverter::Encoding Encoding, const QString &Text)
{
    QStringEncoder encoder(Encoding, QStringConverter::Flag::WriteBom);
    return encoder(Text);
}

struct AcceptedFile
{
    const char *Tag;
    QByteArray File;
    QStringList Entries;
};

// Every syntax form ESP-IDF's tool reads, and what the reader makes of it.
const QList<AcceptedFile> &AcceptedFiles()
{
    static const QList<AcceptedFile> files = {
        {"the program's own table",
         "# Name   | Type     |  SubType  |  Offset  |    Size    \n"
         "nvs      , data     ,  nvs      ,  0x009000,   0x004000\n"
         "otadata  , data     ,  ota      ,  0x00D000,   0x002000\n"
         "phy_init , data     ,  phy      ,  0x00F000,   0x001000\n"
         "factory  , app      ,  factory  ,  0x010000,   0x100000\n"
         "ota_0    , app      ,  ota_0    ,  0x110000,   0x100000\n",
         {"2 nvs 0x1/0x2 0x9000 0x9000 0x4000", "3 otadata 0x1/0x0 0xd000 0xd000 0x2000",
          "4 phy_init 0x1/0x1 0xf000 0xf000 0x1000", "5 factory 0x0/0x0 0x10000 0x10000 0x100000",
          "6 ota_0 0x0/0x10 0x110000 0x110000 0x100000"}},
        {"comments, blank lines, no final line end",
         "# Name, Type, SubType, Offset, Size, Flags\n\n   \n\t# indented comment\n"
         "factory, app, factory, 0x10000, 1M",
         {"5 factory 0x0/0x0 0x10000 0x10000 0x100000"}},
        {"UTF-8 byte order mark",
         "\xEF\xBB\xBFnvs, data, nvs, 0x9000, 0x4000\n",
         {"1 nvs 0x1/0x2 0x9000 0x9000 0x4000"}},
        {"CR LF and CR line ends",
         "# a\r\na, data, fat, , 4K\r\rb, data, fat, , 4K\r",
         {"2 a 0x1/0x81 - 0x9000 0x1000", "4 b 0x1/0x81 - 0xa000 0x1000"}},
        {"every other line end counts",
         "# a\vb, data, fat, , 4K\f# c\x1c# d\x1d# e\x1e# f\xC2\x85# g\xE2\x80\xA8"
         "h, data, fat, , 4K\xE2\x80\xA9i, data, fat, , 4K",
         {"2 b 0x1/0x81 - 0x9000 0x1000", "8 h 0x1/0x81 - 0xa000 0x1000",
          "9 i 0x1/0x81 - 0xb000 0x1000"}},
        {"white space around fields",
         "  \tfactory\t ,app  ,\xC2\xA0 factory\x1f,  0x10000 ,\xE3\x80\x80 1M \t\n",
         {"1 factory 0x0/0x0 0x10000 0x10000 0x100000"}},
        {"number notations",
         "a, data, fat, 0x10000, 4096\nb, data, fat, 0X20000, 0x1000\n"
         "c, data, fat, 0o1000000, 0O10000\nd, data, fat, 0b1_0000_0000_0000_0000_0000, 4_096\n"
         "e, data, fat, 0x_150000, +4096\nf, data, fat, , 0_0\n",
         {"1 a 0x1/0x81 0x10000 0x10000 0x1000", "2 b 0x1/0x81 0x20000 0x20000 0x1000",
          "3 c 0x1/0x81 0x40000 0x40000 0x1000", "4 d 0x1/0x81 0x100000 0x100000 0x1000",
          "5 e 0x1/0x81 0x150000 0x150000 0x1000", "6 f 0x1/0x81 - 0x151000 0x0"}},
        {"K and M suffixes",
         "a, data, fat, 64K, 4k\nb, data, fat, 1M, 2m\nc, data, fat, 0xC00k, 1 K\n"
         "d, data, fat, 0x500000, 1kk\n",
         {"1 a 0x1/0x81 0x10000 0x10000 0x1000", "2 b 0x1/0x81 0x100000 0x100000 0x200000",
          "3 c 0x1/0x81 0x300000 0x300000 0x400", "4 d 0x1/0x81 0x500000 0x500000 0x100000"}},
        {"decimal of as many digits as Python reads",
         "a, data, fat, , 4K\nb, data, fat, , " + QByteArray(4300, '0') + "\n",
         {"1 a 0x1/0x81 - 0x9000 0x1000", "2 b 0x1/0x81 - 0xa000 0x0"}},
        {"decimal digits of other scripts",
         "a, data, fat, , \xD9\xA4K\nb, data, fat, , \xEF\xBC\x98K\nc, data, fat, , "
         "\xF0\x9D\x9F\x92K\n",
         {"1 a 0x1/0x81 - 0x9000 0x1000", "2 b 0x1/0x81 - 0xa000 0x2000",
          "3 c 0x1/0x81 - 0xc000 0x1000"}},
        {"keywords in any letter case",
         "a, APP, Factory, , 1M\nb, Data, SPIFFS, , 4K\n"
         "c, data, nvs_\xE2\x84\xAA" // the Kelvin sign lowers to k
         "eys, , 4\xE2\x84\xAA\n",
         {"1 a 0x0/0x0 - 0x10000 0x100000", "2 b 0x1/0x82 - 0x110000 0x1000",
          "3 c 0x1/0x4 - 0x111000 0x1000"}},
        {"numeric types and subtypes",
         "a, 0x00, 0x10, , 1M\nb, 1, 0x82, , 4K\nc, 0x40, 0x01, , 4K\nd, 254, 255, , 4K\n",
         {"1 a 0x0/0x10 - 0x10000 0x100000", "2 b 0x1/0x82 - 0x110000 0x1000",
          "3 c 0x40/0x1 - 0x111000 0x1000", "4 d 0xfe/0xff - 0x112000 0x1000"}},
        {"app subtype keywords",
         "a, app, factory, , 64K\nb, app, test, , 64K\nc, app, ota_15, , 64K\n"
         "d, app, tee_0, , 64K\ne, app, tee_1, , 64K\n",
         {"1 a 0x0/0x0 - 0x10000 0x10000", "2 b 0x0/0x20 - 0x20000 0x10000",
          "3 c 0x0/0x1f - 0x30000 0x10000", "4 d 0x0/0x30 - 0x40000 0x10000",
          "5 e 0x0/0x31 - 0x50000 0x10000"}},
        {"data subtype keywords",
         "a, data, ota, , 8K\nb, data, phy, , 4K\nc, data, nvs, , 16K\nd, data, coredump, , 4K\n"
         "e, data, nvs_keys, , 4K\nf, data, efuse, , 4K\ng, data, undefined, , 4K\n"
         "h, data, esphttpd, , 4K\ni, data, fat, , 4K\nj, data, spiffs, , 4K\n"
         "k, data, littlefs, , 4K\nl, data, tee_ota, , 8K\nm, data, , , 4K\n",
         {"1 a 0x1/0x0 - 0x9000 0x2000", "2 b 0x1/0x1 - 0xb000 0x1000",
          "3 c 0x1/0x2 - 0xc000 0x4000", "4 d 0x1/0x3 - 0x10000 0x1000",
          "5 e 0x1/0x4 - 0x11000 0x1000", "6 f 0x1/0x5 - 0x12000 0x1000",
          "7 g 0x1/0x6 - 0x13000 0x1000", "8 h 0x1/0x80 - 0x14000 0x1000",
          "9 i 0x1/0x81 - 0x15000 0x1000", "10 j 0x1/0x82 - 0x16000 0x1000",
          "11 k 0x1/0x83 - 0x17000 0x1000", "12 l 0x1/0x90 - 0x18000 0x2000",
          "13 m 0x1/0x6 - 0x1a000 0x1000"}},
        {"empty offsets: apps on 64 KB, others on 4 KB",
         "nvs, data, nvs, , 0x6000\nphy_init, data, phy, , 0x1000\nfactory, app, factory, , 1M\n"
         "a, data, fat, , 100K\nb, data, fat, , 4K\nc, app, ota_0, , 64K\n",
         {"1 nvs 0x1/0x2 - 0x9000 0x6000", "2 phy_init 0x1/0x1 - 0xf000 0x1000",
          "3 factory 0x0/0x0 - 0x10000 0x100000", "4 a 0x1/0x81 - 0x110000 0x19000",
          "5 b 0x1/0x81 - 0x129000 0x1000", "6 c 0x0/0x10 - 0x130000 0x10000"}},
        {"a given offset moves the next ones on",
         "a, data, fat, 0x200000, 4K\nb, data, fat, , 4K\n",
         {"1 a 0x1/0x81 0x200000 0x200000 0x1000", "2 b 0x1/0x81 - 0x201000 0x1000"}},
        {"negative size: the end address",
         "a, data, fat, 0x10000, -0x20000\nb, data, fat, , -1M\nc, data, fat, 0x100000, "
         "-0x100000\n",
         {"1 a 0x1/0x81 0x10000 0x10000 0x10000", "2 b 0x1/0x81 - 0x20000 0xe0000",
          "3 c 0x1/0x81 0x100000 0x100000 0x0"}},
        {"flags column",
         "a, data, nvs, , 0x4000, readonly\nb, app, factory, , 1M, encrypted:readonly\n"
         "c, data, fat, , 4K, :\n",
         {"1 a 0x1/0x2 - 0x9000 0x4000 readonly",
          "2 b 0x0/0x0 - 0x10000 0x100000 encrypted:readonly", "3 c 0x1/0x81 - 0x110000 0x1000"}},
        {"columns after the flags are ignored",
         "a, data, fat, , 4K, , what, ever\n",
         {"1 a 0x1/0x81 - 0x9000 0x1000"}},
        {"bootloader and partition table entries",
         "bl, bootloader, primary, , \npt, partition_table, primary, 0x1234, x\n"
         "a, data, fat, , 4K\nbl_ota, bootloader, ota, 0x100000, \npt_ota, partition_table, ota, "
         ", \nb, data, fat, , 4K\n",
         {"1 bl 0x2/0x0 - 0x1000 0x7000", "2 pt 0x3/0x0 - 0x8000 0x1000",
          "3 a 0x1/0x81 - 0x9000 0x1000", "4 bl_ota 0x2/0x1 0x100000 0x100000 0x7000",
          "5 pt_ota 0x3/0x1 - 0x107000 0x1000", "6 b 0x1/0x81 - 0x108000 0x1000"}},
        {"bootloader entries with N/A, as ESP-IDF's own tables write them",
         "bootloader, bootloader, primary, N/A, N/A\n"
         "partition_table, partition_table, primary, N/A, N/A\nfactory, app, factory, , 1M\n"
         "bl_ota, bootloader, ota, , N/A\npt_ota, partition_table, ota, , N/A\n",
         {"1 bootloader 0x2/0x0 - 0x1000 0x7000", "2 partition_table 0x3/0x0 - 0x8000 0x1000",
          "3 factory 0x0/0x0 - 0x10000 0x100000", "4 bl_ota 0x2/0x1 - 0x110000 0x7000",
          "5 pt_ota 0x3/0x1 - 0x117000 0x1000"}},
        {"names as written",
         ", data, fat, , 4K\nMy App, app, factory, , 1M\na$-b, data, fat, , 4K\n"
         "d\xC3\xA1ta, data, fat, , 4K\n",
         {"1  0x1/0x81 - 0x9000 0x1000", "2 My App 0x0/0x0 - 0x10000 0x100000",
          "3 a$-b 0x1/0x81 - 0x110000 0x1000", "4 d\u00E1ta 0x1/0x81 - 0x111000 0x1000"}},
        {"UTF-16 little-endian",
         Encoded(QStringConverter::Utf16LE, "# t\r\nnvs, data, nvs, 0x9000, 0x4000\r\n"),
         {"2 nvs 0x1/0x2 0x9000 0x9000 0x4000"}},
        {"UTF-16 big-endian",
         Encoded(QStringConverter::Utf16BE, "f\u00FC, data, fat, , 4K\n"),
         {"1 f\u00FC 0x1/0x81 - 0x9000 0x1000"}},
        {"UTF-32 big-endian",
         Encoded(QStringConverter::Utf32BE, "a, data, fat, , 4K\n"),
         {"1 a 0x1/0x81 - 0x9000 0x1000"}},
        {"only comments", "# nothing here\n\n", {}},
        {"empty file", "", {}},
    };
    return files;
}

struct RefusedFile
{
    const char *Tag;
    QByteArray File;
    QString Message;
    // False where this program refuses on purpose what ESP-IDF's tool reads.
    bool ToolRefuses = true;
};

const QList<RefusedFile> &RefusedFiles()
{
    static const QList<RefusedFile> files = {
        {"binary table", QByteArray("\xAA\x50\x01\x02", 4) + QByteArray(28, '\0'),
         "this is a binary partition table; open the CSV file it was made from", false},
        {"zero byte", QByteArray("# a\n# b\0c\n", 10),
         "line 2: a zero byte: binary data, not a partition table", false},
        {"Latin-1 text",
         "# a\n# Gr\xF6\xDF"
         "e\n",
         "line 2: not UTF-8 text, so not a partition table"},
        {"overlong UTF-8", "a, data, fat, , 4K\n\xC0\xAF",
         "line 2: not UTF-8 text, so not a partition table"},
        {"UTF-8 surrogate", "# \xED\xA0\x80\n", "line 1: not UTF-8 text, so not a partition table"},
        {"UTF-8 cut short", "# a\r\n# \xE2\x82",
         "line 2: not UTF-8 text, so not a partition table"},
        {"UTF-16 lone surrogate", QByteArray("\xFF\xFE#\0\n\0#\0\x00\xD8", 10),
         "line 2: not UTF-16 text, so not a partition table"},
        {"UTF-16 odd length", QByteArray("\xFE\xFF\0#\0\n\0", 7),
         "line 2: not UTF-16 text, so not a partition table"},
        {"UTF-32 little-endian taken for UTF-16",
         Encoded(QStringConverter::Utf32LE, "a, data, fat, , 4K\n"),
         "line 1: a zero byte: binary data, not a partition table"},
        {"UTF-32 beyond Unicode", QByteArray("\0\0\xFE\xFF\0\x11\0\0", 8),
         "line 1: not UTF-32 text, so not a partition table"},
        {"empty type", "a, , fat, , 4K", "line 1: the type field is empty"},
        {"recovery bootloader", "# x\nrb, bootloader, recovery, , \n",
         "line 2: a recovery bootloader, whose place a build for the ESP32 does not give"},
        {"unknown type", "# x\na, apps, factory, , 1M",
         "line 2: unknown type 'apps' (app, data, bootloader, partition_table or a number)"},
        {"type beyond a byte", "a, 0x100, 0, , 4K",
         "line 1: type 0x100 is out of range (0 to 0xFF)"},
        {"negative type", "a, -1, 0, , 4K", "line 1: type -1 is out of range (0 to 0xFF)"},
        {"app without subtype", "a, app, , , 1M", "line 1: an app partition needs a subtype"},
        {"subtype of another type", "a, data, ota_0, , 4K",
         "line 1: unknown subtype 'ota_0' for type data"},
        {"dotted capital I lowers to two letters", "a, data, L\xC4\xB0TTLEFS, , 4K",
         "line 1: unknown subtype 'L\u0130TTLEFS' for type data"},
        {"custom type with a keyword", "a, 0x40, fat, , 4K",
         "line 1: unknown subtype 'fat' for type 0x40"},
        {"subtype beyond a byte", "a, data, 256, , 4K",
         "line 1: subtype 0x100 is out of range (0 to 0xFF)"},
        {"offset not a number", "a, data, fat, 0x1G, 4K",
         "line 1: the offset '0x1G' is not a number"},
        {"decimal with a leading zero", "a, data, fat, 010, 4K",
         "line 1: the offset '010' is not a number"},
        {"doubled underscore", "a, data, fat, , 1__0", "line 1: the size '1__0' is not a number"},
        // Python strips the separator U+001F from a field, but not from a
        // number; the message shows it.
        {"unit separator before a suffix", "a, data, fat, , 4\x1FK",
         "line 1: the size '4\\u001fK' is not a number"},
        {"comment after the fields", "nvs, data, nvs, 0x9000, 0x4000  # ours",
         "line 1: the size '0x4000  # ours' is not a number"},
        {"long field cut short in the message", "a, data, fat, , " + QByteArray(60, 'x'),
         "line 1: the size '" + QString(40, 'x') + "\u2026' is not a number"},
        {"long field cut short between letters",
         "a, data, fat, , " + QByteArray("\xF0\x9F\x98\x80").repeated(41),
         "line 1: the size '" + QString::fromUtf8(QByteArray("\xF0\x9F\x98\x80").repeated(40)) +
             "\u2026' is not a number"},
        {"decimal of more digits than Python reads", "a, data, fat, , " + QByteArray(4301, '0'),
         "line 1: the size '" + QString(40, '0') + "\u2026' is not a number"},
        {"suffix alone", "a, data, fat, , K", "line 1: the size 'K' is not a number"},
        {"no size", "a, data, fat, 0x9000", "line 1: the size field is empty"},
        {"offset beyond 32 bits", "a, data, fat, 0x100000000, 4K",
         "line 1: offset 0x100000000 is out of range (0 to 0xFFFFFFFF)"},
        {"negative offset", "a, data, fat, -0x1000, 4K",
         "line 1: offset -4096 is out of range (0 to 0xFFFFFFFF)"},
        {"size beyond 32 bits", "a, data, fat, , 4096M",
         "line 1: size 0x100000000 is out of range (0 to 0xFFFFFFFF)"},
        {"size beyond 40 bits", "a, data, fat, , 0x20000000000",
         "line 1: size 0x20000000000 is out of range (0 to 0xFFFFFFFF)"},
        {"huge number", "a, data, fat, , 99999999999999999999999999999mmm",
         "line 1: size 0x1000000000000000 is out of range (0 to 0xFFFFFFFF)"},
        {"placed beyond 32 bits", "a, data, fat, 0xFFFFF000, 0x1000\nb, data, fat, , 4K",
         "line 2: offset 0x100000000 is out of range (0 to 0xFFFFFFFF)"},
        {"end address before the start", "a, data, fat, 0x20000, -0x10000",
         "line 1: the partition would end at 0x10000 (a negative size), before its start at "
         "0x20000"},
        {"unknown flag", "a, data, fat, , 4K, secure",
         "line 1: unknown flag 'secure' (encrypted or readonly)"},
        {"flag with a space", "a, data, fat, , 4K, encrypted: readonly",
         "line 1: unknown flag ' readonly' (encrypted or readonly)"},
        {"flag in capitals", "a, data, fat, , 4K, Readonly",
         "line 1: unknown flag 'Readonly' (encrypted or readonly)"},
        {"environment variable", "a, data, fat, , $KIV_SIZE",
         "line 1: '$KIV_SIZE' refers to the build's environment, which this program does not see; "
         "write its value instead"},
        {"environment variable in braces", "${KIV_NAME}, data, fat, , 4K",
         "line 1: '${KIV_NAME}' refers to the build's environment, which this program does not "
         "see; "
         "write its value instead",
         false},
        {"line counted after every kind of line end", "# a\r\n# b\r# c\xE2\x80\xA8\xC2\x85\nbad",
         "line 6: the type field is empty"},
    };
    return files;
}

QString ErrorOf(const QByteArray &File)
{
    try {
        ReadPartitionCsv(File);
    } catch (const PartitionError &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The entries of a binary table as the tool writes it, described like ours.
// The places of the entries the build places are not compared.
QStringList DescribeBinary(const QByteArray &Table, const QList<PartitionCsvEntry> &Ours)
{
    constexpr int EntrySize = 32;
    QStringList texts;
    for (qsizetype pos = 0; pos + EntrySize <= Table.size(); pos += EntrySize) {
        const QByteArray entry = Table.mid(pos, EntrySize);
        if (!entry.startsWith("\xAA\x50"))
            break;
        const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(entry.constData() + at); };
        const PartitionCsvEntry ours = Ours.value(texts.size());
        const quint32 flags = u32(28);
        QStringList flagNames;
        if (flags & 1)
            flagNames << "encrypted";
        if (flags & 2)
            flagNames << "readonly";
        QByteArray name = entry.mid(12, 16);
        name.truncate(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0'));
        texts.append(Describe(
            ours.LineNumber, QString::fromUtf8(name), static_cast<uchar>(entry[2]),
            static_cast<uchar>(entry[3]), ours.Offset,
            ours.PlacedOffset ? std::optional<qint64>(u32(4)) : std::nullopt, u32(8), flagNames));
    }
    return texts;
}

} // namespace

class TestPartitionCsv : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("entries");
        for (const AcceptedFile &f : AcceptedFiles())
            QTest::newRow(f.Tag) << f.File << f.Entries;
    }
    void accepted()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, entries);
        QCOMPARE(Describe(ReadPartitionCsv(file)), entries);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        for (const RefusedFile &f : RefusedFiles())
            QTest::newRow(f.Tag) << f.File << f.Message;
    }
    void refused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QCOMPARE(ErrorOf(file), message);
    }

    void sizeLimit()
    {
        QByteArray file = "#" + QByteArray(MaxPartitionFileBytes - 2, 'x') + "\n";
        QCOMPARE(ErrorOf(file), QString());
        file.append('\n');
        QCOMPARE(ErrorOf(file), "the file is larger than 1 MB, too large for a partition table");
    }

    // ESP-IDF's own tool reads what the reader reads, to the same entries, and
    // refuses what it refuses.
    void espIdfToolAgrees()
    {
        ESPIDF_PART_TOOL_OR_SKIP(tool);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList files;
        const auto write = [&](const QByteArray &content) {
            files.append(dir.filePath(QStringLiteral("%1.csv").arg(files.size())));
            QFile file(files.last());
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        for (const AcceptedFile &f : AcceptedFiles())
            QVERIFY(write(f.File));
        QList<const RefusedFile *> refused;
        for (const RefusedFile &f : RefusedFiles()) {
            if (f.ToolRefuses) {
                refused.append(&f);
                QVERIFY(write(f.File));
            }
        }

        // One interpreter runs the tool's command line on every file in turn
        // and prints its exit status.
        const QString driver = QStringLiteral(
            "import runpy, sys\n"
            "tool = sys.argv[1]\n"
            "for csv in sys.argv[2:]:\n"
            "    sys.argv = [tool, '--quiet', '--no-verify', '--offset', '0x8000',\n"
            "                '--primary-bootloader-offset', '0x1000', csv, csv + '.bin']\n"
            "    try:\n"
            "        runpy.run_path(tool, run_name='__main__')\n"
            "        status = 0\n"
            "    except SystemExit as e:\n"
            "        status = e.code if isinstance(e.code, int) else int(e.code is not None)\n"
            "    except Exception:\n"
            "        status = 1\n"
            "    print(status, flush=True)\n");
        QProcess python;
        python.start(QStringLiteral("python3"), QStringList{"-c", driver, tool} + files);
        QVERIFY(python.waitForFinished(120000));
        const QList<QByteArray> statuses = python.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(statuses.size(), files.size());

        for (qsizetype i = 0; i < AcceptedFiles().size(); ++i) {
            const AcceptedFile &f = AcceptedFiles()[i];
            QVERIFY2(statuses[i] == "0", f.Tag);
            QFile bin(files[i] + ".bin");
            QVERIFY(bin.open(QIODevice::ReadOnly));
            const QList<PartitionCsvEntry> ours = ReadPartitionCsv(f.File);
            QCOMPARE(DescribeBinary(bin.readAll(), ours), Describe(ours));
        }
        for (qsizetype i = 0; i < refused.size(); ++i)
            QVERIFY2(statuses[AcceptedFiles().size() + i] != "0", refused[i]->Tag);
    }
};

QTEST_GUILESS_MAIN(TestPartitionCsv)
#include "tst_partitioncsv.moc"
