// Draws the fourteen pictures the program carries. Run once by hand after changing a picture:
//   cmake --build build --target draw_images && build/resources/draw_images resources/images
// The program itself only embeds the files this writes.
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// A square ARGB32 image cleared to transparent, so every pixel that no shape covers stays
// see-through in the saved PNG.
QImage canvas(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// The painter is a local, so it is destroyed and its drawing finished on img before paint returns
// and the caller saves the image.
void paint(QImage& img, const std::function<void(QPainter&)>& draw) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
}

QImage logo() {
    // RGB32 on a white fill rather than canvas(): this picture is saved as JPEG, which keeps no
    // alpha.
    QImage img(225, 225, QImage::Format_RGB32);
    img.fill(QColor("#FFFFFF"));
    paint(img, [](QPainter& p) {
        p.setPen(QPen(QColor("#1B3FA0"), 22));
        p.drawEllipse(QPointF(112.5, 112.5), 80, 80);
        QPainterPath wave;
        wave.moveTo(45, 120);
        wave.cubicTo(80, 60, 145, 180, 180, 105);
        p.setPen(QPen(QColor("#F08A00"), 14, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(wave);
    });
    return img;
}

QImage monitor_person() {
    QImage img = canvas(72);
    paint(img, [](QPainter& p) {
        p.setPen(QPen(QColor("#30343F"), 4));
        p.setBrush(QColor("#DDEBFF"));
        p.drawRoundedRect(QRectF(6, 8, 60, 42), 4, 4);
        p.setBrush(QColor("#30343F"));
        p.drawRect(QRectF(30, 50, 12, 8));
        p.drawRect(QRectF(20, 58, 32, 5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#2F6FD0"));
        p.drawEllipse(QPointF(36, 23), 7, 7);
        // Qt takes pie and arc angles in sixteenths of a degree; 0 to 180*16 is the upper half of
        // the rectangle, a pair of shoulders below the head.
        p.drawPie(QRectF(22, 31, 28, 26), 0, 180 * 16);
    });
    return img;
}

QImage gauge() {
    QImage img = canvas(72);
    paint(img, [](QPainter& p) {
        p.setPen(QPen(QColor("#30343F"), 5));
        p.setBrush(QColor("#FFFFFF"));
        p.drawEllipse(QPointF(36, 36), 30, 30);
        p.setPen(QPen(QColor("#3BB273"), 6, Qt::SolidLine, Qt::FlatCap));
        // The green arc runs from 90° (the top) through 110° to 200°, the red one from -20° up to
        // 90°; together they cover 220° and leave the bottom of the dial open.
        p.drawArc(QRectF(14, 14, 44, 44), 90 * 16, 110 * 16);
        p.setPen(QPen(QColor("#E15554"), 6, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(14, 14, 44, 44), -20 * 16, 110 * 16);
        p.setPen(QPen(QColor("#30343F"), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(36, 36), QPointF(52, 24));
        p.setBrush(QColor("#30343F"));
        p.drawEllipse(QPointF(36, 36), 4, 4);
    });
    return img;
}

QImage no_mail() {
    QImage img = canvas(72);
    paint(img, [](QPainter& p) {
        p.setPen(QPen(QColor("#30343F"), 3));
        p.setBrush(QColor("#FFF6D5"));
        p.drawRect(QRectF(14, 22, 44, 30));
        p.drawPolyline(QPolygonF({QPointF(14, 22), QPointF(36, 40), QPointF(58, 22)}));
        p.setPen(QPen(QColor("#D62828"), 7));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(36, 36), 30, 30);
        p.drawLine(QPointF(15, 15), QPointF(57, 57));
    });
    return img;
}

QImage simple(QColor color, int sides) {
    QImage img = canvas(72);
    paint(img, [&](QPainter& p) {
        QPolygonF shape;
        for (int i = 0; i < sides; ++i) {
            // Subtracting π/2 puts the first corner straight above the centre, since y grows
            // downward: four sides give (36,8), (64,36), (36,64), (8,36), a diamond; radius 28
            // leaves 8 pixels of margin for the 3-pixel pen.
            const double a = 2 * M_PI * i / sides - M_PI / 2;
            shape << QPointF(36 + 28 * std::cos(a), 36 + 28 * std::sin(a));
        }
        p.setPen(QPen(color.darker(150), 3));
        p.setBrush(color);
        p.drawPolygon(shape);
    });
    return img;
}

// One 72x72 32-bit image in a Windows icon file: BMP form, BGRA rows bottom-up, then the mask.
QByteArray ico(const QImage& source) {
    // ARGB32 makes each scan line a row of QRgb values, which the pixel loop below reads directly.
    const QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width();
    const int h = img.height();
    // Mask rows hold one bit per pixel, padded to 32 bits: for w = 72, (72 + 31) / 32 = 3 words,
    // so 12 bytes a row and 864 in all; pixels take 72 * 72 * 4 = 20736, so the DIB is 40 + 20736
    // + 864 = 21640 bytes.
    const int mask_row = ((w + 31) / 32) * 4;
    const quint32 pixel_bytes = w * h * 4;
    const quint32 mask_bytes = mask_row * h;
    const quint32 dib_bytes = 40 + pixel_bytes + mask_bytes;
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    // Icon directory header: reserved 0, type 1 for an icon, one image.
    s << quint16(0) << quint16(1) << quint16(1);
    // The directory entry stores width and height in one byte each, so a source wider or taller
    // than 255 does not fit; the image data starts at byte 22, after the 6-byte header and this
    // 16-byte entry.
    s << quint8(w) << quint8(h) << quint8(0) << quint8(0) << quint16(1) << quint16(32) << dib_bytes
      << quint32(6 + 16);
    // A 40-byte bitmap info header whose height is doubled because it covers the colour rows and
    // the mask together; no compression.
    s << quint32(40) << qint32(w) << qint32(h * 2) << quint16(1) << quint16(32) << quint32(0)
      << pixel_bytes << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    // Rows go bottom row first, as a bitmap with positive height stores them, each pixel as blue,
    // green, red, alpha.
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            s << quint8(qBlue(row[x])) << quint8(qGreen(row[x])) << quint8(qRed(row[x]))
              << quint8(qAlpha(row[x]));
        }
    }
    // An all-zero mask hides nothing, so transparency comes from the alpha bytes alone.
    for (quint32 i = 0; i < mask_bytes; ++i) {
        s << quint8(0);
    }
    return out;
}

bool save_png(const QImage& img, const QString& path) {
    return img.convertToFormat(QImage::Format_RGBA8888).save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // With no argument the pictures go under the current folder.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // mkpath also creates out itself when it is missing.
    QDir().mkpath(out + "/png");
    bool ok = logo().save(out + "/png/logo.jpg", "JPEG", 90);
    QFile icon(out + "/logo.ico");
    // The icon is the logo scaled to 72x72, the size ico() is described for; from here on each
    // step joins ok with &&, so after the first failure no later file is attempted.
    ok =
        ok && icon.open(QIODevice::WriteOnly) &&
        icon.write(ico(logo().scaled(72, 72, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))) > 0;
    icon.close();
    ok = ok && save_png(monitor_person(), out + "/png/mac_address.png");
    ok = ok && save_png(gauge(), out + "/png/metrics3.png");
    ok = ok && save_png(no_mail(), out + "/png/spam.png");
    // Nine plain shapes, each a file name, a fill colour and a number of corners for simple().
    const struct {
        const char* name;
        const char* color;
        int sides;
    } plain[] = {{"bit", "#4C6EF5", 4},           {"byte", "#7048E8", 6},
                 {"connect", "#12B886", 3},       {"link", "#1098AD", 8},
                 {"credit_card", "#F59F00", 4},   {"ip", "#37B24D", 5},
                 {"lan_port", "#495057", 4},      {"password", "#E03131", 6},
                 {"treasure_chest", "#B08900", 5}};
    for (const auto& p : plain) {
        ok = ok && save_png(simple(QColor(p.color), p.sides),
                            out + "/png/" + QString::fromLatin1(p.name) + ".png");
    }
    // The exit status is 0 only when every file was written.
    std::printf(ok ? "images written to %s\n" : "failed writing images to %s\n",
                out.toLocal8Bit().constData());
    return ok ? 0 : 1;
}
