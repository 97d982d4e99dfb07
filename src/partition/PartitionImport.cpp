#include "PartitionImport.h"

#include "HexText.h"
#include "PartitionError.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

const QStringList PartitionSubTypeItems = {"nvs",      "ota",      "phy",      "factory",
                                           "spiffs",   "coredump", "nvs_keys", "efuse",
                                           "esphttpd", "fat",      "spiffs",   "undefined"};

namespace {

using Rows = std::array<PartitionRow, 8>;

constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * KB;
// A byte count in KB never needs more decimals than 1/1024 = 0.0009765625.
constexpr int MostKBDecimals = 10;
// Differences without a line of the file come after the others.
constexpr int NoLine = std::numeric_limits<int>::max();

struct Difference
{
    int Line;
    QString Text;
};

// The size field and unit for Bytes: whole MB, else KB with the fewest
// decimals from which Create gives back Bytes. Create reads the field in the
// user's notation, multiplies by 1024 and rounds halves to even.
std::pair<QString, QString> SizeField(qint64 Bytes)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    if (Bytes % MB == 0)
        return {locale.toString(Bytes / MB), QStringLiteral("MB")};
    const double kilobytes = static_cast<double>(Bytes) / KB;
    for (int decimals = 0;; ++decimals) {
        const QString text = locale.toString(kilobytes, 'f', decimals);
        if (decimals == MostKBDecimals ||
            std::nearbyint(locale.toDouble(text) * KB) == static_cast<double>(Bytes))
            return {text, QStringLiteral("KB")};
    }
}

QString OffsetText(qint64 Offset)
{
    return FormatHex6(static_cast<int>(static_cast<quint32>(Offset)));
}

QString SubTypeName(int Type, int SubType)
{
    const QString keyword = PartitionSubTypeKeyword(Type, SubType);
    return keyword.isEmpty() ? QLatin1String("0x") + QString::number(SubType, 16).toUpper()
                             : keyword;
}

// "data, nvs, 24 KB at 0x009000"
QString Describe(const PartitionCsvEntry &Entry)
{
    const auto [size, unit] = SizeField(Entry.Size);
    QString text =
        QStringLiteral("%1, %2, %3 %4")
            .arg(PartitionTypeName(Entry.Type), SubTypeName(Entry.Type, Entry.SubType), size, unit);
    if (Entry.PlacedOffset)
        text += QLatin1String(" at ") + OffsetText(*Entry.PlacedOffset);
    return text;
}

Rows EmptyRows()
{
    Rows rows;
    rows.fill({false, QString(), QString(), QString(), QString(), QStringLiteral("MB")});
    return rows;
}

PartitionRow RowFor(const PartitionCsvEntry &Entry)
{
    QString subType = PartitionSubTypeKeyword(Entry.Type, Entry.SubType);
    if (Entry.Type == AppPartitionType && subType.startsWith(QLatin1String("ota_")))
        subType = QStringLiteral("ota");
    else if (subType.isEmpty())
        subType = Entry.SubTypeText.toLower();
    const auto [size, unit] = SizeField(Entry.Size);
    return {true,
            Entry.Name.toLower(),
            Entry.Type == AppPartitionType ? QStringLiteral("app") : QStringLiteral("data"),
            subType,
            size,
            unit};
}

bool Builds(const Rows &Candidate, QString &Error)
{
    try {
        QStringList lines;
        BuildPartitionTable(lines, Candidate);
    } catch (const PartitionError &e) {
        Error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// The entries of the table that Create makes of the rows.
QList<PartitionCsvEntry> Created(const Rows &Grid)
{
    QStringList lines;
    BuildPartitionTable(lines, Grid);
    return ReadPartitionCsv(lines.join(QLatin1Char('\n')).toUtf8());
}

class DifferenceList
{
public:
    void Say(int Line, const QString &Text)
    {
        Items.append(
            {Line, Line == NoLine ? Text : QStringLiteral("line %1: %2").arg(Line).arg(Text)});
    }

    // What the grid changes of every partition it keeps.
    void SayKept(const PartitionCsvEntry &Entry)
    {
        if (Entry.Name != Entry.Name.toLower())
            Say(Entry.LineNumber,
                QStringLiteral("name %1 becomes %2").arg(Entry.Name, Entry.Name.toLower()));
        if (!Entry.Flags.isEmpty())
            Say(Entry.LineNumber, QStringLiteral("the flags of %1 (%2) are dropped: the grid "
                                                 "has none")
                                      .arg(Entry.Name, Entry.Flags.join(QLatin1Char(':'))));
    }

    QStringList InLineOrder()
    {
        std::stable_sort(Items.begin(), Items.end(),
                         [](const Difference &a, const Difference &b) { return a.Line < b.Line; });
        QStringList texts;
        for (const Difference &item : Items)
            texts.append(item.Text);
        return texts;
    }

private:
    QList<Difference> Items;
};

} // namespace

PartitionImport ImportPartitionRows(const QList<PartitionCsvEntry> &Entries)
{
    PartitionImport result{EmptyRows(), {}};
    DifferenceList differences;

    const QList<PartitionCsvEntry> system = Created(result.Rows);
    QList<bool> systemSeen(system.size(), false);
    QList<const PartitionCsvEntry *> others;
    for (const PartitionCsvEntry &entry : Entries) {
        const auto fixed =
            std::find_if(system.begin(), system.end(), [&](const PartitionCsvEntry &s) {
                return s.Name == entry.Name.toLower();
            });
        if (fixed == system.end()) {
            others.append(&entry);
            continue;
        }
        const qsizetype index = fixed - system.begin();
        if (systemSeen[index]) {
            differences.Say(
                entry.LineNumber,
                QStringLiteral("a second %1 is left out; Create writes one").arg(entry.Name));
            continue;
        }
        systemSeen[index] = true;
        differences.SayKept(entry);
        if (entry.Type != fixed->Type || entry.SubType != fixed->SubType ||
            entry.Size != fixed->Size || entry.PlacedOffset != fixed->PlacedOffset)
            differences.Say(entry.LineNumber,
                            QStringLiteral("%1 is %2; Create writes %3")
                                .arg(entry.Name, Describe(entry), Describe(*fixed)));
    }
    for (qsizetype i = 0; i < system.size(); ++i) {
        if (!systemSeen[i])
            differences.Say(NoLine, QStringLiteral("no %1 in the file: Create adds %2")
                                        .arg(system[i].Name, Describe(system[i])));
    }

    QList<const PartitionCsvEntry *> sources;
    QList<const PartitionCsvEntry *> beyondGrid;
    for (const PartitionCsvEntry *entry : others) {
        const int line = entry->LineNumber;
        if (entry->Type != AppPartitionType && entry->Type != DataPartitionType) {
            differences.Say(line, QStringLiteral("%1 has type %2, which the grid does not offer "
                                                 "(app or data); left out")
                                      .arg(entry->Name, PartitionTypeName(entry->Type)));
            continue;
        }
        if (sources.size() == static_cast<qsizetype>(result.Rows.size())) {
            beyondGrid.append(entry);
            continue;
        }
        Rows candidate = result.Rows;
        candidate[sources.size()] = RowFor(*entry);
        QString error;
        if (!Builds(candidate, error)) {
            differences.Say(line, QStringLiteral("%1 is left out: Create cannot write it (%2)")
                                      .arg(entry->Name, error));
            continue;
        }
        result.Rows = candidate;
        differences.SayKept(*entry);
        if (!PartitionSubTypeItems.contains(result.Rows[sources.size()].SubType))
            differences.Say(line, QStringLiteral("subtype %1 of %2 is not in the subtype list; "
                                                 "the row keeps it as written")
                                      .arg(result.Rows[sources.size()].SubType, entry->Name));
        sources.append(entry);
    }

    // One line for all of them: a long table would otherwise fill the list.
    if (!beyondGrid.isEmpty()) {
        const QString first = beyondGrid.first()->Name;
        differences.Say(
            beyondGrid.first()->LineNumber,
            (beyondGrid.size() == 1
                 ? QStringLiteral("%1 is left out").arg(first)
                 : QStringLiteral("%1 and %2 more partitions after it are left out")
                       .arg(first)
                       .arg(beyondGrid.size() - 1)) +
                QStringLiteral(": the grid holds %1 partitions").arg(result.Rows.size()));
    }

    const QList<PartitionCsvEntry> created = Created(result.Rows);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const PartitionCsvEntry &source = *sources[i];
        const PartitionCsvEntry &made = created[system.size() + i];
        if (made.SubType != source.SubType)
            differences.Say(
                source.LineNumber,
                QStringLiteral("subtype %1 of %2 becomes %3: Create numbers the OTA "
                               "slots in row order")
                    .arg(source.SubTypeText, source.Name, SubTypeName(made.Type, made.SubType)));
        if (made.PlacedOffset == source.PlacedOffset)
            continue;
        if (source.Offset)
            differences.Say(source.LineNumber,
                            QStringLiteral("%1 moves from %2 to %3")
                                .arg(source.Name, OffsetText(*source.PlacedOffset),
                                     OffsetText(*made.PlacedOffset)));
        else
            differences.Say(source.LineNumber,
                            QStringLiteral("%1 goes to %2, where ESP-IDF would put it at %3")
                                .arg(source.Name, OffsetText(*made.PlacedOffset),
                                     OffsetText(*source.PlacedOffset)));
    }
    result.Differences = differences.InLineOrder();
    return result;
}
