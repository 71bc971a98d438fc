/*
 * Builds a DBConn from the environment or from given values, opens its pool through a driver and
 * runs statements on a numbered slot. The driver is chosen when the DBConn is made, so
 * SetDefaultDriver affects later ones only. Connect has to succeed before queries run, and Close
 * must come before the next Connect. Missing names and wrong slot numbers are fatal, while
 * connection failures return as errors worded by HandleConnectionError.
 */
#include "cluster/dbconn.h"

#include <charconv>
#include <mutex>

#include "common/format.h"
#include "common/system.h"
#include "log/vtlog.h"

namespace savr::dbconn {
namespace {

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

std::mutex& DriverLock() {
  static std::mutex lock;
  return lock;
}

// Null means that no replacement is set and LibpqDriver applies. Access it only with DriverLock
// held.
std::shared_ptr<Driver>& ReplacedDriver() {
  static std::shared_ptr<Driver> driver;
  return driver;
}

}  // namespace

std::shared_ptr<Driver> DefaultDriver() {
  std::lock_guard<std::mutex> hold(DriverLock());
  return ReplacedDriver() ? ReplacedDriver() : LibpqDriver();
}

std::shared_ptr<Driver> SetDefaultDriver(std::shared_ptr<Driver> driver) {
  std::lock_guard<std::mutex> hold(DriverLock());
  // Read before the assignment below, so the caller gets the driver that was in effect and can put
  // it back later. Passing null returns to LibpqDriver.
  std::shared_ptr<Driver> previous = ReplacedDriver() ? ReplacedDriver() : LibpqDriver();
  ReplacedDriver() = std::move(driver);
  return previous;
}

void FatalError(const Error& err) { vtlog::Fatal(err, ""); }

// Inside a quoted value a backslash and a single quote need a backslash before them: o'neil
// becomes o\'neil. A single pass keeps the added backslashes from being escaped again.
std::string EscapeConnectionParam(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else out += c;
  }
  return out;
}

DBConn NewDBConnFromEnvironment(const std::string& dbname) {
  if (dbname.empty()) FatalError(Error::New("No database provided"));
  System& sys = Sys();
  std::string user = sys.Getenv("PGUSER");
  if (user.empty()) {
    Result<UserAccount> account = sys.CurrentUser();
    // A failed lookup leaves the name empty, and NewDBConn then stops with its own message.
    if (account.ok()) user = account->name;
  }
  std::string host = sys.Getenv("PGHOST");
  if (host.empty()) {
    Result<std::string> name = sys.Hostname();
    if (name.ok()) host = *name;
  }
  int port = 5432;
  std::string port_text = sys.Getenv("PGPORT");
  int parsed = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), parsed);
  // The whole text must be a number: "5433x" stops the parser before the end, and the port stays
  // 5432.
  if (!port_text.empty() && ec == std::errc() && end == port_text.data() + port_text.size()) port = parsed;
  return NewDBConn(dbname, user, host, port);
}

DBConn NewDBConn(const std::string& dbname, const std::string& user, const std::string& host, int port) {
  if (dbname.empty()) FatalError(Error::New("No database provided"));
  if (user.empty()) FatalError(Error::New("No username provided"));
  if (host.empty()) FatalError(Error::New("No host provided"));
  DBConn conn;
  conn.Driver = DefaultDriver();
  conn.User = user;
  conn.DBName = dbname;
  conn.Host = host;
  conn.Port = port;
  return conn;
}

std::string DBConn::ConnectionText() const {
  std::string krbsrvname = Sys().Getenv("PGKRBSRVNAME");
  if (krbsrvname.empty()) krbsrvname = "postgres";
  std::string sslmode = Sys().Getenv("PGSSLMODE");
  if (sslmode.empty()) sslmode = "prefer";
  return Sprintf("user='%s' dbname='%s' krbsrvname='%s' host=%s port=%d sslmode='%s' statement_cache_capacity=0",
                 EscapeConnectionParam(User), EscapeConnectionParam(DBName), krbsrvname, Host, Port, sslmode);
}

Error DBConn::Connect(int pool_size, std::initializer_list<bool> utility_mode) {
  if (pool_size < 1) return Error::New("Must specify a connection pool size that is a positive integer");
  if (ConnPool) return Error::New("The database connection must be closed before reusing the connection");
  if (utility_mode.size() > 1) return Error::New("The utility mode parameter accepts exactly one boolean value");
  std::string text = ConnectionText();
  // From here on a failed Connect leaves the pool set, so Close is needed before another attempt.
  ConnPool.emplace(static_cast<size_t>(pool_size));
  if (utility_mode.size() == 1 && *utility_mode.begin()) {
    // Major version 7 knows only vt_role and refuses vt_session_role.
    std::string with_session_role = text + " vt_session_role=utility";
    // A trial connection finds out which parameter the server accepts. It is dropped at the end of
    // this block, and the pool opens its own connections.
    Result<std::unique_ptr<Connection>> trial = Driver->Connect(with_session_role);
    if (trial.ok()) {
      text = with_session_role;
    } else if (trial.error().Message().find("unrecognized configuration parameter \"vt_session_role\"") !=
               std::string::npos) {
      // Added to the text without vt_session_role, which the server has just refused. Other trial
      // failures say nothing about the parameter and are reported as they are.
      text += " vt_role=utility";
    } else {
      return HandleConnectionError(trial.error());
    }
  }
  for (auto& slot : *ConnPool) {
    Result<std::unique_ptr<Connection>> opened = Driver->Connect(text);
    if (!opened.ok()) return HandleConnectionError(opened.error());
    slot = std::move(*opened);
  }
  // Set only once each slot holds a connection. Until then QueryOn stops with a fatal error and
  // never reaches an empty slot.
  NumConns = pool_size;
  // Slot 0 exists because pool_size is at least 1.
  Result<VTDBVersion> version = InitializeVersion(*(*ConnPool)[0]);
  if (!version.ok()) {
    return Errorf("Failed to determine database version: %w", version.error());
  }
  Version = *version;
  return {};
}

void DBConn::MustConnect(int pool_size) {
  Error err = Connect(pool_size);
  vtlog::FatalOnError(err);
}

void DBConn::Close() {
  if (!ConnPool) return;
  ConnPool.reset();
  NumConns = 0;
}

int DBConn::ValidateConnNum(std::initializer_list<int> conn_num) const {
  if (conn_num.size() == 0) return 0;
  if (conn_num.size() > 1) {
    FatalError(Error::New("At most one connection number may be specified for a given connection"));
  }
  int n = *conn_num.begin();
  // With nothing connected NumConns is 0 and any explicit number is refused here; an omitted one
  // passes as 0 and is caught in QueryOn.
  if (n < 0 || n >= NumConns) FatalError(Error::New(Sprintf("Invalid connection number: %d", n)));
  return n;
}

Error DBConn::ExecOn(int slot, const Sql& statement) { return QueryOn(slot, statement).error(); }

Result<Rows> DBConn::QueryOn(int slot, const Sql& query) {
  // Slot 0 is the default even when nothing is connected.
  if (NumConns == 0) FatalError(Error::New("The database connection is not connected"));
  return (*ConnPool)[static_cast<size_t>(slot)]->Run(query);
}

Error DBConn::NoRows() { return Error::New("sql: no rows in result set"); }

Error DBConn::HandleConnectionError(const Error& failure) const {
  if (!failure) return {};
  const std::string& text = failure.Message();
  if (text.find("does not exist") != std::string::npos) {
    // The quoted name is compared so that the message blames the role only if it is this
    // connection's own. An error about some other missing object is returned unchanged below.
    if (text.find("role \"" + User + "\" does not exist") != std::string::npos) {
      return Error::WithCause(Sprintf("Role \"%s\" does not exist on %s:%d, exiting", User, Host, Port), failure);
    }
    if (text.find("database \"" + DBName + "\" does not exist") != std::string::npos) {
      return Error::WithCause(Sprintf("Database \"%s\" does not exist on %s:%d, exiting", DBName, Host, Port), failure);
    }
    return failure;
  }
  // libpq words it "Connection refused".
  if (ContainsIgnoringCase(text, "connection refused")) {
    return Error::WithCause(
        Sprintf("could not connect to server: Connection refused\n\tIs the server running on host \"%s\" and "
                "accepting\n\tTCP/IP connections on port %d?",
                Host, Port),
        failure);
  }
  return Error::WithCause(Sprintf("%v (%s:%d)", text, Host, Port), failure);
}

Result<VTDBVersion> InitializeVersion(Connection& connection) {
  // The schema prefix picks the built-in function whatever the search_path says.
  Result<Rows> rows = connection.Run("SELECT pg_catalog.version() AS versionstring");
  if (!rows.ok()) return rows.error();
  if (rows->Values.empty()) return Error::New("sql: no rows in result set");
  std::string banner;
  if (Error err = ReadRow(*rows, 0, banner)) return err;
  return ParseVersionBanner(banner);
}

}  // namespace savr::dbconn
