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

// A name or subtype in a message: as it stands when it shows as itself and
// is short, else quoted and cut short.
QString Shown(const QString &Text)
{
    const QString quoted = Quoted(Text);
    return !Text.isEmpty() && QStringView(quoted).sliced(1).chopped(1) == Text ? Text : quoted;
}

// A message of Create's, cut short: it may name the partition.
QString ShortError(const QString &Error)
{
    constexpr qsizetype LongestError = 100;
    return ShortenedText(Error, LongestError);
}

class DifferenceList
{
public:
    explicit DifferenceList(const QString &Place) : Place(Place) {}

    void Say(int Line, const QString &Text)
    {
        Items.append({Line, Line == NoLine
                                ? Text
                                : QStringLiteral("%1 %2: %3").arg(Place).arg(Line).arg(Text)});
    }

    // What the grid changes of every partition it keeps.
    void SayKept(const PartitionCsvEntry &Entry, const QString &LowerName)
    {
        if (Entry.Name != LowerName)
            Say(Entry.LineNumber,
                QStringLiteral("name %1 becomes %2").arg(Shown(Entry.Name), Shown(LowerName)));
        if (!Entry.Flags.isEmpty())
            Say(Entry.LineNumber,
                QStringLiteral("the flags of %1 (%2) are dropped: the grid has none")
                    .arg(Shown(Entry.Name), Shown(Entry.Flags.join(QLatin1Char(':')))));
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
    const QString Place;
    QList<Difference> Items;
};

// The row for an app or data partition, as the grid's fields hold it, and
// whether its name or subtype had to be cut or rewritten to fit.
struct FittedRow
{
    PartitionRow Row;
    bool NameCut = false;
    bool SubTypeRewritten = false;
};

FittedRow RowFor(const PartitionCsvEntry &Entry, const QString &LowerName)
{
    FittedRow fitted;
    QString subType = PartitionSubTypeKeyword(Entry.Type, Entry.SubType);
    if (Entry.Type == AppPartitionType && subType.startsWith(QLatin1String("ota_"))) {
        subType = QStringLiteral("ota");
    } else if (subType.isEmpty() && Entry.SubTypeText.size() > GridFieldLength) {
        subType = QLatin1String("0x") + QString::number(Entry.SubType, 16);
        fitted.SubTypeRewritten = true;
    } else if (subType.isEmpty()) {
        subType = Entry.SubTypeText.toLower();
    }
    const auto [size, unit] = SizeField(Entry.Size);
    fitted.NameCut = LowerName.size() > GridFieldLength;
    fitted.Row = {true,
                  fitted.NameCut ? CutBetweenLetters(LowerName, GridFieldLength) : LowerName,
                  Entry.Type == AppPartitionType ? QStringLiteral("app") : QStringLiteral("data"),
                  subType,
                  size,
                  unit};
    return fitted;
}

} // namespace

PartitionImport ImportPartitionRows(const QList<PartitionCsvEntry> &Entries, const QString &Place)
{
    PartitionImport result{EmptyRows(), {}};
    DifferenceList differences(Place);

    // The table Create makes of the rows taken so far. A row is taken when
    // Create can write it behind them; Create writes the rows in order, so
    // the table grows by one line for each.
    QStringList lines;
    AddSystemPartitions(lines);
    const QList<PartitionCsvEntry> system = ReadPartitionCsvText(lines.join(QLatin1Char('\n')));
    QList<bool> systemSeen(system.size(), false);
    QList<std::pair<const PartitionCsvEntry *, QString>> others; // with the name in lower case
    for (const PartitionCsvEntry &entry : Entries) {
        QString lowerName = entry.Name.toLower();
        const auto fixed =
            std::find_if(system.begin(), system.end(),
                         [&](const PartitionCsvEntry &s) { return s.Name == lowerName; });
        if (fixed == system.end()) {
            others.append({&entry, std::move(lowerName)});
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
        differences.SayKept(entry, lowerName);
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
    for (const auto &[entry, lowerName] : others) {
        const int line = entry->LineNumber;
        if (entry->Type != AppPartitionType && entry->Type != DataPartitionType) {
            differences.Say(line, QStringLiteral("%1 has type %2, which the grid does not offer "
                                                 "(app or data); left out")
                                      .arg(Shown(entry->Name), PartitionTypeName(entry->Type)));
            continue;
        }
        if (sources.size() == static_cast<qsizetype>(result.Rows.size())) {
            beyondGrid.append(entry);
            continue;
        }
        const FittedRow fitted = RowFor(*entry, lowerName);
        const PartitionRow &row = fitted.Row;
        QStringList taken = lines;
        try {
            AddPartitionLine(taken, row.Name, row.PartType, row.SubType,
                             row.SizeText + row.UnitText);
        } catch (const PartitionError &e) {
            differences.Say(line,
                            QStringLiteral("%1 is left out: Create cannot write it (%2)")
                                .arg(Shown(entry->Name), ShortError(QString::fromUtf8(e.what()))));
            continue;
        }
        lines = std::move(taken);
        result.Rows[sources.size()] = row;
        differences.SayKept(*entry, lowerName);
        if (fitted.NameCut)
            differences.Say(line, QStringLiteral("the name %1 is %2 characters long, more than "
                                                 "the grid's name field holds: the row keeps its "
                                                 "first %3 (ESP-IDF keeps only the first 16 "
                                                 "bytes of a name)")
                                      .arg(Shown(lowerName))
                                      .arg(lowerName.size())
                                      .arg(row.Name.size()));
        if (fitted.SubTypeRewritten)
            differences.Say(line, QStringLiteral("subtype %1 of %2 is %3 characters long, more "
                                                 "than the grid's subtype field holds: the row "
                                                 "writes it %4")
                                      .arg(Shown(entry->SubTypeText), Shown(entry->Name))
                                      .arg(entry->SubTypeText.size())
                                      .arg(row.SubType));
        else if (!PartitionSubTypeItems.contains(row.SubType))
            differences.Say(line, QStringLiteral("subtype %1 of %2 is not in the subtype list; "
                                                 "the row keeps it as written")
                                      .arg(Shown(row.SubType), Shown(entry->Name)));
        sources.append(entry);
    }

    // One line for all of them: a long table would otherwise fill the list.
    if (!beyondGrid.isEmpty()) {
        const QString first = Shown(beyondGrid.first()->Name);
        differences.Say(
            beyondGrid.first()->LineNumber,
            (beyondGrid.size() == 1
                 ? QStringLiteral("%1 is left out").arg(first)
                 : QStringLiteral("%1 and %2 more partitions after it are left out")
                       .arg(first)
                       .arg(beyondGrid.size() - 1)) +
                QStringLiteral(": the grid holds %1 partitions").arg(result.Rows.size()));
    }

    const QList<PartitionCsvEntry> created = ReadPartitionCsvText(lines.join(QLatin1Char('\n')));
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const PartitionCsvEntry &source = *sources[i];
        const PartitionCsvEntry &made = created[system.size() + i];
        if (made.SubType != source.SubType)
            differences.Say(source.LineNumber,
                            QStringLiteral("subtype %1 of %2 becomes %3: Create numbers the OTA "
                                           "slots in row order")
                                .arg(Shown(source.SubTypeText), Shown(source.Name),
                                     SubTypeName(made.Type, made.SubType)));
        if (made.PlacedOffset == source.PlacedOffset)
            continue;
        if (source.Offset)
            differences.Say(source.LineNumber,
                            QStringLiteral("%1 moves from %2 to %3")
                                .arg(Shown(source.Name), OffsetText(*source.PlacedOffset),
                                     OffsetText(*made.PlacedOffset)));
        else
            differences.Say(source.LineNumber,
                            QStringLiteral("%1 goes to %2, where ESP-IDF would put it at %3")
                                .arg(Shown(source.Name), OffsetText(*made.PlacedOffset),
                                     OffsetText(*source.PlacedOffset)));
    }
    result.Differences = differences.InLineOrder();
    return result;
}
