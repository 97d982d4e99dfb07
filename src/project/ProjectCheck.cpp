#include "ProjectCheck.h"

#include "CMakeScript.h"
#include "ProjectFile.h"
#include "ProjectJudge.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * 1024;

// Whether the commands include ESP-IDF's tools/cmake/project.cmake.
bool IncludesEspIdf(const QList<CMakeCommand> &Commands)
{
    for (const CMakeCommand &command : Commands) {
        if (command.Name != u"include" || command.Arguments.isEmpty())
            continue;
        const QString file = command.Arguments.first();
        const qsizetype slash = std::max(file.lastIndexOf(u'/'), file.lastIndexOf(u'\\'));
        if (file.sliced(slash + 1) == u"project.cmake")
            return true;
    }
    return false;
}

ProjectVerdict Judge(const JudgeContext &Context)
{
    const QDir folder(Context.Folder);

    const QString iniPath = folder.filePath(QStringLiteral("platformio.ini"));
    const ProjectFileText ini = ReadProjectFile(iniPath);
    if (ini.state == ProjectFileText::State::Read)
        return JudgePlatformIo(Context, ini.text);
    if (ini.state == ProjectFileText::State::Unreadable) {
        ProjectVerdict verdict;
        verdict.project = ProjectVerdict::Kind::PlatformIO;
        verdict.folder = Context.Folder;
        verdict.findings.append(UnreadableFinding(
            QStringLiteral("platformio.ini"), ini.reason,
            QStringLiteral("what PlatformIO builds with this table goes unjudged")));
        return verdict;
    }

    const ProjectFileText lists =
        ReadProjectFile(folder.filePath(QStringLiteral("CMakeLists.txt")));
    if (lists.state == ProjectFileText::State::Unreadable) {
        ProjectVerdict verdict;
        verdict.project = ProjectVerdict::Kind::EspIdf;
        verdict.folder = Context.Folder;
        verdict.findings.append(
            UnreadableFinding(QStringLiteral("CMakeLists.txt"), lists.reason,
                              QStringLiteral("whether this folder is an ESP-IDF project, and "
                                             "what its build does with this table, goes "
                                             "unjudged")));
        return verdict;
    }
    if (lists.state == ProjectFileText::State::Read) {
        const QList<CMakeCommand> commands = ReadCMakeCommands(lists.text);
        if (IncludesEspIdf(commands))
            return JudgeEspIdf(Context, commands);
    }
    ProjectVerdict verdict;
    verdict.folder = Context.Folder;
    return verdict;
}

} // namespace

QString JudgeContext::Shown(const QString &Path) const
{
    const QString relative = QDir(Folder).relativeFilePath(Path);
    if (relative.startsWith(QLatin1String("../")) || relative == u".." ||
        QDir::isAbsolutePath(relative))
        return QDir::toNativeSeparators(Path);
    return QDir::toNativeSeparators(relative);
}

QString JudgeContext::TableName() const
{
    return QFileInfo(TableFile).fileName();
}

bool JudgeContext::IsTableFile(const QString &Path) const
{
    const QString canonical = QFileInfo(Path).canonicalFilePath();
    const QString table = QFileInfo(TableFile).canonicalFilePath();
    if (!canonical.isEmpty() && !table.isEmpty())
        return canonical == table;
    return QDir::cleanPath(Path) == TableFile;
}

QString JudgeContext::Absolute(const QString &Path) const
{
    return QDir::cleanPath(QDir(Folder).absoluteFilePath(Path));
}

VerdictMaker::VerdictMaker(ProjectVerdict::Kind Project, const QString &Folder)
{
    Verdict.project = Project;
    Verdict.folder = Folder;
}

void VerdictMaker::Add(ProjectFinding::Kind What, const QString &Message)
{
    Verdict.findings.append({What, Message});
    if (What != ProjectFinding::Kind::Unreadable)
        Judged = true;
}

ProjectFinding UnreadableFinding(const QString &Shown, const QString &Reason,
                                 const QString &Consequence)
{
    return {ProjectFinding::Kind::Unreadable,
            QStringLiteral("%1 cannot be read, so %2: %3.").arg(Shown, Consequence, Reason)};
}

QString SizeText(qint64 Bytes)
{
    if (Bytes != 0 && Bytes % MB == 0)
        return QStringLiteral("%1 MB").arg(Bytes / MB);
    if (Bytes != 0 && Bytes % KB == 0)
        return QStringLiteral("%1 KB").arg(Bytes / KB);
    return QStringLiteral("%1 bytes").arg(Bytes);
}

QString ProjectFindingText(const ProjectFinding &Finding)
{
    switch (Finding.kind) {
    case ProjectFinding::Kind::Refuses:
        return QLatin1String("Project refuses: ") + Finding.message;
    case ProjectFinding::Kind::Ignores:
        return QLatin1String("Project ignores: ") + Finding.message;
    case ProjectFinding::Kind::Warns:
        return QLatin1String("Project warns: ") + Finding.message;
    case ProjectFinding::Kind::Agrees:
        return QLatin1String("Project agrees: ") + Finding.message;
    case ProjectFinding::Kind::Unreadable:
        break;
    }
    return QLatin1String("Project: ") + Finding.message;
}

ProjectVerdict JudgeProject(const QString &TableFile, const QList<PartitionCsvEntry> &Table)
{
    const QFileInfo table(TableFile);
    const JudgeContext context{QDir::cleanPath(table.absolutePath()),
                               QDir::cleanPath(table.absoluteFilePath()), Table};
    return Judge(context);
}
