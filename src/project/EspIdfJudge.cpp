#include "EspIdfSyntax.h"
#include "HexText.h"
#include "ProjectFile.h"
#include "ProjectJudge.h"
#include "SdkConfig.h"
#include "TablePlacement.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

using Kind = ProjectFinding::Kind;

constexpr qint64 MB = 1024 * 1024;
constexpr qint64 SectorSize = 0x1000;
// check_sizes.py warns when the smallest app partition has less free.
constexpr double NearlyFullShare = 0.05;

const QString MenuCustomTable =
    QStringLiteral("Partition Table → Partition Table → Custom partition table CSV");
const QString MenuCustomFile = QStringLiteral("Partition Table → Custom partition CSV file");
const QString MenuOffset = QStringLiteral("Partition Table → Offset of partition table");
const QString MenuFlashSize = QStringLiteral("Serial flasher config → Flash size");

const QString DefaultTarget = QStringLiteral("esp32");

// Files read once however often the judge asks; what Read returns stays
// valid while the object lives.
class ProjectFiles
{
public:
    const ProjectFileText &Read(const QString &Path)
    {
        auto found = Texts.find(Path);
        if (found == Texts.end())
            found = Texts.emplace(Path, ReadProjectFile(Path)).first;
        return found->second;
    }

private:
    std::map<QString, ProjectFileText> Texts;
};

// What CMakeLists.txt sets before ESP-IDF's project() reads it.
struct CMakeSettings
{
    QString ProjectName;
    std::optional<QStringList> Defaults; // SDKCONFIG_DEFAULTS, absolute paths
    QString Sdkconfig;                   // absolute
    QString Unfollowed;                  // a command that was not followed
    QString UnfollowedVariable;          // the variable it sets
};

// The value of set(NAME values...) with the project folder's variables
// put in; nothing when it refers to anything else.
std::optional<QString> SetValue(const JudgeContext &Context, QStringList Values,
                                const QHash<QString, QString> &Current, QString &Unfollowed)
{
    const qsizetype cache = Values.indexOf(QStringLiteral("CACHE"));
    if (cache >= 0)
        Values = Values.first(cache);
    QString value = Values.join(u';');
    for (const QString &name :
         {QStringLiteral("CMAKE_SOURCE_DIR"), QStringLiteral("CMAKE_CURRENT_SOURCE_DIR"),
          QStringLiteral("CMAKE_CURRENT_LIST_DIR")})
        value.replace(QStringLiteral("${%1}").arg(name), Context.Folder);
    for (auto it = Current.cbegin(); it != Current.cend(); ++it)
        value.replace(QStringLiteral("${%1}").arg(it.key()), it.value());
    static const QRegularExpression reference(QStringLiteral("\\$(?:ENV|CACHE)?\\{[^}]*\\}?"));
    if (const QRegularExpressionMatch match = reference.match(value); match.hasMatch()) {
        Unfollowed = match.captured(0);
        return std::nullopt;
    }
    return value;
}

CMakeSettings ReadCMakeSettings(const JudgeContext &Context, const QList<CMakeCommand> &Commands)
{
    const QString defaultsName = QStringLiteral("SDKCONFIG_DEFAULTS");
    const QString sdkconfigName = QStringLiteral("SDKCONFIG");
    CMakeSettings settings;
    settings.Sdkconfig = Context.Absolute(QStringLiteral("sdkconfig"));
    // The variables as set so far, their list items joined with ';'.
    QHash<QString, QString> current;
    for (const CMakeCommand &command : Commands) {
        if (command.Name == u"project") {
            if (!command.Arguments.isEmpty())
                settings.ProjectName = command.Arguments.first();
            break;
        }
        const QStringList &arguments = command.Arguments;
        if (arguments.isEmpty())
            continue;
        const QString variable = arguments.first();
        const bool ours = variable == defaultsName || variable == sdkconfigName;
        if (command.Name == u"unset" && ours) {
            current.remove(variable);
        } else if (command.Name == u"set" && ours) {
            QStringList values = arguments.sliced(1);
            if (!values.isEmpty() && values.last() == u"PARENT_SCOPE")
                continue;
            QString unfollowed;
            if (const std::optional<QString> value =
                    SetValue(Context, values, current, unfollowed)) {
                current.insert(variable, *value);
            } else {
                current.remove(variable);
                settings.Unfollowed =
                    QStringLiteral("set(%1 ...) takes its value from %2").arg(variable, unfollowed);
                settings.UnfollowedVariable = variable;
            }
        } else if ((command.Name == u"list" || command.Name == u"string") &&
                   (arguments.contains(defaultsName) || arguments.contains(sdkconfigName))) {
            const QString changed = arguments.contains(defaultsName) ? defaultsName : sdkconfigName;
            current.remove(changed);
            settings.Unfollowed = QStringLiteral("%1(%2 ...) changes %3")
                                      .arg(command.Name, arguments.first(), changed);
            settings.UnfollowedVariable = changed;
        }
    }
    const QStringList defaults = current.value(defaultsName).split(u';', Qt::SkipEmptyParts);
    if (!defaults.isEmpty()) {
        settings.Defaults = QStringList();
        for (const QString &file : defaults)
            settings.Defaults->append(Context.Absolute(file));
    }
    if (const QString sdkconfig = current.value(sdkconfigName); !sdkconfig.isEmpty())
        settings.Sdkconfig = Context.Absolute(sdkconfig);
    return settings;
}

// The build's target: the CMake cache's, else the one the first of the
// config files names in the exact form the build looks for, else esp32.
QString BuildTarget(const JudgeContext &Context, ProjectFiles &Files, const QStringList &Configs)
{
    const ProjectFileText &cache =
        Files.Read(Context.Absolute(QStringLiteral("build/CMakeCache.txt")));
    static const QRegularExpression cached(QStringLiteral("^IDF_TARGET:[^=\\n]*=([^\\r\\n]+)"),
                                           QRegularExpression::MultilineOption);
    if (cache.state == ProjectFileText::State::Read) {
        if (const QRegularExpressionMatch match = cached.match(cache.text); match.hasMatch())
            return match.captured(1).trimmed();
    }
    static const QRegularExpression named(
        QStringLiteral("^CONFIG_IDF_TARGET=\"([^\"\\r\\n]+)\"\\r?$"),
        QRegularExpression::MultilineOption);
    for (const QString &config : Configs) {
        const ProjectFileText &text = Files.Read(config);
        if (text.state != ProjectFileText::State::Read)
            continue;
        if (const QRegularExpressionMatch match = named.match(text.text); match.hasMatch())
            return match.captured(1);
    }
    return DefaultTarget;
}

class EspIdfJudge : VerdictMaker
{
public:
    EspIdfJudge(const JudgeContext &Context, const QList<CMakeCommand> &Commands)
        : VerdictMaker(ProjectVerdict::Kind::EspIdf, Context.Folder), Context(Context),
          CMake(ReadCMakeSettings(Context, Commands))
    {
    }

    ProjectVerdict Run()
    {
        if (!CMake.Unfollowed.isEmpty())
            Add(Kind::Unreadable,
                QStringLiteral("CMakeLists.txt cannot be followed where %1, so the settings "
                               "are read as if it did not set %2.")
                    .arg(CMake.Unfollowed, CMake.UnfollowedVariable));
        if (!CheckDefaultsExist() || !LoadConfig())
            return Verdict;
        Verdict.flashBytes = Config.FlashBytes();

        CheckTableChoice();
        Placement = PlaceTable(Context.Table, Config.TableOffset());
        CheckTableOffset();
        CheckFlashSize();
        CheckFlashSizeText();
        CheckAppSize();
        if (!Judged)
            Add(Kind::Agrees,
                QStringLiteral("the ESP-IDF project %1 builds with %2, and its partitions fit "
                               "the project's %3 flash.")
                    .arg(Quoted(ProjectName()), Quoted(Context.TableName()),
                         SizeText(Config.FlashBytes())));
        return Verdict;
    }

private:
    QString ProjectName() const
    {
        if (!CMake.ProjectName.isEmpty() && !CMake.ProjectName.contains(u'$'))
            return CMake.ProjectName;
        return QFileInfo(Context.Folder).fileName();
    }

    QStringList DefaultsFiles() const
    {
        if (CMake.Defaults)
            return *CMake.Defaults;
        const QString file = Context.Absolute(QStringLiteral("sdkconfig.defaults"));
        return QFileInfo::exists(file) ? QStringList{file} : QStringList();
    }

    // The build stops at once when SDKCONFIG_DEFAULTS names a missing file.
    bool CheckDefaultsExist()
    {
        for (const QString &file : DefaultsFiles()) {
            if (QFileInfo::exists(file))
                continue;
            Add(Kind::Refuses,
                QStringLiteral("CMakeLists.txt sets SDKCONFIG_DEFAULTS to %1, which does not "
                               "exist, so the build stops at once: “SDKCONFIG_DEFAULTS '%2' does "
                               "not exist.” Create the file, or correct the name in "
                               "CMakeLists.txt.")
                    .arg(Quoted(Context.Shown(file)), QDir::toNativeSeparators(file)));
            return false;
        }
        return true;
    }

    // Loads the config files in the build's order; false when one of them
    // could not be read.
    bool LoadConfig()
    {
        const QStringList defaults = DefaultsFiles();
        QStringList configs{CMake.Sdkconfig, Context.Absolute(QStringLiteral("sdkconfig"))};
        configs += defaults;
        QString target;
        bool readable = true;
        const auto load = [&](const QString &Path, bool Defaults) {
            const ProjectFileText &file = Files.Read(Path);
            if (file.state == ProjectFileText::State::Unreadable) {
                Verdict.findings.append(
                    UnreadableFinding(Context.Shown(Path), file.reason,
                                      QStringLiteral("the project's settings go unjudged")));
                readable = false;
            } else if (file.state == ProjectFileText::State::Read) {
                if (Defaults)
                    Config.LoadDefaults(file.text, Context.Shown(Path));
                else
                    Config.LoadSdkconfig(file.text, Context.Shown(Path));
            }
        };
        for (const QString &file : defaults) {
            load(file, true);
            if (target.isEmpty())
                target = BuildTarget(Context, Files, configs);
            const QString variant = file + u'.' + target;
            if (QFileInfo::exists(variant))
                load(variant, true);
        }
        load(CMake.Sdkconfig, false);
        FixFile = defaults.isEmpty() ? QStringLiteral("sdkconfig.defaults")
                                     : Context.Shown(defaults.last());
        return readable;
    }

    QString Origin(const ConfigValue &Value) const
    {
        switch (Value.Origin) {
        case ConfigOrigin::Kconfig:
            return QStringLiteral("ESP-IDF's default");
        case ConfigOrigin::SdkconfigDefault:
            return QStringLiteral("the default recorded in %1").arg(Value.File);
        case ConfigOrigin::DefaultsFile:
        case ConfigOrigin::Sdkconfig:
            break;
        }
        return QStringLiteral("set in %1").arg(Value.File);
    }

    // What to say when the deciding value is a line of sdkconfig, which the
    // line for the defaults file would not change.
    QString Precedence(const ConfigValue &Value) const
    {
        if (Value.Origin != ConfigOrigin::Sdkconfig)
            return QString();
        return QStringLiteral(" %1 exists and takes precedence over %2: make the change in "
                              "idf.py menuconfig, or delete %1 so that the next build configures "
                              "afresh from %2.")
            .arg(Value.File, FixFile);
    }

    // How the build's refusals begin: the build meets this table only once
    // it reads the file.
    QString Stops() const
    {
        return Ignored ? QStringLiteral("once the build reads this table, it stops")
                       : QStringLiteral("the build stops");
    }

    void CheckTableChoice()
    {
        const ConfigValue table = Config.PartitionTable();
        const ConfigValue fileName = Config.CustomTableFile();
        const QString customPath = Context.Absolute(fileName.Value);
        const bool namesThisFile = Context.IsTableFile(customPath);
        const QString fileLine = QStringLiteral("CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"%1\"")
                                     .arg(EscapedConfigString(Context.TableName()));

        Ignored = table.Value != u"PARTITION_TABLE_CUSTOM" || !namesThisFile;
        if (table.Value != u"PARTITION_TABLE_CUSTOM") {
            const QString menu =
                namesThisFile ? MenuCustomTable
                              : QStringLiteral("%1 and set %2 to “%3”")
                                    .arg(MenuCustomTable, MenuCustomFile, Context.TableName());
            const QString lines =
                namesThisFile
                    ? QStringLiteral("CONFIG_PARTITION_TABLE_CUSTOM=y")
                    : QStringLiteral("CONFIG_PARTITION_TABLE_CUSTOM=y and %1").arg(fileLine);
            Add(Kind::Ignores,
                QStringLiteral("this file: the partition table is “%1” (%2), so the build "
                               "flashes ESP-IDF's built-in table instead. Choose %3 in idf.py "
                               "menuconfig, or write %4 in %5.%6")
                    .arg(PartitionTablePrompt(table.Value), Origin(table), menu, lines, FixFile,
                         Precedence(table)));
            return;
        }
        if (namesThisFile)
            return;
        const QString missing =
            QFileInfo::exists(customPath)
                ? QString()
                : QStringLiteral(", which does not exist, so the build stops there");
        Add(Kind::Ignores,
            QStringLiteral("this file: the custom partition table is %1 "
                           "(CONFIG_PARTITION_TABLE_CUSTOM_FILENAME, %2), so the build reads %3 "
                           "instead%4. Set %5 to “%6” in idf.py menuconfig, or write %7 in %8.%9")
                .arg(Quoted(fileName.Value), Origin(fileName), Quoted(Context.Shown(customPath)),
                     missing, MenuCustomFile, Context.TableName(), fileLine, FixFile,
                     Precedence(fileName)));
    }

    void CheckTableOffset()
    {
        const ConfigValue setting = Config.TableOffsetText();
        const qint64 offset = Config.TableOffset();
        if (offset == DefaultTableOffset)
            return;
        const QString where = QStringLiteral("the partition table sits at %1 "
                                             "(CONFIG_PARTITION_TABLE_OFFSET, %2)")
                                  .arg(PythonHex(offset), Origin(setting));
        const QString back = QStringLiteral("choose %1 0x8000 in idf.py menuconfig "
                                            "(CONFIG_PARTITION_TABLE_OFFSET=0x8000 in %2)")
                                 .arg(MenuOffset, FixFile);
        const TablePlacement usual = PlaceTable(Context.Table, DefaultTableOffset);
        if (!Placement.Refusal.isEmpty() && usual.Refusal.isEmpty()) {
            Add(Kind::Refuses,
                QStringLiteral("%1 and fills the sector up to %2, so %3: “%4” Start the "
                               "partitions at %2 or later (ESP-IDF places those without an "
                               "offset there), or %5.%6")
                    .arg(where, PythonHex(offset + PartitionTableSize), Stops(), Placement.Refusal,
                         back, Precedence(setting)));
        } else if (Placement.Refusal.isEmpty() && usual.Refusal.isEmpty()) {
            QStringList moved;
            for (qsizetype i = 0; i < Placement.Partitions.size(); ++i) {
                const PlacedPartition &partition = Placement.Partitions.at(i);
                const PlacedPartition &before = usual.Partitions.at(i);
                if (partition.Offset != before.Offset)
                    moved.append(QStringLiteral("%1 at %2 instead of %3")
                                     .arg(Quoted(partition.Entry->Name),
                                          FormatHex(partition.Offset, 6),
                                          FormatHex(before.Offset, 6)));
            }
            if (!moved.isEmpty())
                Add(Kind::Warns,
                    QStringLiteral("%1, not at 0x8000, so ESP-IDF places the partitions that "
                                   "have no offset after it: %2. Give them offsets in the file "
                                   "where they must stay, or %3.%4")
                        .arg(where, moved.join(QLatin1String(", ")), back, Precedence(setting)));
        }
        if (offset % SectorSize != 0)
            Add(Kind::Warns,
                QStringLiteral("%1, which is not a multiple of 0x1000 (one flash sector) as "
                               "ESP-IDF asks; the table then shares a sector with what lies "
                               "before it. Choose %2 such as %3 in idf.py menuconfig.%4")
                    .arg(where, MenuOffset, PythonHex(offset / SectorSize * SectorSize),
                         Precedence(setting)));
    }

    void CheckFlashSize()
    {
        if (!Placement.Refusal.isEmpty())
            return;
        const ConfigValue setting = Config.FlashSize();
        const qint64 end = TableEnd(Placement);
        const QString refusal = FlashRefusal(end, Config.FlashBytes());
        if (refusal.isEmpty())
            return;
        QString fix = QStringLiteral("No flash size ESP-IDF offers holds them: make the table "
                                     "smaller.");
        for (const qint64 megabytes : FlashSizeChoiceMegabytes()) {
            if (megabytes * MB < end)
                continue;
            fix = QStringLiteral("Choose %1 → %2 MB in idf.py menuconfig, or write "
                                 "CONFIG_ESPTOOLPY_FLASHSIZE_%2MB=y in %3.%4")
                      .arg(MenuFlashSize, QString::number(megabytes), FixFile, Precedence(setting));
            break;
        }
        Add(Kind::Refuses,
            QStringLiteral("the partitions end at %1, beyond the project's %2 flash (%3), so %4: "
                           "“%5” %6")
                .arg(FormatHex(end, 6), SizeText(Config.FlashBytes()), Origin(setting), Stops(),
                     refusal, fix));
    }

    void CheckFlashSizeText()
    {
        const std::optional<ConfigValue> text = Config.FlashSizeText();
        const QString effective = QStringLiteral("%1MB").arg(Config.FlashBytes() / MB);
        if (!text || text->Value == effective)
            return;
        QString size = QStringLiteral("<size>");
        for (const qint64 megabytes : FlashSizeChoiceMegabytes()) {
            if (text->Value == QStringLiteral("%1MB").arg(megabytes))
                size = text->Value;
        }
        Add(Kind::Warns,
            QStringLiteral("%1 sets CONFIG_ESPTOOLPY_FLASHSIZE=\"%2\", which the build ignores: "
                           "the flash size follows %3, which is %4 (%5). Write "
                           "CONFIG_ESPTOOLPY_FLASHSIZE_%6=y there instead.%7")
                .arg(text->File, EscapedConfigString(text->Value), MenuFlashSize,
                     SizeText(Config.FlashBytes()), Origin(Config.FlashSize()), size,
                     Precedence(Config.FlashSize())));
    }

    void CheckAppSize()
    {
        const QString descriptionPath =
            Context.Absolute(QStringLiteral("build/project_description.json"));
        const ProjectFileText &description = Files.Read(descriptionPath);
        const QString shown = Context.Shown(descriptionPath);
        const QString unchecked = QStringLiteral("the last build's app size goes unchecked");
        if (description.state == ProjectFileText::State::Unreadable) {
            Verdict.findings.append(UnreadableFinding(shown, description.reason, unchecked));
            return;
        }
        if (description.state != ProjectFileText::State::Read)
            return;
        const QJsonDocument json = QJsonDocument::fromJson(description.text.toUtf8());
        if (!json.isObject()) {
            Verdict.findings.append(UnreadableFinding(
                shown, QStringLiteral("it is not the JSON object ESP-IDF writes"), unchecked));
            return;
        }
        // The description lies in the build folder it names as build_dir;
        // its own folder stays right when the project has moved since.
        const QString binaryName = QFileInfo(json.object().value(u"app_bin").toString()).fileName();
        if (binaryName.isEmpty())
            return;
        const QString binaryPath = QFileInfo(descriptionPath).dir().filePath(binaryName);
        const std::optional<qint64> binarySize = RegularFileSize(binaryPath);
        if (!binarySize)
            return;
        const TablePlacement &placement =
            Placement.Refusal.isEmpty() ? Placement : PlaceTable(Context.Table, DefaultTableOffset);
        QList<PlacedPartition> apps;
        for (const PlacedPartition &partition : placement.Partitions) {
            if (partition.Entry->Type == AppPartitionType)
                apps.append(partition);
        }
        if (apps.isEmpty())
            return;
        JudgeAppSize(apps, Context.Shown(binaryPath), binaryName, *binarySize);
    }

    // As check_sizes.py compares the binary with the app partitions.
    void JudgeAppSize(const QList<PlacedPartition> &Apps, const QString &Shown, const QString &Name,
                      qint64 Size)
    {
        const qint64 smallest =
            std::min_element(Apps.cbegin(), Apps.cend(), [](const auto &A, const auto &B) {
                return A.Size < B.Size;
            })->Size;
        const QString binary =
            QStringLiteral("the last build's app binary %1 (%2 bytes)").arg(Shown, PythonHex(Size));
        if (smallest >= Size) {
            const double free = static_cast<double>(smallest - Size) / smallest;
            if (free >= NearlyFullShare)
                return;
            const QString percent = QString::number(std::nearbyint(free * 100));
            Add(Kind::Warns,
                QStringLiteral("%1 leaves %2% of the smallest app partition (%3) free, so the "
                               "build warns: “The smallest app partition is nearly full (%2% "
                               "free space left)!” Give the app partitions more room before the "
                               "app outgrows them.")
                    .arg(binary, percent, SizeText(smallest)));
            return;
        }
        QStringList small;
        for (const PlacedPartition &app : Apps) {
            if (app.Size < Size)
                small.append(
                    QStringLiteral("%1 (%2)").arg(Quoted(app.Entry->Name), SizeText(app.Size)));
        }
        const QString needed = SizeText((Size + SectorSize - 1) / SectorSize * SectorSize);
        const QString which =
            Apps.size() == 1 ? QStringLiteral("app partition is")
            : small.size() == Apps.size()
                ? QStringLiteral("All app partitions are")
                : QStringLiteral("%1/%2 app partitions are").arg(small.size()).arg(Apps.size());
        const QString tool =
            QStringLiteral("%1 too small for binary %2 size %3").arg(which, Name, PythonHex(Size));
        if (small.size() == Apps.size())
            Add(Kind::Refuses,
                QStringLiteral("%1 fits no app partition of this table (%2), so %3: “%4” Make "
                               "the app partitions at least %5, or the app smaller.")
                    .arg(binary, small.join(QLatin1String(", ")), Stops(), tool, needed));
        else
            Add(Kind::Warns,
                QStringLiteral("%1 does not fit %2, so the build warns: “%3”, and an update "
                               "into such a partition fails. Make every app partition at least "
                               "%4.")
                    .arg(binary, small.join(QLatin1String(", ")), tool, needed));
    }

    const JudgeContext &Context;
    const CMakeSettings CMake;
    ProjectFiles Files;
    SdkConfig Config;
    TablePlacement Placement;
    QString FixFile;
    bool Ignored = false; // the build reads another table than this file
};

} // namespace

ProjectVerdict JudgeEspIdf(const JudgeContext &Context, const QList<CMakeCommand> &Commands)
{
    return EspIdfJudge(Context, Commands).Run();
}
