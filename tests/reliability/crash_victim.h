#pragma once

#include <QString>

// What the crash victim writes, so the test knows every whole state.
struct VictimSettings {
    const char* comport;
    const char* regcode;
};
inline constexpr VictimSettings kVictimSettings[2] = {{"COM3", "111"}, {"COM4", "222"}};
inline const QString kVictimError = QStringLiteral("SerialPortError('cannot open COM3: gone')");
