#pragma once

#include "CMakeScript.h"
#include "ProjectCheck.h"

#include <QList>
#include <QString>

// Shared by the judges of the two kinds of project.

struct JudgeContext
{
    QString Folder;    // absolute, clean
    QString TableFile; // absolute, clean
    const QList<PartitionCsvEntry> &Table;

    // Path as the user knows it: relative to the project folder inside it,
    // else in full.
    QString Shown(const QString &Path) const;
    // The file name of the table ("partitions.csv"), which lies in the
    // project folder: also what a setting there writes to name it.
    QString TableName() const;
    // Whether Path names the table file, as the file system resolves both.
    bool IsTableFile(const QString &Path) const;
    // Path made absolute against the project folder and cleaned, as CMake's
    // get_filename_component(... ABSOLUTE) makes it.
    QString Absolute(const QString &Path) const;
};

// The verdict that a judge makes, finding by finding.
class VerdictMaker
{
protected:
    VerdictMaker(ProjectVerdict::Kind Project, const QString &Folder);

    // Adds a finding; any but an Unreadable one judges the table.
    void Add(ProjectFinding::Kind What, const QString &Message);

    ProjectVerdict Verdict;
    bool Judged = false; // a finding other than Unreadable was made
};

// "Project: <file> cannot be read, so <Consequence>: <Reason>."
ProjectFinding UnreadableFinding(const QString &Shown, const QString &Reason,
                                 const QString &Consequence);

// A size in MB or KB where it is a whole number of them, else in bytes.
QString SizeText(qint64 Bytes);

ProjectVerdict JudgeEspIdf(const JudgeContext &Context, const QList<CMakeCommand> &Commands);
ProjectVerdict JudgePlatformIo(const JudgeContext &Context, const QString &IniText);
