// webdevsim's device behaviour without sockets: the specs it takes, the styles it speaks and
// the faults it injects.
#include "websim.hpp"

#include <gtest/gtest.h>

namespace devsim::web {
namespace {

// Parses a spec that the caller expects to be valid. A refused spec records a failure with the
// parser's message and yields a device built from a default spec, so an empty optional is never
// dereferenced.
WebDevice Make(const std::string& spec) {
  std::string error;
  auto s = ParseWebDeviceSpec(spec, &error);
  EXPECT_TRUE(s) << error;
  return WebDevice(s ? *s : WebDeviceSpec{});
}

// The pairs mark the limits: 32 ports pass and 33 fail, a drip_ms of 500 passes and 0 fails. A
// missing address, an unknown key and a key without "=" each refuse the whole spec.
TEST(WebSim, SpecsAreCheckedKeyByKey) {
  struct Case {
    const char* spec;
    bool ok;
  } cases[] = {{"address=10.0.0.1", true},
               {"address=10.0.0.1;ports=32;secure=1;style=new;drop=42_01;slow_ms=5", true},
               {"address=10.0.0.1;drip=EXTRA;drip_ms=500", true},
               {"address=10.0.0.1;drip_ms=0", false},
               {"ports=4", false},
               {"address=10.0.0.1;ports=33", false},
               {"address=10.0.0.1;style=odd", false},
               {"address=10.0.0.1;colour=red", false},
               {"address=10.0.0.1;ports", false}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ParseWebDeviceSpec(c.spec, &error).has_value(), c.ok) << c.spec << ": " << error;
  }
}

TEST(WebSim, TheVersionSelectsTheStyle) {
  EXPECT_EQ(Make("address=1.2.3.4;version=Calvorin 8.10").DeviceStyle(), Style::kOld);
  EXPECT_EQ(Make("address=1.2.3.4;version=Calvorin 10.2").DeviceStyle(), Style::kNew);
  EXPECT_EQ(Make("address=1.2.3.4;version=PRT Modbus 4.1").DeviceStyle(), Style::kProtocol);
}

TEST(WebSim, OldStyleWritesAreReadBackAndFaultsApply) {
  WebDevice d = Make("address=1.2.3.4;version=V4.12;ports=2;drop=43_01;access_error=EMAIL");
  // Pairs are split at "&" and "=" before percent-decoding; otherwise the value a&b=c would break
  // apart. The dropped 43_01 and the 99_09 key still leave the answer at OK, so the read-back
  // below is what shows the drop.
  EXPECT_EQ(d.Handle({"POST", "/goforms/WRITE", "42_02=a%26b%3Dc&43_01=Odd&99_09=x", ""}).body, "OK");
  EXPECT_EQ(d.Setting("42_02"), "a&b=c");
  EXPECT_EQ(d.Setting("43_01"), "None");
  EXPECT_EQ(d.Handle({"POST", "/goforms/READ", "DATA=EMAIL_CONFIG", ""}).body, kAccessError);
  // The first 15 characters cover field 10 with the address from the spec and the start of field
  // 11.
  EXPECT_EQ(d.Handle({"POST", "/goforms/READ", "DATA=NETWORK_CONFIG", ""}).body.substr(0, 15), "10,\"1.2.3.4\",11");
  EXPECT_EQ(d.Handle({"POST", "/goforms/resetUnit", "factoryDefaults=1", ""}).body, "OK");
  EXPECT_EQ(d.Setting("42_02"), "9600");
  EXPECT_EQ(d.Handle({"GET", "/other", "", ""}).status, 404);
}

TEST(WebSim, NewAndProtocolWrites) {
  WebDevice n = Make("address=1.2.3.4;version=Calvorin 10.2;ports=1");
  // This style takes its settings from the request's last field, as a section with key lines, and
  // Setting joins the two names with a slash.
  EXPECT_EQ(n.Handle({"POST", "/goforms/WRITE", "", "\r\n\r\n[SERIAL1]\r\nBaudRate=1%23%25\r\n\r\n"}).body, "OK");
  EXPECT_EQ(n.Setting("SERIAL1/BaudRate"), "1#%");
  EXPECT_EQ(n.Handle({"POST", "/goforms/WRITE", "", "\r\n\r\n"}).body, "");
  WebDevice p = Make("address=1.2.3.4;version=PRT Modbus 4.1;ports=1;final_asterisk=0");
  EXPECT_EQ(p.Handle({"POST", "/goforms/READ", "DATA=WHAT_DO_YOU_HAVE", ""}).body, "MODBUS*SERIAL PORT 1*NETWORK");
  // The section is named without spaces here but read back with them. The value decodes to
  // "Baud=1200,[", and the trailing ",[" does not become part of the setting.
  EXPECT_EQ(p.Handle({"POST", "/goforms/WRITE", "SERIALPORT1=Baud%3D1200%2C%5B", ""}).body, "OK");
  EXPECT_EQ(p.Setting("SERIAL PORT 1/Baud"), "1200");
  EXPECT_EQ(p.Handle({"POST", "/goforms/WRITE", "NOPE=a%3Db", ""}).body, kAccessError);
  // The nul key matches by part of the requested name, so the MODBUS read below stays free of zero
  // bytes. The explicit length 29 is 14 characters, the zero and 14 more; without it the string
  // would end at the zero.
  WebDevice z = Make("address=1.2.3.4;version=PRT Modbus 4.1;ports=1;final_asterisk=0;nul=WHAT_DO");
  EXPECT_EQ(z.Handle({"POST", "/goforms/READ", "DATA=WHAT_DO_YOU_HAVE", ""}).body,
            std::string("MODBUS*SERIAL \0PORT 1*NETWORK", 29));
  EXPECT_EQ(z.Handle({"POST", "/goforms/READ", "DATA=MODBUS", ""}).body.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace devsim::web
