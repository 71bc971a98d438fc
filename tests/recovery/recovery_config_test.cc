/*
 * Covers the restore configuration from YAML text to cluster, and the version check of the
 * installed server. A parsed RecoveryClusterConfig is validated, then ConfigureRecoveryCluster
 * lays out one instance per host and data directory and makes the result the current cluster. The
 * current server version matters on this path: it decides whether master keys may stand in for
 * coordinator keys and which names the errors use. Most tests start from TwoByTwo and change a few
 * fields, so each expected error comes from that change alone.
 */
#include "recovery/recovery_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recovery/layout_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;

// Two hosts with two directories each, hence four segments. The trailing slashes in /d1/ and /c//
// are deliberate: they must not end up in the instance paths.
RecoveryClusterConfig TwoByTwo() {
  RecoveryClusterConfig c;
  c.PgUser = "vtadmin";
  c.NumSegments = 4;
  c.Prefix = "p";
  c.SegmentHosts = {"a", "b"};
  c.SegmentPortBase = 6000;
  c.DataDirectories = {"/d1/", "/d2"};
  c.CoordinatorHost = "cdw";
  c.CoordinatorPort = 5432;
  c.CoordinatorDataDirectory = "/c//";
  return c;
}

using RecoveryConfigTest = LayoutTest;

TEST_F(RecoveryConfigTest, InstancesCountContentsAcrossHostsWithOnePortPerDirectory) {
  RecoveryClusterConfig config = TwoByTwo();
  ASSERT_FALSE(ConfigureRecoveryCluster(config));
  const cluster::Cluster& c = setup::VTDBCluster();
  // Contents run through the directories of one host before moving to the next, and ports start
  // again on each host. Content 2 is host b with the first directory: port 6000 + 0 and path
  // /d1/p2; content 3 takes 6000 + 1 and /d2/p3. The coordinator keeps its own port, and /c// with
  // prefix p gives /c/p-1.
  std::vector<cluster::SegConfig> expected = {
      {-2, -1, "p", "", "", "", 5432, "cdw", "", "/c/p-1"}, {-2, 0, "p", "", "", "", 6000, "a", "", "/d1/p0"},
      {-2, 1, "p", "", "", "", 6001, "a", "", "/d2/p1"},    {-2, 2, "p", "", "", "", 6000, "b", "", "/d1/p2"},
      {-2, 3, "p", "", "", "", 6001, "b", "", "/d2/p3"},
  };
  EXPECT_EQ(c.Segments, expected);
  // Each host is listed once, coordinator first, although a and b carry two instances each.
  EXPECT_EQ(c.Hostnames, (std::vector<std::string>{"cdw", "a", "b"}));
}

TEST_F(RecoveryConfigTest, ValidationReportsEveryProblemOnItsOwnLine) {
  struct Case {
    const char* name;
    std::function<void(RecoveryClusterConfig&)> change;
    // The version belongs to the case because the port message says coordinator_port for 7.3.0 but
    // master_port for 6.27.1.
    dbconn::SemanticVersion version;
    std::string lines;
  };
  const Case cases[] =
      {
          {"segment count",
           [](RecoveryClusterConfig& c) { c.NumSegments = 3; },
           {7, 3, 0},
           "incorrect number of segments in the restore config yaml file. Expected : 4 , Got : 3\n"},
          {"relative directory",
           [](RecoveryClusterConfig& c) {
    // Still two directories, so the segment count fits and the relative path is the only problem.
    // The index in the message counts from 0.
    c.DataDirectories = {"/d1", "data"};
           },
           {7, 3, 0},
           "data_directory data at index 1 is not an absolute path\n"},
          {"everything empty",
           [](RecoveryClusterConfig& c) { c = RecoveryClusterConfig(); },
           {7, 3, 0},
           "pguser field is empty\nprefix field is empty\ncoordinator_host field is empty\n"
           "coordinator_data_directory field is empty\ncoordinator_port field is zero or empty\n"
           "segment_port_base field is zero or empty\nnum_segments field is zero or empty\n"
           "Total number of segments cannot be zero\nTotal number of data directories cannot be zero\n"},
          {"empty entries",
           [](RecoveryClusterConfig& c) {
    // An empty host still counts as an entry: 2 hosts times 2 directories is 4, so no count error
    // joins the expected lines.
    c.SegmentHosts = {"a", ""};
    // An empty directory has no message of its own; it fails as not absolute, which leaves two
    // blanks in the text where the path would stand.
    c.DataDirectories = {"", "/d2"};
    // Zero can't be told from a missing key, so both give the same message.
    c.CoordinatorPort = 0;
           },
           {6, 27, 1},
           "master_port field is zero or empty\nsegment_host at index 1 is empty\n"
           "data_directory  at index 0 is not an absolute path\n"},
             };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the validation, which reads the version to choose the key names.
    Describe({}, testing::Version(c.version.Major, c.version.Minor, c.version.Patch));
    RecoveryClusterConfig config = TwoByTwo();
    c.change(config);
    Error err = ValidateRecoveryClusterConfig(config);
    EXPECT_EQ(err.Message(), "following errors were found in the restore config yaml file\n" + c.lines);
    // Configuring runs the same validation and puts its own prefix before the full list of
    // problems.
    EXPECT_EQ(ConfigureRecoveryCluster(config).Message(),
              "unable to configure cluster from restore config: following errors were found in the restore config "
              "yaml file\n" +
                  c.lines);
  }
}

TEST_F(RecoveryConfigTest, HostileValuesAreRefused) {
  // The rule texts are kept apart from the values, so each case below states only the offending
  // value as the error quotes it. Prefix and host names share this rule; a leading "-" fails it
  // too, as -x and -oProxyCommand=id show.
  const std::string name_rule =
      " must be a plain name of letters, digits, \".\", \"_\", \"-\" and \":\" (no \"/\" or \"..\")\n";
  const std::string path_rule =
      " must not contain blanks, control characters, \"$\", \"`\", a double quote or a backslash\n";
  // A user name can fail two rules but is reported once: "vt\tadmin" breaks the character rule as
  // well, yet only the control character message is expected.
  const std::string user_rule = " contains a line break or another control character\n";
  const std::string user_name_rule =
      " must be a user name of letters, digits, \".\", \"_\" and \"-\" (not starting with \"-\")\n";
  struct Case {
    std::function<void(RecoveryClusterConfig&)> change;
    std::string lines;  // empty: accepted
  };
  // Values are quoted with escapes in the errors, so a line break shows as \n and a problem can't
  // spread over several lines. Each list of lines is compared whole, so a case also shows that no
  // second rule objects to the value.
  const Case cases[] =
      {
          {[](RecoveryClusterConfig& c) { c.Prefix = "../../../../../tmp/x"; },
           "prefix \"../../../../../tmp/x\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.Prefix = "vt$(id>>/tmp/x)x"; }, "prefix \"vt$(id>>/tmp/x)x\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.Prefix = "vt'x"; }, "prefix \"vt'x\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.Prefix = "vt\"x"; }, "prefix \"vt\\\"x\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.Prefix = "vt seg"; }, "prefix \"vt seg\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.Prefix = ".."; }, "prefix \"..\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.Prefix = "-x"; }, "prefix \"-x\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.CoordinatorHost = "cdw/../x"; },
           "coordinator_host \"cdw/../x\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.SegmentHosts[1] = "-oProxyCommand=id"; },
           "segment_host at index 1 \"-oProxyCommand=id\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.SegmentHosts[0] = "vtadmin@b"; },
           "segment_host at index 0 \"vtadmin@b\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.SegmentHosts[0] = "b;id"; },
           "segment_host at index 0 \"b;id\"" + name_rule},
          {[](RecoveryClusterConfig& c) { c.DataDirectories[0] = "/d 1"; },
           "data_directory at index 0 \"/d 1\"" + path_rule},
          {[](RecoveryClusterConfig& c) { c.DataDirectories[1] = "/d/$(id)"; },
           "data_directory at index 1 \"/d/$(id)\"" + path_rule},
          {[](RecoveryClusterConfig& c) { c.DataDirectories[1] = "/d/\"x\\"; },
           "data_directory at index 1 \"/d/\\\"x\\\\\"" + path_rule},
          {[](RecoveryClusterConfig& c) { c.DataDirectories[1] = "/d\n2"; },
           "data_directory at index 1 \"/d\\n2\"" + path_rule},
          {[](RecoveryClusterConfig& c) { c.CoordinatorDataDirectory = "/c`id`"; },
           "coordinator_data_directory \"/c`id`\"" + path_rule},
          {[](RecoveryClusterConfig& c) { c.PgUser = "vtadmin\nrepo1-path=/x"; },
           "pguser \"vtadmin\\nrepo1-path=/x\"" + user_rule},
          {[](RecoveryClusterConfig& c) { c.PgUser = "vt\tadmin"; }, "pguser \"vt\\tadmin\"" + user_rule},
          // Accepted by the file, the user fails promote only after every
          // instance was promoted: no such role or operating-system user can exist.
          {[](RecoveryClusterConfig& c) { c.PgUser = "vtadmin;id"; }, "pguser \"vtadmin;id\"" + user_name_rule},
          {[](RecoveryClusterConfig& c) { c.PgUser = "vt$(id)"; }, "pguser \"vt$(id)\"" + user_name_rule},
          {[](RecoveryClusterConfig& c) { c.PgUser = "vt admin"; }, "pguser \"vt admin\"" + user_name_rule},
          {[](RecoveryClusterConfig& c) { c.PgUser = "-U"; }, "pguser \"-U\"" + user_name_rule},
          {[](RecoveryClusterConfig& c) {
    c.Prefix = "vt_seg-1.x";
    c.SegmentHosts = {"sdw1.example.com", "127.0.0.2"};
    // Directories are held to a looser rule than names: a quote, a semicolon and parentheses pass
    // here but would be refused in a prefix or host.
    c.DataDirectories = {"/data/p_1-x.y/", "/d2/it's;(x)"};
    c.PgUser = "vt_admin.1-x";
           },
           ""},
  };
  for (const Case& c : cases) {
    RecoveryClusterConfig config = TwoByTwo();
    c.change(config);
    SCOPED_TRACE(c.lines);
    Error err = ValidateRecoveryClusterConfig(config);
    if (c.lines.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), "following errors were found in the restore config yaml file\n" + c.lines);
    }
  }
}

TEST_F(RecoveryConfigTest, MasterKeysStandInForTheCoordinatorsBeforeVersionSeven) {
  RecoveryClusterConfig old_names = TwoByTwo();
  // The coordinator fields must be blanked, since a value set under both names is a conflict and
  // not a fallback.
  old_names.CoordinatorHost = "";
  old_names.CoordinatorPort = 0;
  old_names.CoordinatorDataDirectory = "";
  old_names.MasterHost = "mdw";
  old_names.MasterPort = 5433;
  old_names.MasterDataDirectory = "/m";

  Describe({}, testing::Version(6, 27, 1));
  // Each call gets a copy, because ConfigureRecoveryCluster writes the filled-in coordinator
  // fields into its argument.
  RecoveryClusterConfig config = old_names;
  ASSERT_FALSE(ConfigureRecoveryCluster(config));
  EXPECT_EQ(setup::VTDBCluster().Segments.front(),
            (cluster::SegConfig{-2, -1, "p", "", "", "", 5433, "mdw", "", "/m/p-1"}));

  config = old_names;
  // Only the port is set twice; the host and directory still have just their master names.
  config.CoordinatorPort = 5432;
  EXPECT_EQ(ConfigureRecoveryCluster(config).Message(),
            "cannot set both coordinator_port and master_port in the restore configuration file");
  EXPECT_EQ(config.CoordinatorHost, "mdw");  // copied before the conflict

  // From version 7 on the master keys no longer count: the same file that worked for 6.27.1 now
  // reports all three coordinator fields as empty.
  Describe({}, testing::Version(7, 3));
  config = old_names;
  EXPECT_EQ(ConfigureRecoveryCluster(config).Message(),
            "unable to configure cluster from restore config: following errors were found in the restore config yaml "
            "file\ncoordinator_host field is empty\ncoordinator_data_directory field is empty\n"
            "coordinator_port field is zero or empty\n");
}

TEST(RecoveryClusterConfigYaml, WritesEveryKeyInOrderAndReadsItBack) {
  RecoveryClusterConfig config = TwoByTwo();
  config.SegmentHosts = {"sdw1", "123"};  // a host that reads as a number stays a text
  config.DataDirectories = {"/data one/p", "/d2"};
  // Unset master keys are written too, as "" and 0, and the doubled slash in /c// is kept:
  // cleaning paths is left to configuring.
  EXPECT_EQ(EncodeRecoveryClusterConfig(config),
            "pguser: vtadmin\nnum_segments: 4\nprefix: p\nsegment_hosts:\n  - sdw1\n  - \"123\"\n"
            "segment_port_base: 6000\ndata_directories:\n  - /data one/p\n  - /d2\ncoordinator_host: cdw\n"
            "coordinator_port: 5432\ncoordinator_data_directory: /c//\nmaster_host: \"\"\nmaster_port: 0\n"
            "master_data_directory: \"\"\n");
  Result<RecoveryClusterConfig> read = ParseRecoveryClusterConfig(EncodeRecoveryClusterConfig(config));
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(*read, config);
  // An empty list needs the explicit [] form; a bare key would read as null and not as a list.
  EXPECT_THAT(EncodeRecoveryClusterConfig(RecoveryClusterConfig()), HasSubstr("segment_hosts: []\n"));
}

TEST(RecoveryClusterConfigYaml, UnknownKeysAreIgnoredAndMisfitsRefused) {
  Result<RecoveryClusterConfig> read =
      ParseRecoveryClusterConfig("# comment\npguser: u\nsegment_hosts:\n  - a\n  -\nextra: [1]\n");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  // A dash with nothing after it becomes an empty entry and isn't dropped, so validation can still
  // report it by its index.
  EXPECT_EQ(read->SegmentHosts, (std::vector<std::string>{"a", ""}));
  // A key missing from the file keeps the field's zero value, and parsing succeeds; refusing it is
  // the validation's task.
  EXPECT_EQ(read->NumSegments, 0);

  // In turn: a word for a number, a single text for a list, a list for a single text, and YAML
  // that doesn't parse at all.
  for (const char* text : {"num_segments: four\n", "segment_hosts: a\n", "prefix: [x]\n", "pguser: [\n"}) {
    EXPECT_FALSE(ParseRecoveryClusterConfig(text).ok()) << text;
  }
  EXPECT_FALSE(ReadYamlFile("/nonexistent/restore.yml").ok());
}

TEST(ParseVTDBVersionForRestore, TakesTheNumberBetweenTheMarkers) {
  // The number is taken between "(Vantari Database)" and "build"; the commit and the rest after it
  // play no part.
  Result<dbconn::VTDBVersion> v =
      ParseVTDBVersionForRestore("postgres (Vantari Database) 7.3.0 build commit:abc Open Source\n");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->VersionString, "7.3.0");
  EXPECT_EQ(v->SemVer, (dbconn::SemanticVersion{7, 3, 0}));

  // One text lacks the closing marker, one has the markers in the wrong order and one names
  // another database.
  for (const char* output : {"postgres (Vantari Database) 7.3.0\n", "postgres build (Vantari Database) 7.3.0\n",
                             "postgres (PostgreSQL) 15.1 build x\n"}) {
    EXPECT_EQ(ParseVTDBVersionForRestore(output).error().Message(),
              std::string("Unable to parse VTDB version from postgres --vt-version: ") + output);
  }
  // Both markers are present but enclose "dev", which isn't a version, so parsing must still fail.
  Result<dbconn::VTDBVersion> no_number = ParseVTDBVersionForRestore("postgres (Vantari Database) dev build x");
  ASSERT_FALSE(no_number.ok());
  EXPECT_THAT(no_number.error().Message(), HasSubstr("postgres (Vantari Database) dev build x"));
}

TEST_F(RecoveryConfigTest, VersionOfTheInstalledServerPassesTheGate) {
  struct Case {
    const char* version;
    const char* bypass;
    std::string error;
  };
  // Each major version has its own minimum: 7.2.1 is measured against 7.3.0 and 6.27.0 against
  // 6.27.1. 5.28.0 is held to the minimum for 6, and 8.0.0 passes. The bypass takes the exact text
  // "true"; "TRUE" and "1" leave the check on.
  const Case cases[] = {
      {"7.3.0", "", ""},
      {"8.0.0", "", ""},
      {"6.27.1", "", ""},
      {"7.2.1", "", "minimum supported VTDB7 version is 7.3.0 for savr version 1.2.0 but detected VTDB version 7.2.1"},
      {"6.27.0", "",
       "minimum supported VTDB6 version is 6.27.1 for savr version 1.2.0 but detected VTDB version 6.27.0"},
      {"5.28.0", "",
       "minimum supported VTDB6 version is 6.27.1 for savr version 1.2.0 but detected VTDB version 5.28.0"},
      {"7.2.1", "true", ""},
      {"7.2.1", "TRUE", "minimum supported VTDB7"},
      {"7.2.1", "1", "minimum supported VTDB7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " bypass " + c.bypass);
    env_["SAVR_BYPASS_VTDB_VERSION_CHECK"] = c.bypass;
    executor_->OnLocal = [&](const std::string&) {
      return cluster::LocalOutput{Sprintf("postgres (Vantari Database) %s build dev\n", c.version), {}};
    };
    Error err = ConfigureVTDBVersionForRestore();
    EXPECT_THAT(err.Message(), HasSubstr(c.error));
    // Needed beside the substring check, because an empty expected error is contained in every
    // message.
    EXPECT_EQ(err.ok(), c.error.empty());
    // The detected version is stored even when it is refused.
    EXPECT_EQ(setup::VTDBVersion().VersionString, c.version);
  }
  EXPECT_EQ(executor_->LocalTexts().back(), "postgres --vt-version");
}

TEST_F(RecoveryConfigTest, ServerThatCannotTellItsVersionFailsTheSetup) {
  executor_->OnLocal = [](const std::string&) {
    // The command's output is joined to its exit status in the error, so the shell's own
    // explanation reaches the user.
    return cluster::LocalOutput{"bash: line 1: postgres: command not found\n", Error::New("exit status 127")};
  };
  EXPECT_EQ(ConfigureVTDBVersionForRestore().Message(),
            "unable to configure VTDB for restore: exit status 127 - bash: line 1: postgres: command not found\n");

  executor_->OnLocal = [](const std::string&) { return cluster::LocalOutput{"postgres (PostgreSQL) 15.1\n", {}}; };
  // Set beforehand so that the last check proves something: after a failed parse the old 7.3.0
  // must be gone, not left for later code to rely on.
  setup::VTDBVersion().SemVer = {7, 3, 0};
  EXPECT_THAT(ConfigureVTDBVersionForRestore().Message(), HasSubstr("Unable to parse VTDB version"));
  EXPECT_EQ(setup::VTDBVersion().SemVer, dbconn::SemanticVersion{});
}

}  // namespace
}  // namespace savr::recovery
