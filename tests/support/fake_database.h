#pragma once
// A database driver for tests: its connections answer statements from a
// table (exact text) or, for the others, from the test's function, and it
// records every connection text and every statement run. The version query
// every connection starts with is answered with a Vantari banner.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cluster/dbconn.h"

namespace savr::testing {

inline constexpr char kVersionQuery[] = "SELECT pg_catalog.version() AS versionstring";

inline dbconn::Rows OneValue(const std::string& column, const std::string& value) {
  return dbconn::Rows{{column}, {{value}}};
}

// Rows of text cells.
inline dbconn::Rows TextRows(std::vector<std::string> columns, std::vector<std::vector<std::string>> values) {
  dbconn::Rows rows{std::move(columns), {}};
  for (auto& row : values) rows.Values.emplace_back(row.begin(), row.end());
  return rows;
}

inline std::map<std::string, Result<dbconn::Rows>> BannerAnswer(
    const std::string& banner = "PostgreSQL 12.12 (Vantari Database 7.3.0 build dev) on x86_64") {
  return {{kVersionQuery, OneValue("versionstring", banner)}};
}

inline std::vector<std::string> StatementTexts(const std::vector<dbconn::Sql>& statements) {
  std::vector<std::string> texts;
  for (const dbconn::Sql& statement : statements) texts.push_back(statement.Text);
  return texts;
}

class FakeDriver : public dbconn::Driver {
 public:
  using Answer = std::function<Result<dbconn::Rows>(const dbconn::Sql& statement)>;

  explicit FakeDriver(Answer answer = {}) : answer(std::move(answer)) {}

  std::vector<std::string> texts;       // connection texts, in order
  std::vector<dbconn::Sql> statements;  // on every connection, in order
  // Decides which connections fail.
  std::function<Error(const std::string& text)> refuse = [](const std::string&) { return Error(); };
  std::map<std::string, Result<dbconn::Rows>> answers = BannerAnswer();
  // The statements `answers` does not hold; without it they return no rows.
  Answer answer;

  // The statements other than the version query.
  std::vector<dbconn::Sql> Queries() const {
    std::vector<dbconn::Sql> queries;
    for (const dbconn::Sql& statement : statements) {
      if (statement.Text != kVersionQuery) queries.push_back(statement);
    }
    return queries;
  }

  Result<std::unique_ptr<dbconn::Connection>> Connect(const std::string& text) override {
    texts.push_back(text);
    if (Error err = refuse(text)) return err;
    return std::unique_ptr<dbconn::Connection>(std::make_unique<Session>(*this));
  }

  // A DBConn to "postgres" on the coordinator, connected through the driver.
  static dbconn::DBConn Open(const std::shared_ptr<FakeDriver>& driver) {
    dbconn::DBConn conn = dbconn::NewDBConn("postgres", "vtadmin", "cdw", 5432);
    conn.Driver = driver;
    Error err = conn.Connect(1);
    EXPECT_FALSE(err) << err.Message();
    return conn;
  }

 private:
  class Session : public dbconn::Connection {
   public:
    explicit Session(FakeDriver& driver) : driver_(driver) {}
    Result<dbconn::Rows> Run(const dbconn::Sql& statement) override {
      driver_.statements.push_back(statement);
      auto found = driver_.answers.find(statement.Text);
      if (found != driver_.answers.end()) return found->second;
      return driver_.answer ? driver_.answer(statement) : dbconn::Rows{};
    }

   private:
    FakeDriver& driver_;
  };
};

// A connected DBConn whose every query but the version query returns the one value `value()`.
inline dbconn::DBConn ConnectionAnswering(std::function<std::string()> value) {
  return FakeDriver::Open(std::make_shared<FakeDriver>([value = std::move(value)](const dbconn::Sql&) {
    return Result<dbconn::Rows>(dbconn::Rows{{"count"}, {{dbconn::Cell(value())}}});
  }));
}

}  // namespace savr::testing
