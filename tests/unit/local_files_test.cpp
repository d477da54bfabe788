/*
 * Exercises start-up preparation of the local settings tree, the images carried as Qt resources,
 * and the endpoint settings. The tests show prepare_local_files creating the folders, copying the
 * images only while the images folder is absent and writing the first-start config only while
 * config.ini is absent. So a repeat start keeps user edits, and a failing step ends the start-up.
 * load_endpoints lays an optional INI file over the built-in defaults and refuses values that no
 * request could use.
 */
#include "config/local_files.h"
#include "config/default_texts.h"
#include "fixtures/temp_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

// Reads a whole file, here a ':/' resource path, giving an empty array when it cannot be opened;
// the callers treat empty as a failure.
QByteArray resource(const char* name) {
    QFile f(QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LocalFiles, FirstStartWritesTreeImagesAndFirstStartText) {
    TempRoot root;
    // Unlike the tests that call mkpath first, the root is not created here, so preparation must
    // build the whole tree.
    ASSERT_TRUE(prepare_local_files(root.root()).ok());
    for (const char* dir :
         {"ORVEL_set", "ORVEL_set/error_log", "ORVEL_set/images", "ORVEL_set/images/png"}) {
        EXPECT_TRUE(QFileInfo(root.path(dir)).isDir()) << dir;
    }
    // The carried list has fourteen entries; a resource that reads empty fails first, so an empty
    // copy on disk cannot pass the byte comparison.
    ASSERT_EQ(carried_images().size(), 14);
    for (const CarriedImage& image : carried_images()) {
        const QByteArray carried = resource(image.resource);
        ASSERT_FALSE(carried.isEmpty()) << image.resource;
        EXPECT_EQ(root.read(image.path), carried) << image.path;
    }
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), default_config_text(DefaultText::FirstStart));
    // Preparation writes no last-device file; read_last_device's fallback covers its absence.
    EXPECT_FALSE(root.exists("ORVEL_set/last_device.txt"));
}

// Checks the decoded images themselves: the listed resources have the given format and square
// size, and every carried .png is 72x72, 32-bit and has alpha.
TEST(LocalFiles, CarriedImagesHaveTheirFormatsAndSizes) {
    const struct {
        const char* resource;
        const char* format;
        int size;
    } expected[] = {{":/images/png/logo.jpg", "jpeg", 225},
                    {":/images/logo.ico", "ico", 72},
                    {":/images/png/spam.png", "png", 72},
                    {":/images/png/mac_address.png", "png", 72},
                    {":/images/png/metrics3.png", "png", 72}};
    for (const auto& e : expected) {
        QImageReader reader(QString::fromLatin1(e.resource));
        EXPECT_EQ(reader.format().toStdString(), e.format) << e.resource;
        const QImage img = reader.read();
        EXPECT_EQ(img.size(), QSize(e.size, e.size)) << e.resource;
    }
    for (const CarriedImage& image : carried_images()) {
        const QString path = QString::fromLatin1(image.resource);
        // Only PNGs are held to the alpha and depth rule; the JPEG and ICO were checked above.
        if (!path.endsWith(".png"))
            continue;
        const QImage img(path);
        EXPECT_EQ(img.size(), QSize(72, 72)) << image.resource;
        EXPECT_TRUE(img.hasAlphaChannel()) << image.resource;
        EXPECT_EQ(img.depth(), 32) << image.resource;
    }
}

// A later start leaves an edited config, a deleted image and a replaced image exactly as they are.
TEST(LocalFiles, LaterStartChangesNothingAndMissingImagesStayMissing) {
    TempRoot root;
    ASSERT_TRUE(prepare_local_files(root.root()).ok());
    root.write("ORVEL_set/config.ini", "[DEVICE1]\nregcode = 5\n");
    QFile::remove(root.path("ORVEL_set/images/png/spam.png"));
    root.write("ORVEL_set/images/png/logo.jpg", "mine");

    ASSERT_TRUE(prepare_local_files(root.root()).ok());
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), QByteArray("[DEVICE1]\nregcode = 5\n"));
    EXPECT_FALSE(root.exists("ORVEL_set/images/png/spam.png"));
    EXPECT_EQ(root.read("ORVEL_set/images/png/logo.jpg"), QByteArray("mine"));

    // Only a missing images folder brings the pictures back, and a missing config its text.
    QDir(root.path("ORVEL_set/images")).removeRecursively();
    QFile::remove(root.path("ORVEL_set/config.ini"));
    ASSERT_TRUE(prepare_local_files(root.root()).ok());
    EXPECT_TRUE(root.exists("ORVEL_set/images/png/spam.png"));
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), default_config_text(DefaultText::FirstStart));
}

// A plain file where the error_log folder belongs makes preparation fail with that path in the
// message, and config.ini, written by a later step, never appears.
TEST(LocalFiles, FileInPlaceOfFolderIsReportedWithItsPath) {
    TempRoot root;
    QDir().mkpath(root.path("ORVEL_set"));
    root.write("ORVEL_set/error_log", "not a folder");
    Status s = prepare_local_files(root.root());
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().contains(root.path("ORVEL_set/error_log"))) << s.error().toStdString();
    EXPECT_FALSE(root.exists("ORVEL_set/config.ini")) << "start-up stops at the failing step";
}

// The defaults are loopback addresses on port 8089; a missing file yields the defaults, and a file
// with an [endpoints] section overrides only the keys it sets.
TEST(Endpoints, DefaultsKeysAndBrokenFile) {
    TempRoot root;
    const Endpoints defaults = built_in_endpoints();
    EXPECT_EQ(defaults.rest_server, "127.0.0.1");
    EXPECT_EQ(defaults.rest_server2, "127.0.0.1:8089/orvel/Orvel.aspx");
    EXPECT_EQ(defaults.rest_server3, "127.0.0.1:8089");
    EXPECT_EQ(defaults.rest_port, "8089");

    auto missing = load_endpoints(root.path("ORVEL_set/endpoints.ini"), defaults);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing->rest_server2, defaults.rest_server2);

    root.write("ORVEL_set/endpoints.ini",
               "[endpoints]\nrest_server2 = hub.example:80/orvel/Orvel.aspx\n");
    auto partial = load_endpoints(root.path("ORVEL_set/endpoints.ini"), defaults);
    ASSERT_TRUE(partial.ok());
    EXPECT_EQ(partial->rest_server2, "hub.example:80/orvel/Orvel.aspx");
    EXPECT_EQ(partial->rest_server, "127.0.0.1");
    EXPECT_EQ(partial->rest_port, "8089");

    // A key with no section header is a parse error that names the file and line, as in the INI
    // store.
    root.write("ORVEL_set/endpoints.ini", "rest_server = x\n");
    auto broken = load_endpoints(root.path("ORVEL_set/endpoints.ini"), defaults);
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().contains("endpoints.ini, line 1")) << broken.error().toStdString();

    // Values every request would fail on are refused at start, naming the key.
    const struct {
        const char* line;
        const char* why;
    } unusable[] = {
        {"rest_server2 = http://hub.example/orvel/Orvel.aspx", "rest_server2 = http://"},
        {"rest_server3 = hub example",
         "rest_server3 = hub example cannot be used: it holds a blank"},
        {"rest_server = host\tname", "rest_server = host"},
    };
    // Each line holds one unusable value, either a scheme prefix on rest_server2 or a blank or tab
    // inside a host, and the error must quote the key and value.
    for (const auto& u : unusable) {
        root.write("ORVEL_set/endpoints.ini", QByteArray("[endpoints]\n") + u.line + "\n");
        auto refused = load_endpoints(root.path("ORVEL_set/endpoints.ini"), defaults);
        ASSERT_FALSE(refused.ok()) << u.line;
        EXPECT_TRUE(refused.error().contains(u.why)) << refused.error().toStdString();
    }
    root.write("ORVEL_set/endpoints.ini", "[endpoints]\nrest_server2 =\n");
    auto empty = load_endpoints(root.path("ORVEL_set/endpoints.ini"), defaults);
    ASSERT_TRUE(empty.ok());  // an empty endpoint is a deployment's choice: its uploads fail
    EXPECT_EQ(empty->rest_server2, "");
}

}  // namespace
