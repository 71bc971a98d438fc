// The connection layer against a real PostgreSQL 15 server (pg_fixture.sh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "cluster/dbconn.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "support/temp_home.h"

namespace savr::dbconn {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Probed to decide whether the tests can run at all; the server itself is started by the fixture
// script.
const std::string kServerBinary = "/usr/lib/postgresql/15/bin/initdb";
const std::string kRole = "savrtest";

// Finds the script beside this source: "/src/tests/cluster/dbconn_server_test.cc" becomes
// "/src/tests/cluster/pg_fixture.sh". If the compiler was given a relative path, the test must
// start in the directory that path is relative to.
std::string FixtureScript() {
  std::string file = __FILE__;
  return file.substr(0, file.rfind('/')) + "/pg_fixture.sh";
}

// A port nothing listens on: bound once by the kernel's choice, then released.
int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the kernel to choose one. getsockname then
  // writes the choice back in network byte order, hence ntohs at the end.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp with dir_ still empty, and TearDown runs all the same, so it tests
    // dir_ before calling the script.
    if (::access(kServerBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "no PostgreSQL 15 server installed";
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/savr-pg-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Set before the server starts, so that TearDown issues the stop command even after a failed
    // start.
    dir_ = dir;
    std::FILE* out = ::popen((FixtureScript() + " start " + dir_).c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[64] = {};
    // The first output line is the port. The result is kept and checked after pclose, so the pipe
    // is closed on each path and a failed start is reported ahead of a missing line.
    bool read = std::fgets(line, sizeof line, out) != nullptr;
    ASSERT_EQ(::pclose(out), 0) << "the server did not start; see " << dir_;
    ASSERT_TRUE(read);
    port_ = std::atoi(line);
  }
  void TearDown() override {
    if (!dir_.empty()) std::system((FixtureScript() + " stop " + dir_).c_str());
  }

  DBConn To(const std::string& dbname, const std::string& user = kRole) {
    return NewDBConn(dbname, user, "127.0.0.1", port_);
  }
  // Runs statements as the superuser without the version check.
  void Admin(const std::string& dbname, const std::string& statements) {
    // Goes to the driver directly because DBConn::Connect refuses a server whose banner lacks the
    // product marker, and this helper is what installs that banner.
    Result<std::unique_ptr<Connection>> conn = LibpqDriver()->Connect(To(dbname).ConnectionText());
    // A failed ASSERT leaves this helper but not the calling test, which goes on and fails at a
    // later check.
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    Result<Rows> done = (*conn)->Run(statements);
    ASSERT_TRUE(done.ok()) << done.error().Message();
  }

  std::string dir_;
  int port_ = 0;
  testing::TempHome home_;
};

struct Named {
  std::string name;
  int number = 0;
  // Ties result columns to members by name; the map is built once, on first use.
  static const ColumnMap<Named>& Columns() {
    static const ColumnMap<Named> columns = {Field("name", &Named::name), Field("number", &Named::number)};
    return columns;
  }
};

TEST_F(ServerTest, ConnectionsVersionsAndStatements) {
  {
    // The stock banner lets the connection open and then fails at the version step, which tells
    // this case from a refused connection.
    SCOPED_TRACE("a banner without the product marker");
    DBConn plain = To("postgres");
    EXPECT_THAT(plain.Connect(1).Message(), StartsWith("Failed to determine database version: "));
  }
  // PostgreSQL keeps functions per database, so the replacement must be made in the database the
  // later connections use. From its banner the text in parentheses after "Database" becomes the
  // version, "7.3.0 build dev".
  Admin("postgres",
        "SET allow_system_table_mods=true; CREATE OR REPLACE FUNCTION pg_catalog.version() RETURNS text "
        "LANGUAGE sql AS $$SELECT 'PostgreSQL 15.1 (Vantari Database 7.3.0 build dev) on x86_64'::text$$");
  DBConn conn = To("postgres");
  ASSERT_TRUE(conn.Connect(2).ok());
  EXPECT_EQ(conn.Version.VersionString, "7.3.0 build dev");
  EXPECT_TRUE(conn.Version.AtLeast("7"));
  {
    SCOPED_TRACE("session settings persist on one slot");
    // SET lasts for one session, and the pool has two. Both statements name connection 1; SHOW on
    // connection 0 would not see the value.
    ASSERT_TRUE(conn.Exec("SET application_name TO 'savr';", 1).ok());
    std::string name;
    ASSERT_TRUE(conn.Get(name, "SHOW application_name", 1).ok());
    EXPECT_EQ(name, "savr");
  }
  {
    SCOPED_TRACE("records, bound parameters and statement failures");
    std::vector<Named> rows;
    // The quote and backslash travel as a bound parameter, so they come back unchanged without any
    // escaping in the statement.
    ASSERT_TRUE(conn.Select(rows, Sql("SELECT $1::text AS name, n AS number FROM generate_series(1, 3) n",
                                      {std::string("O'Brien\\x")}))
                    .ok());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].name, "O'Brien\\x");
    EXPECT_EQ(rows[2].number, 3);
    EXPECT_EQ(conn.Exec("SELECT * FROM missing").Message(),
              "ERROR: relation \"missing\" does not exist (SQLSTATE 42P01)");
  }
  {
    SCOPED_TRACE("unknown role and database, refused connection");
    // These failures arise while connecting, before the banner is read. Each changes one thing: a
    // missing role on an existing database, then a missing database with an existing role.
    DBConn role = To("postgres", "nosuchrole");
    EXPECT_EQ(role.Connect(1).Message(), Sprintf("Role \"nosuchrole\" does not exist on 127.0.0.1:%d, exiting", port_));
    DBConn database = To("nosuchdb");
    EXPECT_EQ(database.Connect(1).Message(),
              Sprintf("Database \"nosuchdb\" does not exist on 127.0.0.1:%d, exiting", port_));
    int closed = UnusedPort();
    DBConn refused = NewDBConn("postgres", kRole, "127.0.0.1", closed);
    EXPECT_EQ(refused.Connect(1).Message(),
              Sprintf("could not connect to server: Connection refused\n\tIs the server running on host "
                      "\"127.0.0.1\" and accepting\n\tTCP/IP connections on port %d?",
                      closed));
  }
  {
    SCOPED_TRACE("utility mode");
    // Tells which outcome to expect. Without the vt_pitr library the server knows neither utility
    // parameter, so the trial with vt_session_role fails, the fallback fails too, and the
    // fallback's error about vt_role is returned.
    std::string preload;
    ASSERT_TRUE(conn.Get(preload, "SHOW shared_preload_libraries").ok());
    DBConn utility = To("postgres");
    Error err = utility.Connect(1, {true});
    if (preload.find("vt_pitr") != std::string::npos) {
      // The server knows vt_role only, as major version 7 does.
      ASSERT_TRUE(err.ok()) << err.Message();
      std::string role;
      ASSERT_TRUE(utility.Get(role, "SHOW vt_role").ok());
      EXPECT_EQ(role, "utility");
    } else {
      EXPECT_THAT(err.Message(), HasSubstr("unrecognized configuration parameter \"vt_role\""));
    }
  }
}

TEST_F(ServerTest, ConfigureClusterReadsTheSegmentConfiguration) {
  // The mirror of content 0 is inserted before its primary, so the order seen later cannot come
  // from insertion.
  Admin("postgres",
        "SET allow_system_table_mods=true; CREATE OR REPLACE FUNCTION pg_catalog.version() RETURNS text "
        "LANGUAGE sql AS $$SELECT 'PostgreSQL 15.1 (Vantari Database 7.3.0 build dev) on x86_64'::text$$;"
        "CREATE TABLE vt_segment_configuration (dbid smallint, content smallint, role \"char\", "
        "preferred_role \"char\", mode \"char\", status \"char\", port int, hostname text, address text, "
        "datadir text);"
        "INSERT INTO vt_segment_configuration VALUES (1, -1, 'p', 'p', 'n', 'u', 5432, 'cdw', 'cdw', '/c'),"
        "(4, 0, 'm', 'm', 's', 'u', 7000, 'sdw2', 'sdw2', '/m0'), (2, 0, 'p', 'p', 's', 'u', 6000, 'sdw1', "
        "'sdw1', '/p0');");
  // ConfigureCluster opens its own connection, so the fixture's host, port and role reach it
  // through the environment and must be set first.
  home_.Env = {{"PGHOST", "127.0.0.1"}, {"PGPORT", std::to_string(port_)}, {"PGUSER", kRole}};
  setup::ScopedCurrentCluster current_cluster;
  ASSERT_TRUE(setup::ConfigureCluster(true).ok());
  const cluster::Cluster& current = setup::VTDBCluster();
  EXPECT_EQ(current.Segments.size(), 3u);
  EXPECT_EQ(current.GetDirForContent(0), "/p0");
  EXPECT_EQ(current.GetDirForContent(0, "m"), "/m0");
  EXPECT_EQ(setup::VTDBVersion().VersionString, "7.3.0 build dev");
  // Without mirrors the rows shrink from three to two, contents -1 and 0, and sdw2 leaves the host
  // list. The checks ask VTDBCluster() again because `current` was bound before this call.
  ASSERT_TRUE(setup::ConfigureCluster(false).ok());
  EXPECT_EQ(setup::VTDBCluster().Segments.size(), 2u);
  EXPECT_EQ(setup::VTDBCluster().Hostnames, (std::vector<std::string>{"cdw", "sdw1"}));
}

}  // namespace
}  // namespace savr::dbconn
