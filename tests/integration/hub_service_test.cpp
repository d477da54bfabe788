#include "hub_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Got {
    int status = 0;
    QByteArray body;
};

Got get(const QString& url) {
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

class HubServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(service.open_database()) << service.database_error().toStdString();
        ASSERT_TRUE(service.start(QHostAddress::LocalHost, 0));
        base = QString("http://127.0.0.1:%1").arg(service.port());
        service.on_upload = [this](const QString& e, const QString& id, const QString& v) {
            uploads << e + " " + id + " " + v;
        };
    }
    QTemporaryDir dir;
    HubService service{dir.path() + "/hub.sqlite"};
    QString base;
    QStringList uploads;
};

TEST_F(HubServiceTest, EnrolsUploadsAndShowsStatus) {
    const QString enrol = base + "/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL?MAC_NO=";
    const Got first = get(enrol + "00:1a:2b:3c:4d:5eCOM3%20");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"([{"REG_id":101}])");
    EXPECT_EQ(get(enrol + "00:1a:2b:3c:4d:5eCOM3%20").body, first.body) << "same MAC, same code";
    EXPECT_EQ(get(enrol + "00:1a:2b:3c:4d:5eNONE").body, R"([{"REG_id":102}])");

    EXPECT_EQ(get(base + "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=101&XVALUE=+12.345kg").status,
              200);
    EXPECT_EQ(get(base + "/?type=SP_POST_ORVEL&ID=101&XVALUE=%3Cb%3E%20x").status, 200);
    EXPECT_EQ(uploads, (QStringList{"primary 101 +12.345kg", "secondary 101 <b> x"}));
    const QByteArray page = get(base + "/status").body;
    EXPECT_TRUE(page.contains("<meta http-equiv=\"refresh\" content=\"1\">"));
    EXPECT_TRUE(page.contains("+12.345kg"));
    EXPECT_TRUE(page.contains("&lt;b&gt; x")) << "outside data is escaped";
}

TEST_F(HubServiceTest, BadRequestsGetClientErrors) {
    QStringList rejected;
    service.on_rejected = [&](const QString& what) { rejected << what; };
    const struct {
        QString target;
        int status;
    } cases[] = {
        {"/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=1", 400},        {"/?XVALUE=1", 400},
        {"/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL", 400}, {"/nowhere", 404},
        {"/?type=x&ID=1&XVALUE=" + QString(9000, 'a'), 414},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get(base + c.target).status, c.status) << c.target.left(60).toStdString();
    }
    EXPECT_EQ(rejected.size(), 5);
    EXPECT_TRUE(uploads.isEmpty());
}

TEST_F(HubServiceTest, FailsOnPurpose) {
    service.set_failure(HubService::Failure::Error500);
    EXPECT_EQ(get(base + "/?type=a&ID=1&XVALUE=1").status, 500);
    service.set_failure(HubService::Failure::Refuse);
    EXPECT_EQ(get(base + "/?type=a&ID=1&XVALUE=1").status, 0);
    service.set_failure(HubService::Failure::None);
    EXPECT_EQ(get(base + "/?type=a&ID=1&XVALUE=1").status, 200);
    EXPECT_EQ(uploads.size(), 1);
}

}  // namespace
