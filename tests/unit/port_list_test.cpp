/*
 * Checks how extra port names, given as one string joined by the platform's list separator, are
 * appended after the system's ports. It also checks that build_port_table takes those names from
 * the environment variable and places them just before its final NONE entry.
 */
#include "enrolment/port_table.h"
#include "platform/port_enumerator.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

QStringList names(const QList<PortInfo>& ports) {
    QStringList out;
    for (const PortInfo& p : ports)
        out << p.name;
    return out;
}

// Extras keep their given order; blank or space-only entries are dropped, and a name already
// present, in the system list or earlier among the extras, is skipped; extras get a fixed
// description.
TEST(ExtraPorts, FollowTheSystemPortsInTheirOrder) {
    const QString sep = QDir::listSeparator();
    const QList<PortInfo> system = {{"ttyS0", "built-in"}, {"ttyUSB0", "adapter"}};
    const struct {
        const char* name;
        QString extra;
        QStringList expected;
    } cases[] = {
        {"none set", "", {"ttyS0", "ttyUSB0"}},
        {"one", "/run/demo/ttyORVEL1", {"ttyS0", "ttyUSB0", "/run/demo/ttyORVEL1"}},
        {"two in the given order",
         "/run/b" + sep + "/run/a",
         {"ttyS0", "ttyUSB0", "/run/b", "/run/a"}},
        {"blank entries", sep + " " + sep + "/run/a" + sep, {"ttyS0", "ttyUSB0", "/run/a"}},
        {"already listed",
         "ttyUSB0" + sep + "/run/a" + sep + "/run/a",
         {"ttyS0", "ttyUSB0", "/run/a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(with_extra_ports(system, c.extra)), c.expected) << c.name;
    }
    EXPECT_EQ(with_extra_ports({}, "/run/a").value(0).description, "from ORVEL_EXTRA_PORTS");
}

TEST(ExtraPorts, TheSystemListTakesThemFromTheEnvironmentBeforeNone) {
    const QByteArray sep(1, QDir::listSeparator().toLatin1());
    // The variable is set only around the table build, so later tests do not see it.
    qputenv("ORVEL_EXTRA_PORTS", "/tmp/orvel_b" + sep + "/tmp/orvel_a");
    const QList<PortEntry> table = build_port_table(SystemPortEnumerator().ports());
    qunsetenv("ORVEL_EXTRA_PORTS");
    ASSERT_GE(table.size(), 3);
    EXPECT_EQ(table[table.size() - 3].label, "/tmp/orvel_b");
    EXPECT_EQ(table[table.size() - 2].label, "/tmp/orvel_a");
    EXPECT_EQ(table.back().text, "NONE");
}

}  // namespace
