// The power actions reach logind as calls that respect its inhibitors: PowerOff and Hibernate
// with "interactive" false, against python-dbusmock's logind on a private bus.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <string>

#include "support/test_support.h"
#include "ui/main/power_logind.h"

using namespace tw;

namespace {

// A private bus with the mock logind on it, for as long as the object lives.
class MockLogind {
public:
    MockLogind() {
        bus_.setProgram("dbus-daemon");
        bus_.setArguments({"--session", "--nofork", "--print-address"});
        bus_.start();
        if (!bus_.waitForStarted(10000) || !bus_.waitForReadyRead(10000)) return;
        address_ = bus_.readLine().trimmed().toStdString();
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(address_));
        mock_.setProcessEnvironment(Env);
        mock_.setProgram("/usr/bin/python3");
        mock_.setArguments({"-m", "dbusmock", "--system", "--template", "logind"});
        mock_.start();
        mock_.waitForStarted(10000);
    }
    ~MockLogind() {
        for (QProcess* P : {&mock_, &bus_}) {
            P->terminate();
            if (!P->waitForFinished(5000)) P->kill();
            P->waitForFinished(5000);
        }
    }
    const std::string& Address() const { return address_; }
    // The calls of a method the mock recorded, as python prints their arguments.
    std::string Calls(const std::string& Method) const {
        const auto R = twtest::RunProgram(
            {"/usr/bin/python3", "-c",
             "import dbus,sys\n"
             "b=dbus.bus.BusConnection(sys.argv[1])\n"
             "o=b.get_object('org.freedesktop.login1','/org/freedesktop/login1')\n"
             "for c in o.GetMethodCalls(sys.argv[2], dbus_interface='org.freedesktop.DBus.Mock'):\n"
             "    print([bool(a) for a in c[1]])\n",
             address_, Method});
        return R.out;
    }

private:
    QProcess bus_, mock_;
    std::string address_;
};

TEST(PowerActions, LogindGetsCallsThatRespectItsInhibitors) {
    MockLogind Logind;
    ASSERT_FALSE(Logind.Address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", Logind.Address().c_str(), 1);
    TLogindPowerActions Power;
    std::string Error;
    // The mock takes a moment to own its name.
    bool Done = false;
    for (int I = 0; I < 100 && !Done; ++I) {
        Done = Power.PowerOff(Error);
        if (!Done) twtest::PumpFor(100);
    }
    ASSERT_TRUE(Done) << Error;
    EXPECT_TRUE(Power.Hibernate(Error)) << Error;
    EXPECT_EQ(Logind.Calls("PowerOff"), "[False]\n");
    EXPECT_EQ(Logind.Calls("Hibernate"), "[False]\n");
}

}  // namespace
