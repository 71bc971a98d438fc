/*
 * Checks the connection layer without a server: where its settings come from, how the connection
 * text is built, how pools open and close, and how rows become values. Each test takes a DBConn
 * from Fake, whose driver is shared with the fixture, so connection attempts can be refused and
 * statements answered from a table. The driver records the texts it was asked to connect with,
 * which shows how many attempts were made and in what order. Environment, refusals and answers
 * have to be set before the call that uses them.
 */
#include "cluster/dbconn.h"

#include <gtest/gtest.h>

#include "common/system.h"
#include "log/vtlog.h"
#include "support/fake_database.h"
#include "support/temp_home.h"

namespace savr::dbconn {
namespace {

using savr::testing::FakeDriver;

class DBConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These two values are the fallbacks for PGUSER and PGHOST, so the expected defaults "osuser"
    // and "thishost" do not depend on the machine.
    Sys().CurrentUser = [] { return Result<UserAccount>(UserAccount{"osuser", "/home/osuser"}); };
    Sys().Hostname = [] { return Result<std::string>(std::string("thishost")); };
  }

  DBConn Fake(const std::string& user = "vtadmin") {
    DBConn conn = NewDBConn("postgres", user, "host1", 5432);
    // The driver is swapped after construction and before Connect, so no network is touched. Tests
    // keep the same object through driver_ and may change its behaviour after the DBConn exists.
    conn.Driver = driver_;
    return conn;
  }

  testing::TempHome home_;
  // A reference into home_, so home_ must be declared above it.
  std::map<std::string, std::string>& env_ = home_.Env;
  std::shared_ptr<FakeDriver> driver_ = std::make_shared<FakeDriver>();
};

TEST_F(DBConnTest, FromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string user, host;
    int port;
  };
  // A port that is not wholly a number is dropped in favour of 5432: "60x" does not become 60.
  const Case cases[] = {
      {{}, "osuser", "thishost", 5432},
      {{{"PGUSER", "vtadmin"}, {"PGHOST", "cdw"}, {"PGPORT", "6000"}}, "vtadmin", "cdw", 6000},
      {{{"PGPORT", "abc"}}, "osuser", "thishost", 5432},
      {{{"PGPORT", "60x"}}, "osuser", "thishost", 5432},
  };
  for (const Case& c : cases) {
    // Assigning the whole map also removes the previous case's variables.
    env_ = c.env;
    DBConn conn = NewDBConnFromEnvironment("postgres");
    EXPECT_EQ(conn.User, c.user);
    EXPECT_EQ(conn.Host, c.host);
    EXPECT_EQ(conn.Port, c.port);
    EXPECT_EQ(conn.DBName, "postgres");
  }
}

TEST_F(DBConnTest, EmptyConstructorArgumentsAreFatal) {
  EXPECT_THROW(NewDBConnFromEnvironment(""), vtlog::FatalAbort);
  EXPECT_THROW(NewDBConn("", "u", "h", 1), vtlog::FatalAbort);
  EXPECT_THROW(NewDBConn("d", "", "h", 1), vtlog::FatalAbort);
  EXPECT_THROW(NewDBConn("d", "u", "", 1), vtlog::FatalAbort);
}

TEST_F(DBConnTest, ConnectionText) {
  // Values in quotes get backslashes before quotes and before backslashes, while host and port are
  // written bare. With no variables set, krbsrvname is "postgres" and sslmode "prefer".
  EXPECT_EQ(Fake("O'Brien\\x").ConnectionText(),
            "user='O\\'Brien\\\\x' dbname='postgres' krbsrvname='postgres' host=host1 port=5432 sslmode='prefer' "
            "statement_cache_capacity=0");
  env_ = {{"PGKRBSRVNAME", "kerb"}, {"PGSSLMODE", "require"}};
  EXPECT_EQ(Fake().ConnectionText(),
            "user='vtadmin' dbname='postgres' krbsrvname='kerb' host=host1 port=5432 sslmode='require' "
            "statement_cache_capacity=0");
}

TEST_F(DBConnTest, PoolSizeAndReuse) {
  DBConn conn = Fake();
  EXPECT_EQ(conn.Connect(0).Message(), "Must specify a connection pool size that is a positive integer");
  EXPECT_EQ(conn.Connect(1, {true, false}).Message(), "The utility mode parameter accepts exactly one boolean value");
  ASSERT_TRUE(conn.Connect(2).ok());
  EXPECT_EQ(conn.NumConns, 2);
  EXPECT_EQ(conn.Version.VersionString, "7.3.0 build dev");
  // A refused second Connect leaves the open pool as it was; Close must come first, and it resets
  // both the count and the pool.
  EXPECT_EQ(conn.Connect(1).Message(), "The database connection must be closed before reusing the connection");
  conn.Close();
  EXPECT_EQ(conn.NumConns, 0);
  EXPECT_FALSE(conn.ConnPool.has_value());
  EXPECT_TRUE(conn.Connect(1).ok());
  // Two connections from Connect(2) and one from the last Connect(1). The calls with bad arguments
  // and the one on an open pool never reached the driver.
  EXPECT_EQ(driver_->texts.size(), 3u);
}

TEST_F(DBConnTest, UtilityModeTrial) {
  const std::string base = Fake().ConnectionText();
  // Utility mode first opens a trial connection with vt_session_role. Its outcome decides which
  // parameter the pool's own connections carry, so a pool of one leaves two texts: the trial, then
  // the pool.
  struct Case {
    std::string name;
    std::function<Error(const std::string&)> refuse;
    std::string pool_text;  // empty: Connect fails
    std::string error;
  };
  const Case cases[] =
      {
          {"major 6 accepts vt_session_role", [](const std::string&) { return Error(); },
           base + " vt_session_role=utility", ""},
          {"major 7 knows only vt_role",
           [](const std::string& text) {
    // Refuses just the trial. That the server does not recognise the parameter is the one failure
    // here that leads to vt_role; the "timeout expired" case ends Connect and has host and port
    // appended.
    return text.find("vt_session_role") != std::string::npos
               ? Error::New("FATAL: unrecognized configuration parameter \"vt_session_role\" (SQLSTATE 42704)")
               : Error();
           },
           base + " vt_role=utility", ""},
          {"other trial failure", [](const std::string&) { return Error::New("timeout expired"); }, "",
           "timeout expired (host1:5432)"},
  };
  for (const Case& c : cases) {
    driver_->texts.clear();
    driver_->refuse = c.refuse;
    DBConn conn = Fake();
    Error err = conn.Connect(1, {true});
    EXPECT_EQ(err.Message(), c.error) << c.name;
    if (c.pool_text.empty()) continue;
    ASSERT_EQ(driver_->texts.size(), 2u) << c.name;
    EXPECT_EQ(driver_->texts[0], base + " vt_session_role=utility") << c.name;
    EXPECT_EQ(driver_->texts[1], c.pool_text) << c.name;
  }
  driver_->texts.clear();
  // The last case left a refusal in place, so it is lifted first. With {false} there is no trial,
  // and the single text is the plain one.
  driver_->refuse = [](const std::string&) { return Error(); };
  DBConn plain = Fake();
  ASSERT_TRUE(plain.Connect(1, {false}).ok());
  EXPECT_EQ(driver_->texts, std::vector<std::string>{base});
}

TEST_F(DBConnTest, ConnectionFailuresAreTranslated) {
  struct Case {
    std::string failure, want;
  };
  // A missing role, a missing database and a refused connection are reworded with host and port.
  // The relation case ends in "does not exist" as well but must pass unchanged, so the match
  // cannot rest on that ending. The password failure keeps its text and gains "(host1:5432)".
  const Case cases[] = {
      {"connection to server at \"host1\" (10.0.0.1), port 5432 failed: FATAL:  role \"vtadmin\" does not exist",
       "Role \"vtadmin\" does not exist on host1:5432, exiting"},
      {"connection to server at \"host1\" (10.0.0.1), port 5432 failed: FATAL:  database \"postgres\" does not exist",
       "Database \"postgres\" does not exist on host1:5432, exiting"},
      {"FATAL: relation \"x\" does not exist", "FATAL: relation \"x\" does not exist"},
      {"connection to server at \"host1\" (10.0.0.1), port 5432 failed: Connection refused\n\tIs the server running "
       "on that host and accepting TCP/IP connections?",
       "could not connect to server: Connection refused\n\tIs the server running on host \"host1\" and "
       "accepting\n\tTCP/IP connections on port 5432?"},
      {"FATAL:  password authentication failed for user \"vtadmin\"",
       "FATAL:  password authentication failed for user \"vtadmin\" (host1:5432)"},
  };
  for (const Case& c : cases) {
    driver_->refuse = [&](const std::string&) { return Error::New(c.failure); };
    DBConn conn = Fake();
    EXPECT_EQ(conn.Connect(1).Message(), c.want);
  }
}

TEST_F(DBConnTest, VersionFailure) {
  // Replaces the whole answer table, so the version query gets a banner without the product marker
  // although the connection itself succeeds.
  driver_->answers = savr::testing::BannerAnswer("PostgreSQL 15.1 (Debian 15.1-1) on x86_64");
  DBConn conn = Fake();
  Error err = conn.Connect(1);
  EXPECT_EQ(err.Message().rfind("Failed to determine database version: ", 0), 0u) << err.Message();
}

TEST_F(DBConnTest, ConnectionNumbers) {
  DBConn conn = Fake();
  EXPECT_THROW(conn.Exec("SELECT 1"), vtlog::FatalAbort);  // not connected
  ASSERT_TRUE(conn.Connect(2).ok());
  // No number means connection 0. With a pool of two, 0 and 1 are valid and 2 is one past the end.
  EXPECT_EQ(conn.ValidateConnNum({}), 0);
  EXPECT_EQ(conn.ValidateConnNum({1}), 1);
  EXPECT_THROW(conn.ValidateConnNum({2}), vtlog::FatalAbort);
  EXPECT_THROW(conn.ValidateConnNum({-1}), vtlog::FatalAbort);
  EXPECT_THROW(conn.ValidateConnNum({0, 1}), vtlog::FatalAbort);
  // The arguments after the statement are connection numbers, and giving two is as fatal here as
  // in ValidateConnNum.
  EXPECT_THROW(conn.Exec("SELECT 1", 0, 1), vtlog::FatalAbort);
}

// A record with an optional member: a database null can be stored in `note`, but not in `name` or
// `number`.
struct Pair {
  std::string name;
  int number = 0;
  std::optional<std::string> note;
  static const ColumnMap<Pair>& Columns() {
    static const ColumnMap<Pair> columns = {Field("name", &Pair::name), Field("number", &Pair::number),
                                            Field("note", &Pair::note)};
    return columns;
  }
};

TEST_F(DBConnTest, GetAndSelectReadRecordsByColumnName) {
  // Answers are keyed by statement text, so "pairs" serves as the query itself. The columns come
  // in another order than in Pair::Columns, which a reader going by position would mix up. Entries
  // are added to the table, not put in its place, since Connect still needs the version answer.
  driver_->answers.insert_or_assign("pairs",
                                    Rows{{"number", "name", "note"}, {{"1", "a", std::nullopt}, {"2", "b", "x"}}});
  driver_->answers.insert_or_assign("none", Rows{{"name", "number"}, {}});
  driver_->answers.insert_or_assign("extra", Rows{{"name", "color"}, {{"a", "red"}}});
  driver_->answers.insert_or_assign("badint", Rows{{"number"}, {{"1x"}}});
  driver_->answers.insert_or_assign("count", Rows{{"count"}, {{"42"}}});
  driver_->answers.insert_or_assign("null", Rows{{"name"}, {{std::nullopt}}});
  DBConn conn = Fake();
  ASSERT_TRUE(conn.Connect(1).ok());

  std::vector<Pair> pairs;
  ASSERT_TRUE(conn.Select(pairs, "pairs").ok());
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].name, "b");
  EXPECT_EQ(pairs[1].number, 2);
  EXPECT_EQ(pairs[1].note, "x");
  EXPECT_EQ(pairs[0].note, std::nullopt);

  Pair first;
  // Two rows match, and Get takes the first without complaint. For no rows Get reports an error,
  // while Select succeeds and empties a vector that held earlier results.
  ASSERT_TRUE(conn.Get(first, "pairs").ok());
  EXPECT_EQ(first.name, "a");
  EXPECT_EQ(conn.Get(first, "none").Message(), "sql: no rows in result set");
  ASSERT_TRUE(conn.Select(pairs, "none").ok());
  EXPECT_TRUE(pairs.empty());
  // A result column with no matching field is an error, not silently ignored; the reverse, a field
  // without a column, is accepted, as "none" lacks `note`.
  EXPECT_EQ(conn.Get(first, "extra").Message(), "missing destination name color");
  // "1x" starts with a digit but is not a whole number, so the conversion fails instead of giving
  // 1.
  EXPECT_FALSE(conn.Get(first, "badint").ok());

  int64_t count = 0;
  ASSERT_TRUE(conn.Get(count, "count").ok());
  EXPECT_EQ(count, 42);
  EXPECT_FALSE(conn.Get(count, "pairs").ok());  // several columns into one value
  std::string name;
  EXPECT_FALSE(conn.Get(name, "null").ok());
  // Starts with a value, so finding nullopt afterwards proves that the null was written and not
  // merely skipped.
  std::optional<std::string> maybe = "set";
  ASSERT_TRUE(conn.Get(maybe, "null").ok());
  EXPECT_EQ(maybe, std::nullopt);
}

TEST(EscapeConnectionParamTest, BackslashesThenQuotes) {
  EXPECT_EQ(EscapeConnectionParam("O'Brien\\x"), "O\\'Brien\\\\x");
  // Shows why backslashes go first. The input is a backslash and a quote: doubling the backslash
  // and then escaping the quote gives three backslashes and a quote. In the other order the
  // backslash added for the quote would be doubled too, giving four.
  EXPECT_EQ(EscapeConnectionParam("\\'"), "\\\\\\'");
  EXPECT_EQ(EscapeConnectionParam("plain"), "plain");
}

}  // namespace
}  // namespace savr::dbconn
