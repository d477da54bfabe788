// The shared look as it is drawn: every colour is read back from a grab of the window.
#include "config/ini_store.h"
#include "config/local_files.h"
#include "fixtures/qt_helpers.h"
#include "fixtures/temp_root.h"
#include "ui/basedesk.h"
#include "ui/main_window.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test writes both slots, builds a basedesk on a MainWindow, shows it and keeps one grab.
// Colour checks compare exact RGB values, so a colour one unit off fails them.
class Look : public ::testing::Test {
  protected:
    // Local files must exist before the context is taken, since configure loads the config through
    // ctx.config_path(). Timings are in milliseconds.
    void SetUp() override {
        ASSERT_TRUE(prepare_local_files(root.root()).ok());
        ctx = root.context();
        ctx.endpoints.rest_server2 = "127.0.0.1:9/orvel/Orvel.aspx";
        ctx.endpoints.rest_server3 = "127.0.0.1:9";
        ctx.timing.failure_pause_ms = 5;
        ctx.timing.poll_interval_ms = 60000;
    }
    // Both slots' port and code over the first-start text.
    void configure(const char* port1, const char* code1, const char* port2, const char* code2) {
        // Loads what is on disk, so other keys keep their earlier values. The ASSERT on save
        // returns from configure alone; the calling test carries on.
        auto store = IniStore::load(ctx.config_path());
        store->set("DEVICE1", "comport", port1);
        store->set("DEVICE1", "regcode", code1);
        store->set("DEVICE2", "comport", port2);
        store->set("DEVICE2", "regcode", code2);
        ASSERT_TRUE(store->save(ctx.config_path()).ok());
    }
    void start() {
        desk = std::make_unique<basedesk>(&window, ctx);
        settle();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The grab is taken once, after exposure; count and expect_colors read only this image.
        shot = window.grab().toImage();
    }
    QWidget* widget(const QString& name) {
        // Searches all descendants by object name and returns null when none matches, which the
        // banner test uses to show that the slot rows are absent.
        return window.centralWidget()->findChild<QWidget*>(name);
    }
    QLabel* text_of(const QString& name) {
        QWidget* w = widget(name);
        return w ? w->findChild<QLabel*>("text") : nullptr;
    }
    QRect rect_of(const QWidget* w) const {
        return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
    }
    // Pixels of exactly `color` that the widget covers on the grab.
    int count(const QWidget* w, const char* color) const {
        // Clipped to the image, so only pixels the grab holds are counted; a widget wholly outside
        // counts 0.
        const QRect r = rect_of(w).intersected(shot.rect());
        const QRgb want = QColor(color).rgb();
        int n = 0;
        // QRect's bottom() and right() are inclusive: a rect at x 0 that is 650 wide ends at 649.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += shot.pixel(x, y) == want ? 1 : 0;
        return n;
    }
    // The widget's background: most of its pixels; its text: solid strokes of the colour.
    void expect_colors(const QWidget* w, const char* text, const char* background,
                       const char* name) const {
        // ASSERT in a void helper returns only from the helper, so a missing widget is reported by
        // name and the test goes on.
        ASSERT_NE(w, nullptr) << name;
        const int area = w->width() * w->height();
        // More than half the area: a 650 by 50 widget needs over 16250 background pixels.
        EXPECT_GT(count(w, background), area / 2) << name << " background";
        // Only exact matches count, so blended stroke edges add nothing; at least 16 are needed.
        EXPECT_GT(count(w, text), 15) << name << " text";
    }

    TempRoot root;
    AppContext ctx;
    MainWindow window;
    std::unique_ptr<basedesk> desk;
    QImage shot;
};

TEST_F(Look, HeaderAndFooterOfBothScreens) {
    // An empty code leaves slot 1 unenrolled, giving the settings screen; "57" gives the data
    // screen. Both passes reuse one window.
    for (const char* code : {"", "57"}) {
        configure("NONE", code, "NONE", "");
        start();
        SCOPED_TRACE(*code ? "data screen" : "settings screen");
        QWidget* header = widget("header");
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->width(), 650);
        expect_colors(header, "#0000FF", "#FFFFFF", "header");
        // Blue strokes alone would pass a partly blue title; zero black pixels in the title label
        // rules out black text.
        EXPECT_EQ(count(text_of("header"), "#000000"), 0) << "the title is blue, not black";
        const QFont title = text_of("header")->font();
        EXPECT_EQ(title.pointSize(), 20);
        EXPECT_TRUE(title.bold());
        auto* logo = header->findChild<QLabel*>("image");
        EXPECT_EQ(logo->pixmap().size(), QSize(40, 40));
        // Logo and title sit together in the middle of the label.
        const int left_gap = logo->x();
        // right() is inclusive, hence the - 1. In a 650 wide header, a title ending at 599 leaves
        // a gap of 50, and a logo at x 45 is within the 12 allowed.
        const int right_gap = header->width() - text_of("header")->geometry().right() - 1;
        EXPECT_LE(std::abs(left_gap - right_gap), 12) << left_gap << " " << right_gap;

        auto* footer = widget("footer");
        expect_colors(footer, "#000000", "#FFFF7F", "footer");
        EXPECT_EQ(footer->font().pointSize(), 10);
        EXPECT_TRUE(footer->font().bold());
        // The window's own background shows below the footer.
        EXPECT_EQ(shot.pixel(window.width() - 2, window.height() - 2), QColor("#ECECFF").rgb());
        window.hide();
    }
}

// Builds the desk by hand so change_to_data runs before the window is shown. The grab then holds
// the data screen with neither slot enrolled.
TEST_F(Look, BannerWhenNoSlotIsEnrolled) {
    configure("NONE", "", "NONE", "");
    ctx.messages = root.messages;
    desk = std::make_unique<basedesk>(&window, ctx);
    change_to_data(&window, ctx);
    settle();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shot = window.grab().toImage();
    QWidget* banner = widget("banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->size(), QSize(650, 535));
    expect_colors(banner, "#FF0000", "#ECECFF", "banner");
    EXPECT_EQ(text_of("banner")->text(), "Not Registed, please register first!");
    EXPECT_EQ(text_of("banner")->textFormat(), Qt::PlainText);
    EXPECT_EQ(text_of("banner")->font().pointSize(), 20);
    EXPECT_EQ(banner->findChild<QLabel*>("image")->pixmap().size(), QSize(100, 100));
    EXPECT_EQ(widget("slot1_model"), nullptr);
}

TEST_F(Look, PanelTextsAndColours) {
    // An empty code2 gives slot 2 a port but no code, and the reading shows red; "58" enrols it
    // and the reading is green.
    const struct {
        const char* name;
        const char* code2;
        const char* regno;
        const char* value_color;
    } cases[] = {
        {"port_without_code", "", "Reg No:N/A", "#FF0000"},
        {"enrolled", "58", "Reg No:58", "#008000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Slot 1 enrolled without a port: the connection-error panel. Slot 2 on a port that
        // cannot be opened: the five rows.
        configure("NONE", "57", "/nonexistent/tty", c.code2);
        start();
        QWidget* error = widget("slot1_connection_error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->size(), QSize(320, 195));
        EXPECT_EQ(text_of("slot1_connection_error")->text(), "DEVICE1 \nConnection error!");
        EXPECT_EQ(text_of("slot1_connection_error")->font().pointSize(), 14);
        expect_colors(error, "#FF0000", "#FFE0E0", "connection error");

        // 320 pixels at least, stretched across the column.
        EXPECT_EQ(widget("slot2_model")->height(), 50);
        EXPECT_EQ(widget("slot2_model")->width(), widget("slot2_regno")->width());
        EXPECT_GE(widget("slot2_model")->width(), 320);
        expect_colors(widget("slot2_model"), "#000000", "#E0FFE0", "model");
        EXPECT_EQ(text_of("slot2_model")->text(), "UWE-1705");
        auto* regno = qobject_cast<QLabel*>(widget("slot2_regno"));
        EXPECT_EQ(regno->text(), c.regno);
        expect_colors(regno, "#000000", "#E0FFE0", "reg no");
        EXPECT_EQ(text_of("slot2_port")->text(), "/nonexistent/tty:(KG)");
        expect_colors(widget("slot2_port"), "#000000", "#E0FFE0", "port");
        auto* value = qobject_cast<QLabel*>(widget("slot2_readvalue"));
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
        EXPECT_EQ(value->font().pointSize(), 20);
        expect_colors(value, c.value_color, "#E0FFE0", "reading");
        // Only the unenrolled case checks the reading's text; the enrolled one checks colour
        // alone.
        if (!*c.code2) {
            EXPECT_EQ(value->text(), "Not Registered");
        }
        window.hide();
    }
}

// header_at is the header's origin in the screen frame. footer_below is the gap from the footer's
// bottom edge to the frame's bottom edge: settings screen (3,1) and 5, data screen (0,5) and 10.
TEST_F(Look, PaddingsAndSpacerRows) {
    const struct {
        const char* code;
        QPoint header_at;
        int footer_x, footer_below;
    } cases[] = {{"", {3, 1}, 3, 5}, {"57", {0, 5}, 3, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.code ? "data screen" : "settings screen");
        configure("NONE", c.code, "NONE", "");
        start();
        QWidget* frame = widget("screen_frame") ? widget("screen_frame")
                                                : window.findChild<QWidget*>("screen_frame");
        QWidget* header = widget("header");
        QWidget* footer = widget("footer");
        EXPECT_EQ(header->mapTo(frame, QPoint(0, 0)), c.header_at);
        EXPECT_EQ(footer->mapTo(frame, QPoint(0, 0)).x(), c.footer_x);
        EXPECT_EQ(frame->height() - footer->mapTo(frame, QPoint(0, footer->height())).y(),
                  c.footer_below);
        if (*c.code) {
            // The six tall spacer rows above the footer fill the screen's whole width.
            const QPoint at = footer->mapTo(&window, QPoint(0, -c.footer_below - 20));
            const QPoint left = frame->mapTo(&window, QPoint(0, 0));
            int lavender = 0;
            // Exactly 650 pixels from the frame's left edge on that row; each must be the
            // lavender.
            for (int x = left.x(); x < left.x() + 650; ++x)
                lavender += shot.pixel(x, at.y()) == QColor("#ECECFF").rgb() ? 1 : 0;
            EXPECT_EQ(lavender, 650);
        }
        window.hide();
    }
}

// Runs on the files prepare_local_files wrote, without configure. window_offsets maps the primary
// screen's size to the expected top-left of the frame.
TEST_F(Look, WindowStandsWhereTheOffsetsPutIt) {
    start();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The offsets place the outer frame, title bar included.
    EXPECT_EQ(window.frameGeometry().topLeft(), window_offsets(screen)) << screen.width();
    // 660 by 650 is the window's own size, without the frame.
    EXPECT_EQ(window.size(), QSize(660, 650));
}

}  // namespace
