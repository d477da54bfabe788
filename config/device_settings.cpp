#include "config/device_settings.h"

Expected<DeviceSettings> read_device_settings(const IniStore& store, const QString& slot) {
    DeviceSettings d;
    QString error;
    auto text = [&](const char* key, QString& out) {
        if (!error.isEmpty()) {
            return;
        }
        auto v = store.get(slot, QLatin1String(key));
        v ? void(out = *v) : void(error = v.error());
    };
    auto number = [&](const char* key, int& out) {
        if (!error.isEmpty()) {
            return;
        }
        auto v = store.get_int(slot, QLatin1String(key));
        v ? void(out = *v) : void(error = v.error());
    };
    text("comport", d.comport);
    number("baudrate", d.baudrate);
    number("databit", d.databit);
    text("stopbits", d.stopbits);
    text("parity", d.parity);
    text("zero_command", d.zero_command);
    text("command", d.command);
    text("equipement_model", d.equipement_model);
    text("regcode", d.regcode);
    text("units", d.units);
    if (!error.isEmpty()) {
        return Expected<DeviceSettings>::failure(error);
    }
    return d;
}

QString slot_for_display_name(const QString& text) {
    return text == device_name_list[1] ? device_list[1] : device_list[0];
}
