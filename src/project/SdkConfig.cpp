#include "SdkConfig.h"

#include "EspIdfSyntax.h"

#include <QRegularExpression>
#include <utility>

namespace {

const QString PartitionTableChoice = QStringLiteral("PARTITION_TABLE_TYPE");
const QString FlashSizeChoice = QStringLiteral("ESPTOOLPY_FLASHSIZE");
const QString CustomFileNameSymbol = QStringLiteral("PARTITION_TABLE_CUSTOM_FILENAME");
const QString OffsetSymbol = QStringLiteral("PARTITION_TABLE_OFFSET");
const QString FlashSizeTextSymbol = QStringLiteral("ESPTOOLPY_FLASHSIZE");

constexpr qint64 MB = 1024 * 1024;
constexpr qint64 DefaultFlashMegabytes = 2;
// Hex digits beyond these would not fit the numbers held here.
constexpr qsizetype MaxHexDigits = 15;

struct ChoiceOption
{
    const char *Name;
    const char *Prompt;
};

// components/partition_table/Kconfig.projbuild, choice PARTITION_TABLE_TYPE.
const QList<ChoiceOption> &PartitionTableOptions()
{
    static const QList<ChoiceOption> options = {
        {"PARTITION_TABLE_SINGLE_APP", "Single factory app, no OTA"},
        {"PARTITION_TABLE_SINGLE_APP_LARGE", "Single factory app (large), no OTA"},
        {"PARTITION_TABLE_TWO_OTA", "Factory app, two OTA definitions"},
        {"PARTITION_TABLE_TWO_OTA_LARGE", "Two large size OTA partitions"},
        {"PARTITION_TABLE_CUSTOM", "Custom partition table CSV"},
        {"PARTITION_TABLE_SINGLE_APP_ENCRYPTED_NVS", "Single factory app, no OTA, encrypted NVS"},
        {"PARTITION_TABLE_SINGLE_APP_LARGE_ENC_NVS",
         "Single factory app (large), no OTA, encrypted NVS"},
        {"PARTITION_TABLE_TWO_OTA_ENCRYPTED_NVS",
         "Factory app, two OTA definitions, encrypted NVS"},
        {"PARTITION_TABLE_SINGLE_APP_TEE", "Single factory app, no OTA, TEE"},
        {"PARTITION_TABLE_TWO_OTA_TEE", "Two OTA definitions, TEE"},
    };
    return options;
}

QString FlashSizeOption(qint64 Megabytes)
{
    return QStringLiteral("ESPTOOLPY_FLASHSIZE_%1MB").arg(Megabytes);
}

// The choice an option belongs to, empty for any other symbol.
QString ChoiceOf(const QString &Name)
{
    for (const ChoiceOption &option : PartitionTableOptions()) {
        if (Name == QLatin1String(option.Name))
            return PartitionTableChoice;
    }
    for (const qint64 megabytes : FlashSizeChoiceMegabytes()) {
        if (Name == FlashSizeOption(megabytes))
            return FlashSizeChoice;
    }
    return QString();
}

int Rank(ConfigOrigin Origin)
{
    return static_cast<int>(Origin);
}

QStringView PythonRightStrip(QStringView Text)
{
    while (!Text.isEmpty() && IsPythonSpace(Text.back().unicode()))
        Text.chop(1);
    return Text;
}

// The lines as Python reads a text file: split at LF, CR LF and CR.
QList<QStringView> FileLines(QStringView Text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (Text[i] != u'\n' && Text[i] != u'\r')
            continue;
        lines.append(Text.sliced(start, i - start));
        if (Text[i] == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < Text.size())
        lines.append(Text.sliced(start));
    return lines;
}

// A double-quoted string at the start of Value, unescaped.
std::optional<QString> ConfigString(const QString &Value)
{
    static const QRegularExpression literal(QStringLiteral("^\"((?:[^\\\\\"]|\\\\.)*)\""),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression escape(QStringLiteral("\\\\(.)"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = literal.match(Value);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).replace(escape, QStringLiteral("\\1"));
}

// A number as Python's int(Value, 16) reads it.
std::optional<qint64> ConfigHex(const QString &Value)
{
    static const QRegularExpression hex(
        QStringLiteral("^\\+?(?:0[xX]_?)?([0-9a-fA-F]+(?:_[0-9a-fA-F]+)*)$"));
    const QRegularExpressionMatch match = hex.match(PythonStrip(Value));
    if (!match.hasMatch())
        return std::nullopt;
    QString digits = match.captured(1).remove(u'_');
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    if (digits.size() > MaxHexDigits)
        return std::nullopt;
    return digits.toLongLong(nullptr, 16);
}

// "CONFIG_NAME=value" or "# CONFIG_NAME is not set" from the start of Line:
// the name and the value, "n" for the latter.
std::optional<std::pair<QStringView, QStringView>> SplitAssignment(QStringView Line)
{
    const QStringView set = u"CONFIG_";
    const QStringView unset = u"# CONFIG_";
    if (Line.startsWith(set)) {
        const qsizetype equals = Line.indexOf(u'=', set.size());
        if (equals > set.size())
            return std::pair{Line.sliced(set.size(), equals - set.size()), Line.sliced(equals + 1)};
    } else if (Line.startsWith(unset)) {
        const qsizetype space = Line.indexOf(u' ', unset.size());
        if (space > unset.size() && Line.sliced(space).startsWith(u" is not set"))
            return std::pair{Line.sliced(unset.size(), space - unset.size()), QStringView(u"n")};
    }
    return std::nullopt;
}

// Whether a symbol is one the judge looks at; most of an sdkconfig is not.
bool IsOurs(QStringView Name)
{
    return Name.startsWith(u"PARTITION_TABLE_") || Name.startsWith(u"ESPTOOLPY_FLASHSIZE");
}

} // namespace

void SdkConfig::LoadDefaults(const QString &Text, const QString &File)
{
    QList<Assignment> assignments;
    for (const QStringView line : FileLines(Text)) {
        // Stripped at both ends, and "CONFIG_NAME=" stands for n.
        const std::optional<std::pair<QStringView, QStringView>> assignment =
            SplitAssignment(PythonStrip(line));
        if (assignment && IsOurs(assignment->first))
            assignments.append(
                {assignment->first.toString(),
                 assignment->second.isEmpty() ? QStringLiteral("n") : assignment->second.toString(),
                 ConfigOrigin::DefaultsFile});
    }
    Load(assignments, File);
}

void SdkConfig::LoadSdkconfig(const QString &Text, const QString &File)
{
    QList<Assignment> assignments;
    // The mark holds until the next assignment, across comments and blank lines.
    bool markedDefault = false;
    for (const QStringView raw : FileLines(Text)) {
        const QStringView line = PythonRightStrip(raw);
        if (PythonStrip(line) == u"# default:") {
            markedDefault = true;
            continue;
        }
        const std::optional<std::pair<QStringView, QStringView>> assignment = SplitAssignment(line);
        if (!assignment)
            continue;
        if (IsOurs(assignment->first))
            assignments.append(
                {assignment->first.toString(), assignment->second.toString(),
                 markedDefault ? ConfigOrigin::SdkconfigDefault : ConfigOrigin::Sdkconfig});
        markedDefault = false;
    }
    Load(assignments, File);
}

void SdkConfig::Load(const QList<Assignment> &Assignments, const QString &File)
{
    for (const Assignment &assignment : Assignments) {
        const ConfigValue value{QString(), assignment.Origin, File};
        const QString choice = ChoiceOf(assignment.Name);
        if (!choice.isEmpty()) {
            // An option set to n leaves the choice as it is.
            if (assignment.Value.startsWith(u'y'))
                Set(Choices, choice, {assignment.Name, value.Origin, File});
            continue;
        }
        if (assignment.Name == CustomFileNameSymbol) {
            if (const std::optional<QString> text = ConfigString(assignment.Value))
                Set(Settings, assignment.Name, {*text, value.Origin, File});
        } else if (assignment.Name == OffsetSymbol) {
            if (ConfigHex(assignment.Value))
                Set(Settings, assignment.Name, {assignment.Value, value.Origin, File});
        } else if (assignment.Name == FlashSizeTextSymbol) {
            const std::optional<QString> text = ConfigString(assignment.Value);
            const bool fromDefaults = assignment.Origin == ConfigOrigin::DefaultsFile;
            if (text && (fromDefaults || !LastFlashSizeText ||
                         LastFlashSizeText->Origin != ConfigOrigin::DefaultsFile))
                LastFlashSizeText = ConfigValue{*text, value.Origin, File};
        }
    }
}

void SdkConfig::Set(QHash<QString, ConfigValue> &Values, const QString &Key,
                    const ConfigValue &Value)
{
    const auto current = Values.constFind(Key);
    if (current == Values.cend() || Rank(Value.Origin) >= Rank(current->Origin))
        Values.insert(Key, Value);
}

ConfigValue SdkConfig::PartitionTable() const
{
    return Choices.value(PartitionTableChoice,
                         {QStringLiteral("PARTITION_TABLE_SINGLE_APP"), ConfigOrigin::Kconfig, {}});
}

ConfigValue SdkConfig::CustomTableFile() const
{
    return Settings.value(CustomFileNameSymbol,
                          {QStringLiteral("partitions.csv"), ConfigOrigin::Kconfig, {}});
}

ConfigValue SdkConfig::TableOffsetText() const
{
    return Settings.value(OffsetSymbol, {QStringLiteral("0x8000"), ConfigOrigin::Kconfig, {}});
}

qint64 SdkConfig::TableOffset() const
{
    return ConfigHex(TableOffsetText().Value).value_or(DefaultTableOffset);
}

ConfigValue SdkConfig::FlashSize() const
{
    return Choices.value(FlashSizeChoice,
                         {FlashSizeOption(DefaultFlashMegabytes), ConfigOrigin::Kconfig, {}});
}

qint64 SdkConfig::FlashBytes() const
{
    const QString option = FlashSize().Value;
    for (const qint64 megabytes : FlashSizeChoiceMegabytes()) {
        if (option == FlashSizeOption(megabytes))
            return megabytes * MB;
    }
    return DefaultFlashMegabytes * MB;
}

std::optional<ConfigValue> SdkConfig::FlashSizeText() const
{
    return LastFlashSizeText;
}

QString PartitionTablePrompt(const QString &Option)
{
    for (const ChoiceOption &option : PartitionTableOptions()) {
        if (Option == QLatin1String(option.Name))
            return QString::fromLatin1(option.Prompt);
    }
    return Option;
}

QList<qint64> FlashSizeChoiceMegabytes()
{
    return {1, 2, 4, 8, 16, 32, 64, 128};
}

QString EscapedConfigString(const QString &Text)
{
    QString escaped;
    for (const QChar c : Text) {
        if (c == u'"' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}
