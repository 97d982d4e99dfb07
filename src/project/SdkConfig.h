#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// The settings of an ESP-IDF project that decide what its build does with a
// partition table, read from its sdkconfig files the way ESP-IDF's config
// tool (kconfgen of esp-idf-kconfig) reads them:
//
// - The build hands kconfgen every defaults file, each followed by its
//   ".<target>" variant where one exists, and then sdkconfig. kconfgen loads
//   them in that order into one configuration without clearing it between
//   files, so a later file overrides an earlier one symbol by symbol: the
//   defaults files only decide what sdkconfig does not set. As every line of
//   an sdkconfig that kconfgen wrote sets its symbol, an existing sdkconfig
//   decides everything it lists, and a change to sdkconfig.defaults shows
//   only once idf.py menuconfig makes it in sdkconfig, or sdkconfig is
//   deleted and made afresh.
// - esp-idf-kconfig 3 marks a value that merely follows the Kconfig default
//   with a "# default:" line before it (ESP-IDF 6.1 onwards). Such a value
//   in sdkconfig ranks below the defaults files, above ESP-IDF's own
//   default. Earlier tools read that line as a comment and never write it;
//   in a defaults file it is read as a comment here too.
// - Lines: "CONFIG_NAME=value" from the line's first character; "# CONFIG_NAME
//   is not set" means n; any other line starting with '#' is a comment, any
//   other line is ignored, trailing white space is dropped. In a defaults
//   file each line is stripped at both ends first, and "CONFIG_NAME=" with
//   nothing after it means n.
// - A bool takes a value starting with y or n; a string takes a value in
//   double quotes, where a backslash keeps the next character as it is; a
//   hex number is read as Python's int(value, 16) reads it. A value that
//   does not fit its symbol is ignored.
// - A choice (the partition table, the flash size) takes the option last
//   set to y, within a file and across files. Setting an option to n does
//   not leave the choice: "# CONFIG_PARTITION_TABLE_CUSTOM is not set" alone
//   keeps the custom table selected; only another option set to y changes it.
// - A symbol without a prompt ignores what a file sets: its value follows
//   from the others. CONFIG_ESPTOOLPY_FLASHSIZE="4MB" is such a symbol; the
//   flash size comes from the CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y choice alone.

// Where a setting's value comes from, lowest precedence first.
enum class ConfigOrigin
{
    Kconfig,          // ESP-IDF's default
    SdkconfigDefault, // a "# default:" value recorded in sdkconfig
    DefaultsFile,     // a defaults file (File names it)
    Sdkconfig         // a line of sdkconfig (File names it)
};

struct ConfigValue
{
    QString Value; // a choice: the selected option's name without CONFIG_
    ConfigOrigin Origin = ConfigOrigin::Kconfig;
    QString File; // as shown to the user
};

class SdkConfig
{
public:
    // Loads the text of a defaults file, in the build's order.
    void LoadDefaults(const QString &Text, const QString &File);
    // Loads the text of sdkconfig, after every defaults file.
    void LoadSdkconfig(const QString &Text, const QString &File);

    // PARTITION_TABLE_SINGLE_APP, PARTITION_TABLE_CUSTOM, ...
    ConfigValue PartitionTable() const;
    // The file name CONFIG_PARTITION_TABLE_CUSTOM_FILENAME gives, unescaped.
    ConfigValue CustomTableFile() const;
    ConfigValue TableOffsetText() const;
    qint64 TableOffset() const;
    // ESPTOOLPY_FLASHSIZE_2MB, ...
    ConfigValue FlashSize() const;
    qint64 FlashBytes() const;
    // The last value a file gave CONFIG_ESPTOOLPY_FLASHSIZE, which the
    // build ignores.
    std::optional<ConfigValue> FlashSizeText() const;

private:
    struct Assignment
    {
        QString Name;
        QString Value; // as written after '=', or "n" for "is not set"
        ConfigOrigin Origin;
    };
    void Load(const QList<Assignment> &Assignments, const QString &File);
    void Set(QHash<QString, ConfigValue> &Values, const QString &Key, const ConfigValue &Value);

    QHash<QString, ConfigValue> Settings; // by symbol name
    QHash<QString, ConfigValue> Choices;  // by choice name
    std::optional<ConfigValue> LastFlashSizeText;
};

// The choice options of the partition table and their menuconfig prompts.
QString PartitionTablePrompt(const QString &Option);

// The flash size options, smallest first: ESPTOOLPY_FLASHSIZE_1MB ... 128MB.
QList<qint64> FlashSizeChoiceMegabytes();

// kconfgen's escaping of a string value: a backslash before '"' and '\'.
QString EscapedConfigString(const QString &Text);

// ESP-IDF's default partition table offset.
inline constexpr qint64 DefaultTableOffset = 0x8000;
