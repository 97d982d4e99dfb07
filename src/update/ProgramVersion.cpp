#include "ProgramVersion.h"

#include "UpdateConfig.h"

#include <QSysInfo>
#include <cstdio>
#include <cstring>

QString ProgramVersion()
{
    return QString::fromLatin1(UpdateConfig::ProgramVersion);
}

static_assert(UpdateConfig::ReleaseSerial <= (1ULL << 53),
              "KIV_UPDATE_SERIAL must be a whole number from 0 to 2^53");

quint64 ProgramReleaseSerial()
{
    return UpdateConfig::ReleaseSerial;
}

QString CurrentPlatformName()
{
#if defined(Q_OS_LINUX)
    const QString System = QStringLiteral("linux");
#elif defined(Q_OS_WIN)
    const QString System = QStringLiteral("windows");
#else
    const QString System = QSysInfo::kernelType();
#endif
    return System + u'-' + QSysInfo::buildCpuArchitecture();
}

bool HandleVersionOption(int argc, char **argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0)
        return false;
    std::printf("%s\n", UpdateConfig::ProgramVersion);
    std::fflush(stdout);
    return true;
}
