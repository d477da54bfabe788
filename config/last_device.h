#pragma once

#include "common/expected.h"

#include <QString>

// The slot the settings screen showed last; a missing file or any other content is slot 1.
Expected<QString> read_last_device(const QString& path);
// Writes the slot name alone, with no line end.
Status write_last_device(const QString& path, const QString& slot);
