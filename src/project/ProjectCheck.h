#pragma once

#include "PartitionCsv.h"

#include <QList>
#include <QString>
#include <optional>

// What the build of the project a partitions.csv is saved into will do with
// it. A project is the table file's own folder when it holds an ESP-IDF
// project (a CMakeLists.txt that includes ESP-IDF's project.cmake) or a
// PlatformIO project (a platformio.ini, which wins when both are there).
//
// ESP-IDF: the settings come from sdkconfig, the defaults files
// (sdkconfig.defaults, or those a plain set(SDKCONFIG_DEFAULTS ...) in
// CMakeLists.txt names, each with its ".<target>" variant) and ESP-IDF's
// Kconfig defaults, combined as SdkConfig.h describes. The target is the
// one in build/CMakeCache.txt, else in sdkconfig or the defaults files, else
// esp32. The environment of the shell that runs idf.py (IDF_TARGET,
// SDKCONFIG_DEFAULTS) and idf.py -D options are not seen. After a build,
// build/project_description.json names the app binary, whose size is
// compared with the table's app partitions as check_sizes.py compares it.
//
// PlatformIO: each [env:NAME] whose platform is espressif32 (or that names
// no platform), with what it inherits from [env] and from the sections its
// extends option names; values that interpolate ${section.option} are not
// followed, and neither are extra_configs files.

struct ProjectFinding
{
    enum class Kind
    {
        Refuses,   // the build stops
        Ignores,   // the build uses another table than this file
        Warns,     // the build goes on, with something to know
        Agrees,    // the build uses this file as it is
        Unreadable // a project file could not be read or followed
    };
    Kind kind;
    // One or two sentences that read after the line's prefix: what the build
    // will do and how to change it (the menuconfig path, the line for
    // sdkconfig.defaults or platformio.ini). Unreadable: the file and why.
    QString message;
};

// The console line of a finding:
//   Refuses     "Project refuses: " + message
//   Ignores     "Project ignores: " + message
//   Warns       "Project warns: " + message
//   Agrees      "Project agrees: " + message
//   Unreadable  "Project: " + message
QString ProjectFindingText(const ProjectFinding &Finding);

struct ProjectVerdict
{
    enum class Kind
    {
        None,
        EspIdf,
        PlatformIO
    } project = Kind::None;
    QString folder; // the table file's folder, absolute
    // ESP-IDF: the flash size the build configures (CONFIG_ESPTOOLPY_FLASHSIZE).
    // PlatformIO: board_upload.flash_size when the ESP32 environments give
    // one size. Absent when the settings could not be read.
    std::optional<qint64> flashBytes;
    // Empty when project is None; otherwise at least one finding, in the
    // order the console shows them.
    QList<ProjectFinding> findings;
};

// TableFile: the partitions.csv just saved or opened. Table: its partitions
// as ReadPartitionCsv reads them (placed for a table at 0x8000; the judge
// places them again where the project moves the table).
//
// Looks at TableFile's folder and at the files the project's own settings
// name. Reads, never writes. Never throws. Never blocks: a named pipe or a
// device where a project file should be, an unreadable, binary or non-UTF-8
// file, or one over 1 MiB gives one Unreadable finding naming it.
ProjectVerdict JudgeProject(const QString &TableFile, const QList<PartitionCsvEntry> &Table);
