#pragma once
// The program's only way to talk SQL: a small pool of connections to one
// database, built from explicit values or the PostgreSQL client environment.
// Every use opens one connection to "postgres" and closes it on every way out.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/rows.h"
#include "cluster/version.h"
#include "common/error.h"

namespace savr::dbconn {

// A statement with optional bound parameters ($1, $2, ...; none for NULL).
// Without parameters the text may hold several statements.
struct Sql {
  Sql(const char* text) : Text(text) {}             // NOLINT: implicit by design
  Sql(std::string text) : Text(std::move(text)) {}  // NOLINT
  Sql(std::string text, std::vector<Cell> params) : Text(std::move(text)), Params(std::move(params)) {}
  std::string Text;
  std::vector<Cell> Params;
};

// One open session; statements run one after the other on it.
class Connection {
 public:
  virtual ~Connection() = default;
  // The rows of the last statement (none for a statement without rows), or
  // the server's or client's failure.
  virtual Result<Rows> Run(const Sql& statement) = 0;
};

// Opens verified connections from a connection text (the key='value' form
// built by DBConn). Replaceable so that connecting can be simulated.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual Result<std::unique_ptr<Connection>> Connect(const std::string& connection_text) = 0;
};

// The libpq driver. The connection text's keys that are not client options
// are handled here: statement_cache_capacity is dropped (libpq keeps no
// statement cache) and run-time parameters such as vt_role=utility are sent
// as "-c" options at session start.
std::shared_ptr<Driver> LibpqDriver();

// The driver that NewDBConn gives new connections: libpq unless replaced.
// Replacing returns the previous one; nullptr restores libpq.
std::shared_ptr<Driver> DefaultDriver();
std::shared_ptr<Driver> SetDefaultDriver(std::shared_ptr<Driver> driver);

// Logs the error as fatal (CRITICAL) and unwinds the command.
[[noreturn]] void FatalError(const Error& err);

// \ becomes \\, then ' becomes \'.
std::string EscapeConnectionParam(const std::string& text);

class DBConn {
 public:
  // The pool; none while not connected.
  std::optional<std::vector<std::unique_ptr<Connection>>> ConnPool;
  int NumConns = 0;
  std::shared_ptr<dbconn::Driver> Driver;
  std::string User;
  std::string DBName;
  std::string Host;
  int Port = 0;
  VTDBVersion Version;

  DBConn() = default;
  DBConn(DBConn&&) = default;
  DBConn& operator=(DBConn&&) = default;
  ~DBConn() { Close(); }

  // The base connection text: user, database, krbsrvname, host, port,
  // sslmode and statement_cache_capacity=0.
  std::string ConnectionText() const;

  // Opens `pool_size` connections; with utility_mode given and true, each
  // session starts in utility mode (vt_session_role, or vt_role when the
  // server knows only that). Fills Version.
  Error Connect(int pool_size, std::initializer_list<bool> utility_mode = {});
  // Connect without utility mode; any error is fatal.
  void MustConnect(int pool_size);
  // Closes every connection; the DBConn may connect again.
  void Close();

  // The pool slot for an optional connection number; fatal when more than
  // one is given or it is out of range.
  int ValidateConnNum(std::initializer_list<int> conn_num) const;

  // Each takes an optional connection number (default slot 0).
  template <class... N>
  Error Exec(const Sql& statement, N... conn_num) {
    return ExecOn(ValidateConnNum({conn_num...}), statement);
  }
  template <class... N>
  void MustExec(const Sql& statement, N... conn_num);
  // The first row into a record (by column names) or, for a one-column
  // result, a single value. No row is an error.
  template <class T, class... N>
  Error Get(T& dest, const Sql& query, N... conn_num) {
    Result<Rows> rows = QueryOn(ValidateConnNum({conn_num...}), query);
    if (!rows.ok()) return rows.error();
    if (rows->Values.empty()) return NoRows();
    return ReadRow(*rows, 0, dest);
  }
  // Every row; an empty result gives an empty list.
  template <class T, class... N>
  Error Select(std::vector<T>& dest, const Sql& query, N... conn_num) {
    Result<Rows> rows = QueryOn(ValidateConnNum({conn_num...}), query);
    if (!rows.ok()) return rows.error();
    std::vector<T> out(rows->Values.size());
    for (size_t r = 0; r < out.size(); ++r) {
      if (Error err = ReadRow(*rows, r, out[r])) return err;
    }
    dest = std::move(out);
    return {};
  }
  // The whole result, read into memory.
  template <class... N>
  Result<Rows> Query(const Sql& query, N... conn_num) {
    return QueryOn(ValidateConnNum({conn_num...}), query);
  }

 private:
  Error ExecOn(int slot, const Sql& statement);
  Result<Rows> QueryOn(int slot, const Sql& query);
  static Error NoRows();
  Error HandleConnectionError(const Error& failure) const;
};

// User from PGUSER or the account name, host from PGHOST or the host name,
// port from PGPORT or 5432. An empty database name is fatal.
DBConn NewDBConnFromEnvironment(const std::string& dbname);
// Empty database, user or host is fatal (checked in that order).
DBConn NewDBConn(const std::string& dbname, const std::string& user, const std::string& host, int port);

// The version of the server behind a connection ("SELECT pg_catalog.version()").
Result<VTDBVersion> InitializeVersion(Connection& connection);

template <class... N>
void DBConn::MustExec(const Sql& statement, N... conn_num) {
  Error err = Exec(statement, conn_num...);
  if (err) FatalError(err);
}

}  // namespace savr::dbconn
