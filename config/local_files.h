#pragma once

#include "common/expected.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The fourteen image files, in the order they are written: path below root_path, resource.
struct CarriedImage {
    const char* path;
    const char* resource;
};
const QList<CarriedImage>& carried_images();

// The default root: C:/ORVEL_Hub/ on Windows, the home folder's ORVEL_Hub/ elsewhere.
QString default_root_path();

// Creates the missing folders one level at a time, the images when their folder is new,
// and the first-start configuration when it is missing. Never changes what exists.
Status prepare_local_files(const QString& root_path);

// The start-up time stamp, "%Y-%m-%d %H:%M:%S".
QString format_nowtime(const QDateTime& t);
