#pragma once

#include <QByteArray>

enum class DefaultText { FirstStart, Reset };

// The 28-line text written over config.ini, with the platform's line end.
QByteArray default_config_text(DefaultText which);
