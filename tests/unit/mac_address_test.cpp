/*
 * Checks that format_mac writes a 48-bit value as six lower-case hex pairs and that mac_text
 * returns that form, the same on each call. stand_in_mac must map a name to a fixed 48-bit value
 * whose first octet has the multicast bit, bit 40, set.
 */
#include "platform/mac_address.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(MacText, TwelveLowerCaseDigitsInPairs) {
    EXPECT_EQ(format_mac(0x001a2b3c4d5eull), "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(format_mac(0), "00:00:00:00:00:00");
    EXPECT_EQ(format_mac(0xFFFFFFFFFFFFull), "ff:ff:ff:ff:ff:ff");
    const QRegularExpression form("^([0-9a-f]{2}:){5}[0-9a-f]{2}$");
    EXPECT_TRUE(form.match(mac_text()).hasMatch()) << mac_text().toStdString();
    EXPECT_EQ(mac_text(), mac_text());
}

TEST(MacText, StandInIsStableAndMulticast) {
    const quint64 a = stand_in_mac("machine-a");
    EXPECT_EQ(a, stand_in_mac("machine-a"));
    EXPECT_NE(a, stand_in_mac("machine-b"));
    EXPECT_LE(a, 0xFFFFFFFFFFFFull);
    EXPECT_TRUE((a >> 40) & 1) << "multicast bit of the first octet";
}

}  // namespace
