#pragma once

#include "common/expected.h"
#include "config/ini_store.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

inline const QStringList device_list = {QStringLiteral("DEVICE1"), QStringLiteral("DEVICE2")};
inline const QStringList device_name_list = {QStringLiteral("Digital Counter(YD)"),
                                             QStringLiteral("Digital Scale (KG)")};

// The ten keys of a slot's section, in file order.
struct DeviceSettings {
    QString comport;
    int baudrate = 0;
    int databit = 0;
    QString stopbits;
    QString parity;
    QString zero_command;
    QString command;
    QString equipement_model;
    QString regcode;
    QString units;
};

// Reads the ten keys of `slot` in file order; the first missing or malformed one is the error.
Expected<DeviceSettings> read_device_settings(const IniStore& store, const QString& slot);

// Both slots' settings, DEVICE1 then DEVICE2. A slot whose section is missing is left empty
// when `missing_section_ok`, and is the error otherwise.
using SlotSettings = std::array<std::optional<DeviceSettings>, 2>;
Expected<SlotSettings> read_slot_settings(const IniStore& store, bool missing_section_ok);

// Sets the ten keys of `slot`, creating the section when missing. A value the store refuses
// stops at once; the error is the key that was refused.
Expected<QString> write_device_settings(IniStore& store, const QString& slot,
                                        const DeviceSettings& settings);

// Maps a device combo text to a slot name; any other text is slot 1.
QString slot_for_display_name(const QString& text);
