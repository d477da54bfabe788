/*
 * Maps the ten keys of a slot's section onto DeviceSettings fields through one table of member
 * pointers, so reading and writing walk the same list. Each entry fills exactly one of a text or a
 * number pointer. That choice selects get or get_int when reading, and QString::number when
 * writing. Reading stops at the first key that fails, while writing first creates the section and
 * then sets the keys in the write order.
 */
#include "config/device_settings.h"

namespace {

// The ten keys of a slot's section in file order; a key is a text or a whole number.
struct Key {
    const char* name;
    QString DeviceSettings::*text;
    int DeviceSettings::*number;
};

const Key kKeys[] = {
    {"comport", &DeviceSettings::comport, nullptr},
    {"baudrate", nullptr, &DeviceSettings::baudrate},
    {"databit", nullptr, &DeviceSettings::databit},
    {"stopbits", &DeviceSettings::stopbits, nullptr},
    {"parity", &DeviceSettings::parity, nullptr},
    {"zero_command", &DeviceSettings::zero_command, nullptr},
    {"command", &DeviceSettings::command, nullptr},
    {"equipement_model", &DeviceSettings::equipement_model, nullptr},
    {"regcode", &DeviceSettings::regcode, nullptr},
    {"units", &DeviceSettings::units, nullptr},
};

// Register sets baudrate before comport, so a section it creates starts with baudrate.
constexpr int kWriteOrder[] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9};

}  // namespace

Expected<DeviceSettings> read_device_settings(const IniStore& store, const QString& slot) {
    DeviceSettings d;
    for (const Key& k : kKeys) {
        if (k.number) {
            auto v = store.get_int(slot, QLatin1String(k.name));
            if (!v) {
                return Expected<DeviceSettings>::failure(v.error());
            }
            d.*k.number = *v;
        } else {
            auto v = store.get(slot, QLatin1String(k.name));
            if (!v) {
                return Expected<DeviceSettings>::failure(v.error());
            }
            d.*k.text = *v;
        }
    }
    return d;
}

Expected<SlotSettings> read_slot_settings(const IniStore& store, bool missing_section_ok) {
    SlotSettings settings;
    for (int i = 0; i < int(settings.size()); ++i) {
        // Only with missing_section_ok is an absent section skipped; otherwise reading its first
        // key reports the error.
        if (missing_section_ok && !store.has_section(device_list[i])) {
            continue;
        }
        auto s = read_device_settings(store, device_list[i]);
        if (!s) {
            return Expected<SlotSettings>::failure(s.error());
        }
        // The array index matches device_list, so settings[0] is DEVICE1 and settings[1] is
        // DEVICE2.
        settings[i] = *s;
    }
    return settings;
}

Expected<QString> write_device_settings(IniStore& store, const QString& slot,
                                        const DeviceSettings& d) {
    store.ensure_section(slot);
    for (int i : kWriteOrder) {
        const Key& k = kKeys[i];
        // Numbers are written in decimal; for example, baudrate 9600 becomes "9600".
        const QString value = k.number ? QString::number(d.*k.number) : d.*k.text;
        if (Status s = store.set(slot, QLatin1String(k.name), value); !s) {
            // The store's own message is dropped and only the refused key's name is returned.
            return Expected<QString>::failure(QLatin1String(k.name));
        }
    }
    // An empty string is the success value.
    return QString();
}

QString slot_for_display_name(const QString& text) {
    // Only the second display name is compared. For example, "Digital Scale (KG)" gives "DEVICE2",
    // while the first name, an empty text or anything else gives "DEVICE1".
    return text == device_name_list[1] ? device_list[1] : device_list[0];
}
