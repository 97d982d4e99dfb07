#include "EspIdfSyntax.h"
#include "HexText.h"
#include "ProjectJudge.h"
#include "SdkConfig.h"
#include "TablePlacement.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <utility>

namespace {

using Kind = ProjectFinding::Kind;

constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * 1024;
// Sections an environment may inherit from, at most; extends can loop.
constexpr int MaxInheritedSections = 64;

struct IniSection
{
    QString Name;
    QList<std::pair<QString, QString>> Options; // names in lower case
};

// platformio.ini as Python's configparser reads it for PlatformIO: '#' and
// ';' start comments (inside a line after white space), "name = value" or
// "name: value" with the name in lower case, lines indented deeper than
// their option continue its value, and a section or an option given twice
// is an error.
class IniFile
{
public:
    explicit IniFile(QStringView Text)
    {
        if (Text.startsWith(QChar(0xFEFF)))
            Text = Text.sliced(1);
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        const QList<QStringView> lines = Text.split(lineBreak);
        for (qsizetype i = 0; i < lines.size() && Error.isEmpty(); ++i)
            ReadLine(lines.at(i), static_cast<int>(i + 1));
        for (IniSection &section : Sections) {
            for (auto &[name, value] : section.Options) {
                while (!value.isEmpty() && value.back().isSpace())
                    value.chop(1);
            }
        }
    }

    QString Error; // why PlatformIO refuses the file
    QList<IniSection> Sections;

    const IniSection *Find(const QString &Name) const
    {
        for (const IniSection &section : Sections) {
            if (section.Name == Name)
                return &section;
        }
        return nullptr;
    }

private:
    void ReadLine(QStringView Line, int Number)
    {
        qsizetype commentStart = -1;
        for (qsizetype i = 0; i < Line.size(); ++i) {
            if ((Line[i] == u'#' || Line[i] == u';') && (i == 0 || Line[i - 1].isSpace())) {
                commentStart = i;
                break;
            }
        }
        const QStringView stripped = Line.trimmed();
        if (stripped.startsWith(u'#') || stripped.startsWith(u';'))
            commentStart = 0;
        const QString value =
            (commentStart < 0 ? Line : Line.first(commentStart)).trimmed().toString();
        if (value.isEmpty()) {
            if (commentStart < 0 && OptionIndex >= 0)
                Sections.last().Options[OptionIndex].second += u'\n';
            return;
        }
        qsizetype indent = 0;
        while (indent < Line.size() && Line[indent].isSpace())
            ++indent;
        if (OptionIndex >= 0 && indent > IndentLevel) {
            Sections.last().Options[OptionIndex].second += u'\n' + value;
            return;
        }
        IndentLevel = indent;
        static const QRegularExpression header(QStringLiteral("^\\[(.+)\\]"));
        static const QRegularExpression option(QStringLiteral("^(.*?)\\s*([=:])\\s*(.*)$"));
        if (const QRegularExpressionMatch match = header.match(value); match.hasMatch()) {
            if (Find(match.captured(1))) {
                Error = QStringLiteral("line %1 opens the section [%2] a second time")
                            .arg(Number)
                            .arg(match.captured(1));
                return;
            }
            Sections.append({match.captured(1), {}});
            OptionIndex = -1;
        } else if (Sections.isEmpty()) {
            Error = QStringLiteral("line %1 comes before any [section]").arg(Number);
        } else if (const QRegularExpressionMatch match = option.match(value);
                   match.hasMatch() && !match.captured(1).isEmpty()) {
            IniSection &section = Sections.last();
            const QString name = match.captured(1).toLower();
            for (const auto &[known, text] : section.Options) {
                if (known == name) {
                    Error = QStringLiteral("line %1 gives %2 a second time in [%3]")
                                .arg(Number)
                                .arg(name, section.Name);
                    return;
                }
            }
            section.Options.append({name, match.captured(3)});
            OptionIndex = section.Options.size() - 1;
        } else {
            Error =
                QStringLiteral("line %1 is neither a [section] nor an option = value").arg(Number);
        }
    }

    qsizetype OptionIndex = -1; // the last section's option a deeper line continues
    qsizetype IndentLevel = 0;
};

// An option's value and the section it comes from.
struct Found
{
    QString Value;
    QString Section;
};

// PlatformIO's list of values: one a line, or separated by ", ".
QStringList MultiValues(const QString &Value)
{
    static const QRegularExpression inlineComment(QStringLiteral("\\s+;.*$"));
    QStringList items;
    const QStringList pieces =
        Value.contains(u'\n') ? Value.split(u'\n') : Value.split(QStringLiteral(", "));
    for (QString item : pieces) {
        item = item.trimmed();
        if (item.isEmpty() || item.startsWith(u';') || item.startsWith(u'#'))
            continue;
        if (item.contains(u';'))
            item = item.remove(inlineComment).trimmed();
        items.append(item);
    }
    return items;
}

// An option of an environment as PlatformIO finds it: in [env:NAME], then
// in the sections its extends option names (the first named first, each
// with what it extends in turn), then in [env].
std::optional<Found> Lookup(const IniFile &Ini, const QString &Env, const QString &Option)
{
    QStringList queue{QStringLiteral("env"), Env};
    for (int visited = 0; !queue.isEmpty() && visited < MaxInheritedSections; ++visited) {
        const QString name = queue.takeLast();
        const IniSection *section = Ini.Find(name);
        if (!section)
            continue;
        QString extends;
        for (const auto &[option, value] : section->Options) {
            if (option == Option)
                return Found{value, name};
            if (option == u"extends")
                extends = value;
        }
        const QStringList inherited = MultiValues(extends);
        for (auto it = inherited.crbegin(); it != inherited.crend(); ++it)
            queue.append(*it);
    }
    return std::nullopt;
}

// board_upload.flash_size as PlatformIO reads a size: bytes, 0x..., or a
// number of K or M, with or without a B.
std::optional<qint64> FlashSizeBytes(QString Value)
{
    Value = Value.trimmed();
    if (Value.endsWith(u'B', Qt::CaseInsensitive))
        Value.chop(1);
    qint64 unit = 1;
    if (Value.endsWith(u'K', Qt::CaseInsensitive))
        unit = KB;
    else if (Value.endsWith(u'M', Qt::CaseInsensitive))
        unit = MB;
    if (unit != 1)
        Value.chop(1);
    bool ok = false;
    const qint64 number = Value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                              ? Value.sliced(2).toLongLong(&ok, 16)
                              : Value.toLongLong(&ok, 10);
    if (!ok || number <= 0 || number > WordFieldMax / unit)
        return std::nullopt;
    return number * unit;
}

QString FlashSizeSetting(qint64 Bytes)
{
    return Bytes % MB == 0 ? QStringLiteral("%1MB").arg(Bytes / MB)
                           : QStringLiteral("%1KB").arg(Bytes / KB);
}

class PlatformIoJudge : VerdictMaker
{
public:
    PlatformIoJudge(const JudgeContext &Context, const QString &Text)
        : VerdictMaker(ProjectVerdict::Kind::PlatformIO, Context.Folder), Context(Context),
          Ini(Text)
    {
    }

    ProjectVerdict Run()
    {
        if (!Ini.Error.isEmpty()) {
            Verdict.findings.append(UnreadableFinding(
                QStringLiteral("platformio.ini"),
                QStringLiteral("PlatformIO refuses it: %1").arg(Ini.Error),
                QStringLiteral("what PlatformIO builds with this table goes unjudged")));
            return Verdict;
        }
        const QStringList envs = Environments();
        for (const QString &env : envs)
            JudgeEnvironment(env);
        if (envs.isEmpty())
            Add(Kind::Ignores,
                QStringLiteral("this file: platformio.ini has no [env:NAME] environment that "
                               "builds for the ESP32 (platform = espressif32), so nothing is "
                               "built with it."));
        QList<qint64> sizes;
        for (const QString &env : envs) {
            const std::optional<qint64> size = FlashSize(env);
            if (size && !sizes.contains(*size))
                sizes.append(*size);
        }
        if (sizes.size() == 1)
            Verdict.flashBytes = sizes.first();
        if (!Judged && !Users.isEmpty())
            Add(Kind::Agrees, QStringLiteral("the PlatformIO project %1 builds with %2 in %3%4.")
                                  .arg(Quoted(ProjectName()), Quoted(Context.TableName()),
                                       Users.join(QLatin1String(", ")), FlashText()));
        return Verdict;
    }

private:
    QString ProjectName() const
    {
        if (const IniSection *platformio = Ini.Find(QStringLiteral("platformio"))) {
            for (const auto &[option, value] : platformio->Options) {
                if (option == u"name" && !value.isEmpty())
                    return value;
            }
        }
        return QFileInfo(Context.Folder).fileName();
    }

    // The [env:NAME] sections that build for the ESP32, or name no platform.
    QStringList Environments() const
    {
        QStringList envs;
        for (const IniSection &section : Ini.Sections) {
            if (!section.Name.startsWith(QLatin1String("env:")))
                continue;
            const std::optional<Found> platform =
                Lookup(Ini, section.Name, QStringLiteral("platform"));
            if (!platform ||
                platform->Value.contains(QLatin1String("espressif32"), Qt::CaseInsensitive))
                envs.append(section.Name);
        }
        return envs;
    }

    std::optional<qint64> FlashSize(const QString &Env) const
    {
        const std::optional<Found> size =
            Lookup(Ini, Env, QStringLiteral("board_upload.flash_size"));
        return size ? FlashSizeBytes(size->Value) : std::nullopt;
    }

    QString FlashText() const
    {
        if (!Verdict.flashBytes)
            return QString();
        for (const QString &user : UserEnvs) {
            if (!FlashSize(user))
                return QString();
        }
        return QStringLiteral(", and its partitions fit the %1 flash")
            .arg(SizeText(*Verdict.flashBytes));
    }

    // " (from [env])" when the value is inherited.
    static QString FromText(const Found &Value, const QString &Env)
    {
        return Value.Section == Env ? QString() : QStringLiteral(" (from [%1])").arg(Value.Section);
    }

    void JudgeEnvironment(const QString &Env)
    {
        const QString option = QStringLiteral("board_build.partitions");
        const std::optional<Found> partitions = Lookup(Ini, Env, option);
        if (!partitions) {
            Add(Kind::Ignores,
                QStringLiteral("this file in [%1], which has no %2 and so builds with the "
                               "board's default table. Write %2 = %3 in [%1], or in [env] for "
                               "every environment.")
                    .arg(Env, option, Context.TableName()));
            return;
        }
        QString value = partitions->Value;
        value.replace(QLatin1String("${PROJECT_DIR}"), Context.Folder);
        value.replace(QLatin1String("$PROJECT_DIR"), Context.Folder);
        if (value.contains(QLatin1String("${"))) {
            Add(Kind::Unreadable,
                QStringLiteral("platformio.ini cannot be followed in [%1]: %2 takes its value %3 "
                               "from elsewhere, which this program does not follow.")
                    .arg(Env, option, Quoted(partitions->Value)));
            return;
        }
        if (!Context.IsTableFile(Context.Absolute(value))) {
            Add(Kind::Ignores,
                QStringLiteral("this file in [%1], whose %2 names %3%4, another table. Write %2 "
                               "= %5 in [%1].")
                    .arg(Env, option, Quoted(partitions->Value), FromText(*partitions, Env),
                         Context.TableName()));
            return;
        }
        UserEnvs.append(Env);
        Users.append(QStringLiteral("[%1]").arg(Env));
        const std::optional<qint64> flash = FlashSize(Env);
        const qint64 end = TableEnd(PlaceTable(Context.Table, DefaultTableOffset));
        if (!flash || *flash >= end)
            return;
        const std::optional<Found> setting =
            Lookup(Ini, Env, QStringLiteral("board_upload.flash_size"));
        QString fix = QStringLiteral("make the table smaller");
        for (const qint64 megabytes : FlashSizeChoiceMegabytes()) {
            if (megabytes * MB >= end) {
                fix = QStringLiteral("write board_upload.flash_size = %1MB in [%2] if the board "
                                     "has that much flash, or make the table smaller")
                          .arg(QString::number(megabytes), Env);
                break;
            }
        }
        Add(Kind::Refuses,
            QStringLiteral("the partitions end at %1, beyond the %2 flash of [%3] "
                           "(board_upload.flash_size = %4%5), so those past its end cannot be "
                           "flashed or used. Either %6.")
                .arg(FormatHex(end, 6), SizeText(*flash), Env, FlashSizeSetting(*flash),
                     FromText(*setting, Env), fix));
    }

    const JudgeContext &Context;
    const IniFile Ini;
    QStringList UserEnvs; // the environments that build with the table file
    QStringList Users;    // the same as the user reads them
};

} // namespace

ProjectVerdict JudgePlatformIo(const JudgeContext &Context, const QString &IniText)
{
    return PlatformIoJudge(Context, IniText).Run();
}
