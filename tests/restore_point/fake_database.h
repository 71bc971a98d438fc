/*
 * Connect hands out Session objects that point back to one FakeDatabase, so its connections share
 * the answer function and the statement list. Session::Run records a statement and passes it to
 * the answer function, except for the version query, which it answers itself. Open returns a
 * DBConn that is already connected, and TextRows builds the rows an answer returns.
 */
#pragma once
// A coordinator connection whose answers the test gives, statement by
// statement, and which remembers every statement it ran.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster/dbconn.h"

namespace savr::testing {

using Answer = std::function<Result<dbconn::Rows>(const dbconn::Sql&)>;

class FakeDatabase : public dbconn::Driver {
 public:
  explicit FakeDatabase(Answer answer) : answer_(std::move(answer)) {}

  Result<std::unique_ptr<dbconn::Connection>> Connect(const std::string&) override {
    return std::unique_ptr<dbconn::Connection>(std::make_unique<Session>(this));
  }

  // A DBConn connected to this database.
  static dbconn::DBConn Open(const std::shared_ptr<FakeDatabase>& database) {
    dbconn::DBConn conn = dbconn::NewDBConn("postgres", "vtadmin", "cdw", 5432);
    conn.Driver = database;
    Error err = conn.Connect(1);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_FALSE(err) << err.Message();
    return conn;
  }

  std::vector<dbconn::Sql> statements;

 private:
  class Session : public dbconn::Connection {
   public:
    explicit Session(FakeDatabase* database) : database_(database) {}
    Result<dbconn::Rows> Run(const dbconn::Sql& statement) override {
      // Answered before recording, so a test's script and its list of expected statements need not
      // mention the version query.
      if (statement.Text.find("pg_catalog.version()") != std::string::npos) {
        return dbconn::Rows{{"versionstring"}, {{"PostgreSQL 15.1 (Vantari Database 7.3.0 build test) on x86_64"}}};
      }
      // Recorded before the answer is made, so a statement that fails is listed too.
      database_->statements.push_back(statement);
      return database_->answer_(statement);
    }

   private:
    // Not owned: the database must outlive its sessions.
    FakeDatabase* database_;
  };

  Answer answer_;
};

// Rows of text cells.
inline dbconn::Rows TextRows(std::vector<std::string> columns, std::vector<std::vector<std::string>> values) {
  dbconn::Rows rows{std::move(columns), {}};
  for (auto& row : values) rows.Values.emplace_back(row.begin(), row.end());
  return rows;
}

}  // namespace savr::testing
