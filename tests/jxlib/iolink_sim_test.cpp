// The simulator's masters: their configuration and how they answer, read back with the
// library's own codec.
#include "iolink_sim.hpp"
#include "iolink_web.hpp"
#include "jx_protocol.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace devsim::iolink;
using Clock = std::chrono::steady_clock;

namespace {

// The numbers 4242 and 17 are the same in each request, so CheckReply has known values to compare
// a reply with. A null identifier names no master, which lets any master answer. SetLocalAddress
// needs the finished message, as it writes the sender's address into it.
std::vector<std::uint8_t> Request(std::uint8_t command, const char* identifier,
                                  const JxIpSettings* settings = nullptr) {
  auto r = lh::jx::BuildRequest(command, 4242, 17, identifier, settings);
  lh::jx::SetLocalAddress(r, {10, 1, 2, 99});
  return r;
}

// Runs a one-line spec through ApplyMasterSpec and returns a copy of the first master it gives. A
// refused spec is reported with its error text; if it left no master behind, at(0) then throws
// instead of reading past the end.
Master OneMaster(const std::string& spec) {
  SimConfig config;
  std::string error;
  EXPECT_TRUE(ApplyMasterSpec(spec, config, &error)) << error;
  return config.masters.at(0);
}

}  // namespace

TEST(IoLinkSim, ConfigFileWithMastersAndGeneratedOnes) {
  const char* text = R"(
# two kinds of entry
[simulator]
reply = broadcast

[master]
id = JX0042
model = IOLM 8-PL
mac = 00:C0:4E:60:00:2A
ip = 10.1.2.3/255.255.255.0/10.1.2.1
mode = wrong_counter

[generate]
count = 3
id_prefix = G
id_start = 7
ip = 10.0.0.10/255.255.255.0/10.0.0.1
mac = 00:C0:4E:61:00:FF
mode = silent
)";
  std::string error;
  const auto config = ParseConfig(text, &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->reply, "broadcast");
  ASSERT_EQ(config->masters.size(), 4u);
  EXPECT_EQ(config->masters[0].id, "JX0042");
  EXPECT_EQ(config->masters[0].mode, Mode::WrongCounter);
  EXPECT_EQ(FormatAddress(config->masters[0].stored.address), "10.1.2.3");
  const char* ids[] = {"G7", "G8", "G9"};
  const char* ips[] = {"10.0.0.10", "10.0.0.11", "10.0.0.12"};
  for (int i = 0; i < 3; ++i) {
    const Master& m = config->masters[1 + i];
    EXPECT_EQ(m.id, ids[i]);
    EXPECT_EQ(FormatAddress(m.current.address), ips[i]);
    EXPECT_EQ(m.mode, Mode::Silent);
  }
  // The second generated master has the first MAC address plus one: 00:FF becomes 01:00, so the
  // addition must carry into the fifth byte.
  EXPECT_EQ(config->masters[2].mac, (std::array<std::uint8_t, 6>{0x00, 0xC0, 0x4E, 0x61, 0x01, 0x00}));

  // Each text has one fault: an unknown mode, an unknown key, a key before any section, an unknown
  // section, and an address of three octets.
  for (const char* bad : {"[master]\nmode = loud\n", "[master]\ncolour = red\n", "id = X\n", "[other]\n",
                          "[master]\nip = 10.1.2/255.0.0.0/1.1.1.1\n"}) {
    EXPECT_FALSE(ParseConfig(bad, &error)) << bad;
  }
}

// The identifier must match as a whole: JX004 is the beginning of JX0042 and still gets no answer.
TEST(IoLinkSim, AnswersWhenTheIdentifierIsAbsentOrMatches) {
  Master m = OneMaster("id=JX0042;ip=10.1.2.3/255.255.255.0/10.1.2.1");
  const auto now = Clock::now();
  EXPECT_TRUE(Answer(m, Request(lh::jx::kDiscovery, nullptr), now));
  EXPECT_TRUE(Answer(m, Request(lh::jx::kDiscovery, "JX0042"), now));
  EXPECT_FALSE(Answer(m, Request(lh::jx::kDiscovery, "JX0043"), now));
  EXPECT_FALSE(Answer(m, Request(lh::jx::kDiscovery, "JX004"), now));
  auto notRequest = Request(lh::jx::kDiscovery, nullptr);
  // Byte 12 of the header is the command, and 2 is what a discovery reply carries there. A master
  // must not answer another master's reply.
  notRequest[12] = 2;
  EXPECT_FALSE(Answer(m, notRequest, now));
}

// wrong_counter and wrong_pid still answer, and it is CheckReply that turns them down; their
// records can be read all the same. For silent the last two columns are not used, since there is
// no reply to read.
TEST(IoLinkSim, ModesAsTheLibrarySeesThem) {
  const auto now = Clock::now();
  const auto request = Request(lh::jx::kDiscovery, nullptr);
  struct Case {
    const char* mode;
    bool answers;
    bool passesCheck;
    int status;
  } cases[] = {
      {"normal", true, true, 1},  {"wrong_counter", true, false, 1}, {"wrong_pid", true, false, 1},
      {"status0", true, true, 0}, {"silent", false, false, 0},
  };
  for (const auto& c : cases) {
    Master m = OneMaster(
        std::string("id=JX0042;model=IOLM 8-PL;version=2.1.3;ip=10.1.2.3/255.255.255.0/10.1.2.1;mode=") + c.mode);
    const auto reply = Answer(m, request, now);
    ASSERT_EQ(reply.has_value(), c.answers) << c.mode;
    if (!reply) continue;
    EXPECT_EQ(lh::jx::CheckReply(request, *reply), c.passesCheck) << c.mode;
    JxDeviceRecord record;
    lh::jx::ReadDeviceRecord(*reply, record);
    EXPECT_EQ(record.Status, c.status) << c.mode;
    EXPECT_STREQ(record.Identifier, "JX0042") << c.mode;
    EXPECT_STREQ(record.ModelName, "IOLM 8-PL") << c.mode;
    EXPECT_STREQ(record.SoftwareVersion, c.status ? "2.1.3" : "") << c.mode;  // status 0 comes before it
  }
}

// A master holds two sets of addresses. The settings command changes the stored set and reports it
// back, while the current set stays until a reboot copies the stored one over it.
TEST(IoLinkSim, IpSettingsAreStoredAndTakeEffectAtTheNextRestart) {
  Master m = OneMaster("id=S1;ip=10.1.2.3/255.255.255.0/10.1.2.1;reboot_offline_ms=60000");
  const auto now = Clock::now();
  JxIpSettings s{};
  const std::uint8_t ip[4] = {10, 1, 2, 77};
  std::memcpy(s.IpAddress, ip, 4);
  s.Dhcp = 1;
  // With -1 the flag is left out of the request, while Dhcp = 1 is sent. The mask and gateway stay
  // zero from the initialiser.
  s.SecondFlag = -1;
  std::strcpy(s.TextSetting, "Hall 2");
  const auto request = Request(lh::jx::kSetIpSettings, "S1", &s);
  const auto reply = Answer(m, request, now);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(lh::jx::CheckReply(request, *reply));
  JxIpSettings back{};
  EXPECT_TRUE(lh::jx::ReadIpSettingsReply(*reply, back));
  EXPECT_EQ(FormatAddress({back.IpAddress[0], back.IpAddress[1], back.IpAddress[2], back.IpAddress[3]}), "10.1.2.77");
  EXPECT_EQ(FormatAddress({back.SubnetMask[0], back.SubnetMask[1], back.SubnetMask[2], back.SubnetMask[3]}),
            "255.255.255.0");  // not sent, kept
  EXPECT_EQ(back.Dhcp, 1);
  EXPECT_STREQ(back.TextSetting, "Hall 2");
  EXPECT_EQ(FormatAddress(m.current.address), "10.1.2.3");

  // The reboot is itself answered, and the new address is current at once. Then the master is
  // silent for reboot_offline_ms, here 60 s: no answer at 1 s, an answer at 61 s. The time is an
  // argument, so the test need not wait.
  ASSERT_TRUE(Answer(m, Request(lh::jx::kReboot, "S1"), now));
  EXPECT_EQ(m.reboots, 1);
  EXPECT_EQ(FormatAddress(m.current.address), "10.1.2.77");
  EXPECT_FALSE(Answer(m, Request(lh::jx::kDiscovery, nullptr), now + std::chrono::seconds(1)));  // still restarting
  EXPECT_TRUE(Answer(m, Request(lh::jx::kDiscovery, nullptr), now + std::chrono::seconds(61)));
}

// ---- The web API.

TEST(IoLinkSimWeb, WritesAreKeptLocatorAndFirmwareRecorded) {
  // Requests find their master by the address it was added with. The first read gives the default
  // configuration, kept in `first` to show later that the clear brings it back.
  WebApi web;
  web.Add(OneMaster("id=JX1;ip=10.1.2.3/255.255.255.0/10.1.2.1"));
  const std::string first = web.Handle("10.1.2.3", "GET", "/api/config/data", "").body;
  // rfind with position 0 can match at the very start only, so this tests the first line of the
  // text.
  EXPECT_EQ(first.rfind("// Jaxter IO-Link master configuration\n", 0), 0u);
  EXPECT_EQ(web.Handle("10.1.2.3", "POST", "/api/config/data", "").body, "ready\n");  // no body: nothing stored
  EXPECT_EQ(web.Handle("10.1.2.3", "GET", "/api/config/data", "").body, first);
  // The text is kept byte for byte, with its CRLF line ends and comment line, and is not parsed
  // and written anew.
  const std::string written = "//DEVICE CONFIGURATION DATA\r\n\r\n{ \"a\": 1 }";
  EXPECT_EQ(web.Handle("10.1.2.3", "POST", "/api/config/data", written).status, 200);
  EXPECT_EQ(web.Handle("10.1.2.3", "GET", "/api/config/data", "").body, written);
  EXPECT_EQ(web.Handle("10.1.2.3", "PUT", "/api/action/identify", "on").status, 200);
  EXPECT_NE(web.Handle("10.1.2.3", "GET", "/api/status/data", "").body.find("\"locator\": \"on\""), std::string::npos);
  EXPECT_EQ(web.Handle("10.1.2.3", "PUT", "/api/action/identify", "blink").status, 400);
  // The clear is a GET that acts: it drops the written configuration and adds one to `clears`. The
  // locator stays on, as the snapshot below shows.
  EXPECT_EQ(web.Handle("10.1.2.3", "GET", "/api/config/clear", "").status, 200);
  EXPECT_EQ(web.Handle("10.1.2.3", "GET", "/api/config/data", "").body, first);
  EXPECT_EQ(web.Firmware("10.1.2.3", "/api/firmware/package", 1234, "ab").status, 200);
  // An unknown firmware path gets 404 and is not recorded, so the snapshot holds one upload.
  EXPECT_EQ(web.Firmware("10.1.2.3", "/api/firmware/other", 1, "ab").status, 404);
  WebMaster m;
  ASSERT_TRUE(web.Snapshot("10.1.2.3", &m));
  EXPECT_TRUE(m.locator);
  EXPECT_EQ(m.clears, 1);
  ASSERT_EQ(m.firmware.size(), 1u);
  EXPECT_EQ(m.firmware[0].size, 1234u);
  // Another address, another path: an HTML page.
  EXPECT_NE(web.Handle("10.1.2.4", "GET", "/api/config/data", "").body.find("<!DOCTYPE"), std::string::npos);
  EXPECT_NE(web.Handle("10.1.2.3", "GET", "/api/nothing", "").body.find("<!DOCTYPE"), std::string::npos);
}

TEST(IoLinkSimWeb, FaultsOnOnePathOrEvery) {
  WebApi web;
  // With web_fault_path the fault hits that path and the others still work. Without it, as for
  // master B, every path tried below fails.
  web.Add(OneMaster("id=A;ip=10.1.2.3/255.255.255.0/10.1.2.1;web_fault=html;web_fault_path=/api/config/clear"));
  web.Add(OneMaster("id=B;ip=10.1.2.4/255.255.255.0/10.1.2.1;web_fault=empty"));
  const WebReply html = web.Handle("10.1.2.3", "GET", "/api/config/clear", "");
  EXPECT_EQ(html.status, 500);
  EXPECT_NE(html.body.find("<!DOCTYPE"), std::string::npos);
  EXPECT_EQ(web.Handle("10.1.2.3", "GET", "/api/status/data", "").status, 200);
  WebMaster a;
  ASSERT_TRUE(web.Snapshot("10.1.2.3", &a));
  EXPECT_EQ(a.clears, 0);  // a failing master does not act
  for (const char* path : {"/api/config/data", "/api/status/data", "/api/config/clear"}) {
    EXPECT_EQ(web.Handle("10.1.2.4", "GET", path, "").body, "") << path;
  }
  EXPECT_EQ(web.Firmware("10.1.2.4", "/api/firmware/package", 10, "ab").body, "");
  // One method only: the configuration reads, its writes fail and change nothing.
  web.Add(
      OneMaster("id=D;ip=10.1.2.5/255.255.255.0/10.1.2.1;web_fault=html;web_fault_path=/api/config/data;"
                "web_fault_method=POST"));
  const std::string before = web.Handle("10.1.2.5", "GET", "/api/config/data", "").body;
  EXPECT_EQ(before.find("<!DOCTYPE"), std::string::npos);
  // The failed write must leave no trace, so the read after it is compared with the one taken
  // before.
  EXPECT_EQ(web.Handle("10.1.2.5", "POST", "/api/config/data", "{}").status, 500);
  EXPECT_EQ(web.Handle("10.1.2.5", "GET", "/api/config/data", "").body, before);
  std::string error;
  SimConfig config;
  // An unknown fault name refuses the whole spec.
  EXPECT_FALSE(ApplyMasterSpec("id=C;web_fault=slow", config, &error));
}
