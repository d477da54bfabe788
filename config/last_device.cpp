/*
 * Remembers the last shown slot in a text file; reading falls back to device_list's first entry
 * when the file is missing or holds anything but an exact entry, such as a name followed by a line
 * end.
 */
#include "config/last_device.h"

#include "config/device_settings.h"
#include "platform/text_file.h"

Expected<QString> read_last_device(const QString& path) {
    bool missing = false;
    auto bytes = text_file::read_all(path, &missing);
    if (missing) {
        return device_list[0];
    }
    if (!bytes) {
        return Expected<QString>::failure(bytes.error());
    }
    const QString content = text_file::decode(*bytes);
    return device_list.contains(content) ? content : device_list[0];
}

Status write_last_device(const QString& path, const QString& slot) {
    return text_file::write_atomic(path, text_file::encode(slot));
}
