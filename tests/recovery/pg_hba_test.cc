/*
 * Checks how pg_hba.conf rules are built from host addresses and how the finished files reach the
 * coordinator and the primary segments. The first tests call the rule builder and the listing
 * parser directly. The later ones run the whole replacement against a fake executor: a first round
 * copies the old file and lists addresses on each instance, then a second round pushes a new file
 * made of the sample's comments and the built rules. The fake answers with canned listings and
 * reads each pushed file while it still exists, so tests can compare contents afterwards.
 */
#include "recovery/pg_hba.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "common/quote.h"
#include "recovery/recovery_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Answer = testing::FakeExecutor::Answer;

const std::vector<std::string> kCoordinatorAddresses = {"127.0.0.1", "10.0.0.5", "::1", "fe80::1"};
const std::vector<std::string> kSegmentAddresses = {"127.0.0.1", "10.0.0.7", "::1"};

// A bare IPv4 address gets /32 and a bare IPv6 address /128, so each matches a single host. Host
// names, keywords and addresses that already carry a prefix length pass through unchanged.
TEST(PgHbaRulesTest, AddressForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.5", "10.0.0.5/32"}, {"fe80::1", "fe80::1/128"}, {"::1", "::1/128"},
      {"samehost", "samehost"},    {"localhost", "localhost"}, {"10.1.0.0/16", "10.1.0.0/16"},
  };
  for (const auto& [address, form] : cases) EXPECT_EQ(GetCidrAddr(address), form);
}

// The coordinator's rules name the user throughout, never "all" users. Its own addresses appear
// twice, once for all databases and once for replication, because "all" in the database column of
// pg_hba.conf does not cover replication connections.
TEST(PgHbaRulesTest, CoordinatorTrustsTheUserFromItsOwnAddresses) {
  EXPECT_THAT(
      BuildSegmentPgHbaConfEntries(-1, kCoordinatorAddresses, kCoordinatorAddresses, "vtadmin"),
      ElementsAre("local\tall\tvtadmin\tident", "local\treplication\tvtadmin\tident",
                  "host\tall\tvtadmin\tlocalhost\ttrust", "host\tall\tvtadmin\t127.0.0.1/32\ttrust",
                  "host\tall\tvtadmin\t10.0.0.5/32\ttrust", "host\tall\tvtadmin\t::1/128\ttrust",
                  "host\tall\tvtadmin\tfe80::1/128\ttrust", "host\treplication\tvtadmin\tsamehost\ttrust",
                  "host\treplication\tvtadmin\tlocalhost\ttrust", "host\treplication\tvtadmin\t127.0.0.1/32\ttrust",
                  "host\treplication\tvtadmin\t10.0.0.5/32\ttrust", "host\treplication\tvtadmin\t::1/128\ttrust",
                  "host\treplication\tvtadmin\tfe80::1/128\ttrust"));
}

TEST(PgHbaRulesTest, SegmentTrustsTheCoordinatorAndTheUserFromItsOwnHost) {
  EXPECT_THAT(BuildSegmentPgHbaConfEntries(0, kSegmentAddresses, kCoordinatorAddresses, "vtadmin"),
              ElementsAre("local\tall\tall\ttrust", "local\treplication\tall\ttrust", "host\tall\tall\t::1/128\ttrust",
                          "host\treplication\tall\tsamehost\ttrust", "host\treplication\tall\t::1/128\ttrust",
                          "host\tall\tall\t127.0.0.1/32\ttrust", "host\tall\tall\t10.0.0.5/32\ttrust",
                          "host\tall\tall\t::1/128\ttrust", "host\tall\tall\tfe80::1/128\ttrust",
                          "host\tall\tvtadmin\t10.0.0.7/32\ttrust", "host\tall\tvtadmin\t::1/128\ttrust"));
  // With no coordinator addresses the middle part vanishes, and an address given as a network
  // keeps its own /16.
  EXPECT_THAT(BuildSegmentPgHbaConfEntries(1, {"10.1.0.0/16"}, {}, "vtadmin"),
              ElementsAre("local\tall\tall\ttrust", "local\treplication\tall\ttrust", "host\tall\tall\t::1/128\ttrust",
                          "host\treplication\tall\tsamehost\ttrust", "host\treplication\tall\t::1/128\ttrust",
                          "host\tall\tvtadmin\t10.1.0.0/16\ttrust"));
}

// Unquoted, "all" and "replication" are keywords and a leading + means membership in a role, so
// such names are quoted to stand for one literal role. Blanks, commas and quotes would break the
// token apart; an inner quote is doubled. Dots, dashes and dollar signs need no quoting.
TEST(PgHbaRulesTest, UserNamesMatchOnlyThatRole) {
  const std::pair<std::string, std::string> cases[] = {
      {"vtadmin", "vtadmin"},     {"vt.admin-2$", "vt.admin-2$"},
      {"all", "\"all\""},         {"replication", "\"replication\""},
      {"+admins", "\"+admins\""}, {"odd \"user\", x", "\"odd \"\"user\"\", x\""},
  };
  for (const auto& [user, token] : cases) {
    // Empty address lists are enough here, since the first coordinator rule already carries the
    // user name.
    EXPECT_EQ(BuildSegmentPgHbaConfEntries(-1, {}, {}, user)[0], "local\tall\t" + token + "\tident");
  }
}

class PgHbaFilesTest : public testing::RecoveryFixture {
 protected:
  void SetUp() override {
    RecoveryFixture::SetUp();
    std::string vthome = Path("vtdb");
    home_.Env["VTHOME"] = vthome;
    home_.Env["PGUSER"] = "vtadmin";
    ASSERT_FALSE(DefaultSystem().MakeDirectories(vthome + "/share/postgresql", 0755));
    // The sample mixes the forms the comment reader has to tell apart: a bare #, a # without a
    // blank after it, an empty line, an active rule, an indented comment and a line ending in
    // CRLF.
    Write(vthome + "/share/postgresql/pg_hba.conf.sample",
          "# PostgreSQL Client Authentication Configuration File\n#\n#comment without blank\n\n"
          "# TYPE  DATABASE        USER            ADDRESS                 METHOD\n"
          "local   all             all                                     trust\n  # indented\n# crlf\r\n");
  }

  // Each host lists the given addresses (one a line; a blank line stays
  // blank) as `ip` does, after the copy of its pg_hba.conf; rsync copies are
  // recorded with the file they would send.
  void Hosts(std::map<int, std::string> ipv4, std::map<int, std::string> ipv6, Error rsync_failure = {}) {
    // The maps and the failure are captured by copy because the callback runs after Hosts() has
    // returned. Both maps need an entry for every content asked for, since at() throws on a
    // missing one.
    executor_->OnCommand = [=, this](const cluster::ShellCommand& command, size_t) -> Answer {
      const std::string& text = command.CommandString;
      if (text.find("ip -4 address show") != std::string::npos) {
        // The marker line closes a step on both streams. The first one ends the copy, which prints
        // nothing, and the second ends the IPv4 listing; the IPv6 listing is last and has no
        // marker after it.
        const std::string done = "savr-step-done\n";
        return {done + Listing("inet", ipv4.at(command.Content)) + done + Listing("inet6", ipv6.at(command.Content)),
                {},
                done + done};
      }
      // Any other command is taken as "rsync -e ssh SOURCE ...", so the fourth word is the file to
      // send. It is read at once, as the temporary file is gone when the replacement returns, and
      // it is recorded even when the answer is a failure.
      std::istringstream words(command.Command.argv.back());
      std::string rsync, e, ssh, source;
      words >> rsync >> e >> ssh >> source;
      sent_[command.Content] = Read(source);
      sent_from_ = source;
      return {"", rsync_failure};
    };
  }

  static std::string Listing(const std::string& keyword, const std::string& addresses) {
    std::string listing = "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n";
    std::istringstream lines(addresses);
    for (std::string line; std::getline(lines, line);) {
      listing += line.empty() ? "\n" : Sprintf("    %s %s/64 scope global\n", keyword, line);
    }
    return listing;
  }

  std::map<int, std::string> sent_;
  std::string sent_from_;
};

// What the pipeline `grep KEYWORD | grep -v \"127.0.0\" | awk '{print $2}' |
// cut -d'/' -f1` printed for the same listing.
TEST(PgHbaAddressesTest, ListingsReadAsThePipelineDid) {
  const std::string listing =
      "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
      "    inet 127.0.0.1/8 scope host lo\n"
      "       valid_lft forever preferred_lft forever\n"
      "2: eth0@if5: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default\n"
      "    inet 10.0.0.5/24 brd 10.0.0.255 scope global eth0\n"
      "    inet 10.0.0.9 peer 10.0.0.10/32 scope global eth0\n"
      "    inet6 fe80::1/64 scope link\n"
      "3: inetbr: <BROADCAST> mtu 1500\n"
      "4: odd: \"127.0.0\" label\n"
      "    inet 192.168.1.1/24 scope global \"127x0y0\"";
  EXPECT_EQ(AddressLines(listing, "inet"), "127.0.0.1\n10.0.0.5\n10.0.0.9\nfe80::1\ninetbr:\n");
  EXPECT_EQ(AddressLines(listing, "inet6"), "fe80::1\n");
  EXPECT_EQ(AddressLines("", "inet"), "");
}

TEST_F(PgHbaFilesTest, SampleCommentsAreTheLinesOfCommentText) {
  EXPECT_THAT(*ReadCommentsFromSamplePgHbaConfFile(),
              ElementsAre("# PostgreSQL Client Authentication Configuration File", "#",
                          "# TYPE  DATABASE        USER            ADDRESS                 METHOD", "# crlf"));
  // The hosts answer well, so the missing sample under VTHOME is what makes the replacement fail.
  Hosts({{-1, ""}, {0, ""}, {1, ""}}, {{-1, ""}, {0, ""}, {1, ""}});
  home_.Env["VTHOME"] = Path("nowhere");
  EXPECT_THAT(ReplacePgHbaConfFiles().Message(), StartsWith("could not read contents of sample pg_hba.conf file: "));
}

// The copy and both listings are one round; a failure is reported with the
// texts of its own step, the copy's first.
TEST_F(PgHbaFilesTest, AddressesOfEveryHostIPv4First) {
  // Segment 1 has no IPv4 address and only a blank line for IPv6, which covers a host that lists
  // nothing.
  Hosts({{-1, "127.0.0.1\n10.0.0.5\n"}, {0, "127.0.0.1\n10.0.0.7\n"}, {1, ""}},
        {{-1, "::1\nfe80::1\n"}, {0, "::1\n"}, {1, "\n"}});
  ASSERT_TRUE(ReplacePgHbaConfFiles().ok());
  // Steps are joined by &&, so a failed copy stops the listings. The ":" after each listing makes
  // that step end with status 0 whatever ip returned.
  EXPECT_EQ(executor_->Runs.at(0).at(1).Command.argv.back(),
            Sprintf("{ cp %s %s; } && { echo savr-step-done; echo savr-step-done >&2; } && { ip -4 address show; :; } "
                    "&& { echo savr-step-done; echo savr-step-done >&2; } && { ip -6 address show; :; }",
                    ShellWord(Path("primary0") + "/pg_hba.conf"), ShellWord(Path("primary0") + "/pg_hba.conf.bkp")));
  EXPECT_THAT(sent_.at(-1), HasSubstr("host\tall\tvtadmin\tfe80::1/128\ttrust\n"));
  EXPECT_THAT(sent_.at(0), HasSubstr("host\tall\tvtadmin\t10.0.0.7/32\ttrust\n"));
  EXPECT_THAT(sent_.at(1), Not(HasSubstr("host\tall\tvtadmin\t1")));
  for (const char* announced : {"making a copy of restored pg_hba.conf files on coordinator and primary segments",
                                "Fetching the value of ipv4 addresses from all segments",
                                "Fetching the value of ipv6 addresses from all segments"}) {
    EXPECT_THAT(log_.Text(), HasSubstr(announced));
  }

  struct Case {
    // Put another way, this is the number of steps that ended well before the failing one.
    int failed_steps;  // on segment 1: 0 the copy, 1 the IPv4 listing, 2 the IPv6 one
    std::string returned;
    std::string reported;
  };
  const Case cases[] = {
      {0, "Error in creating pg_hba.conf files.: Failed to copy the pg_hba.conf file",
       "Error occurred while running command \"cp\" on the cluster: failed to copy the pg_hba.conf file"},
      {1, "Error in creating pg_hba.conf files.: failed to fetch ipv4 adresses from all segments",
       "Error occurred while running command \"ip -4 address show | grep inet \" on the cluster: failed to fetch ipv4 "
       "addresses from all segments"},
      {2, "Error in creating pg_hba.conf files.: failed to fetch ipv6 adresses from all segments",
       "Error occurred while running command \"ip -6 address show | grep inet6 \" on the cluster: failed to fetch ipv6 "
       "addresses from all segments"},
  };
  for (const Case& c : cases) {
    sent_.clear();
    executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t) -> Answer {
      std::string done;
      // One marker is printed per finished step, so the count of markers shows where the command
      // stopped. With failed_steps 1 there is one marker: the copy is done and the IPv4 listing is
      // the step to blame.
      for (int k = 0; k < c.failed_steps; ++k) done += "savr-step-done\n";
      if (command.Content == 1) return {done, Error::New("exit status 1"), done + "failed here"};
      return {"savr-step-done\nsavr-step-done\n", {}, ""};
    };
    EXPECT_EQ(ReplacePgHbaConfFiles().Message(), c.returned);
    EXPECT_THAT(log_.Text(), HasSubstr(c.reported + "\n\nhost: sdw2 | port: 6001 | contentId: 1"));
    EXPECT_TRUE(sent_.empty());
  }
}

TEST_F(PgHbaFilesTest, NewFilesAreCopiedIntoEveryDataDirectory) {
  Hosts({{-1, "127.0.0.1\n10.0.0.5\n"}, {0, "127.0.0.1\n10.0.0.7\n"}, {1, "127.0.0.1\n10.0.0.8\n"}},
        {{-1, "::1\nfe80::1\n"}, {0, "::1\n"}, {1, "::1\n"}});
  ASSERT_TRUE(ReplacePgHbaConfFiles().ok());

  std::string expected =
      "# PostgreSQL Client Authentication Configuration File\n#\n"
      "# TYPE  DATABASE        USER            ADDRESS                 METHOD\n# crlf\n";
  // The rules come from the builder the earlier tests check literally, so this comparison is about
  // the file's layout: sample comments first, then one rule per line, each ending in a newline.
  for (const std::string& rule : BuildSegmentPgHbaConfEntries(0, kSegmentAddresses, kCoordinatorAddresses, "vtadmin")) {
    expected += rule + "\n";
  }
  EXPECT_EQ(sent_.at(0), expected);
  EXPECT_THAT(sent_.at(-1), HasSubstr("local\tall\tvtadmin\tident\n"));
  EXPECT_THAT(sent_.at(1), HasSubstr("host\tall\tvtadmin\t10.0.0.8/32\ttrust\n"));

  // Pushed from this host, the destination one word whatever the directory holds.
  const std::vector<cluster::ShellCommand>& copies = executor_->Runs.back();
  // The last round is the push, one command per instance in the order -1, 0, 1; index 1 is
  // therefore segment 0 on sdw1.
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_THAT(copies[1].Command.argv,
              ElementsAre("bash", "-c", HasSubstr(" " + ShellWord("sdw1:" + Path("primary0") + "/pg_hba.conf"))));
  EXPECT_THAT(copies[2].Command.argv[2], StartsWith("rsync -e ssh "));
  EXPECT_THAT(log_.Text(), HasSubstr("rsync pg_hba.conf files to coordinator and primary segments"));
  EXPECT_THAT(log_.Text(),
              HasSubstr("Successfully created pg_hba.conf files on coordinator and all primary segments."));
  EXPECT_FALSE(DefaultSystem().PathExists(sent_from_));
}

// Instances that get their rules group by group: each group's round runs on
// its instances alone, and a later group's segments still name the
// coordinator's addresses, listed with the first group.
TEST_F(PgHbaFilesTest, GroupsGetTheRulesOfTheWholeCluster) {
  Hosts({{-1, "127.0.0.1\n10.0.0.5\n"}, {0, "127.0.0.1\n10.0.0.7\n"}, {1, "127.0.0.1\n10.0.0.8\n"}},
        {{-1, "::1\nfe80::1\n"}, {0, "::1\n"}, {1, "::1\n"}});
  ASSERT_TRUE(ReplacePgHbaConfFiles().ok());
  // A copy is needed because sent_ is cleared and filled again by the grouped calls below.
  const std::map<int, std::string> whole = sent_;
  sent_.clear();
  size_t runs = executor_->Runs.size();

  // The same table goes to both calls. The second runs on segment 1 alone, so the coordinator's
  // addresses can reach its rules only through what the first call left here.
  AddressTable known;
  ASSERT_TRUE(ReplacePgHbaConfFilesOn({-1, 0}, known).ok());
  ASSERT_TRUE(ReplacePgHbaConfFilesOn({1}, known).ok());

  EXPECT_EQ(sent_, whole);
  std::vector<std::set<int>> rounds;
  for (size_t k = runs; k < executor_->Runs.size(); ++k) {
    rounds.emplace_back();
    for (const cluster::ShellCommand& command : executor_->Runs[k]) rounds.back().insert(command.Content);
  }
  // Each group takes two rounds, copy with listings and then the push, and the first group
  // finishes both before the second begins.
  EXPECT_THAT(rounds, ElementsAre(std::set<int>{-1, 0}, std::set<int>{-1, 0}, std::set<int>{1}, std::set<int>{1}));
}

TEST_F(PgHbaFilesTest, FailedCopyIsReportedAndTheTemporaryFilesGo) {
  // With version 6 the log speaks of the "master", where the version used by the other tests gives
  // "coordinator".
  setup::VTDBVersion() = testing::Version(6, 27, 1);
  Hosts({{-1, "10.0.0.5\n"}, {0, "10.0.0.7\n"}, {1, "10.0.0.8\n"}}, {{-1, ""}, {0, ""}, {1, ""}},
        Error::New("exit status 23"));
  EXPECT_EQ(ReplacePgHbaConfFiles().Message(),
            "Error in creating pg_hba.conf files.: Failed to rsync pg_hba.conf file");
  EXPECT_THAT(log_.Text(), HasSubstr("rsync pg_hba.conf files to master and primary segments"));
  EXPECT_THAT(
      log_.Text(),
      HasSubstr("Error occurred while running command \"rsync -e\" on the cluster: failed to rsync pg_hba.conf file"));
  // sent_from_ was noted before the fake returned its failure, so this checks the path that was
  // really offered to rsync.
  EXPECT_FALSE(DefaultSystem().PathExists(sent_from_));
}

TEST_F(PgHbaFilesTest, RestoredFilesAreKeptBesideTheNewOnes) {
  // The commands really run from here on. Segment 1 gets no pg_hba.conf, so its cp fails, and that
  // ends the replacement with the copy's error.
  RunForReal();
  Write(Path("coordinator/pg_hba.conf"), "host all all 10.9.9.9/32 md5\n");
  Write(Path("primary0/pg_hba.conf"), "host all all 10.9.9.8/32 md5\n");
  EXPECT_EQ(ReplacePgHbaConfFiles().Message(),
            "Error in creating pg_hba.conf files.: Failed to copy the pg_hba.conf file");
  EXPECT_THAT(log_.Text(), HasSubstr("Error occurred while running command \"cp\" on the cluster: failed to copy the "
                                     "pg_hba.conf file\n\nhost: localhost | port: 6001 | contentId: 1"));
  // The failure on segment 1 does not undo the others: their restored rules are still there under
  // the .bkp name.
  EXPECT_EQ(Read(Path("coordinator/pg_hba.conf.bkp")), "host all all 10.9.9.9/32 md5\n");
  EXPECT_EQ(Read(Path("primary0/pg_hba.conf.bkp")), "host all all 10.9.9.8/32 md5\n");
}

}  // namespace
}  // namespace savr::recovery
