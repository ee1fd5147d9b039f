// What the ADO connection pool needs of a connection and of whatever makes connections. The
// server's connections are CADODatabase objects behind an adapter; tests use fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CADODatabase;

// A provider failure, carried as a value: its text and code are what the pool reports.
struct PooledConnectionError {
  std::u16string text;
  int32_t code = 0;
};

class PooledConnection {
 public:
  enum class OpenResult {
    Opened,   // open now
    Refused,  // the provider said no without an error
    Failed,   // a provider error, described in `error`
  };

  // Deleting a connection closes it.
  virtual ~PooledConnection() = default;

  // Opens with the connection string given at creation, an empty user and password.
  virtual OpenResult Open(PooledConnectionError& error) = 0;
  virtual bool IsOpen() const = 0;
  // Closes an open connection; false with `error` set when the provider failed.
  virtual bool Close(PooledConnectionError& error) = 0;
  // The connection string it was made with, for the pool's exact comparison.
  virtual const std::u16string& GetConnectionString() const = 0;
  // The server-database connection the lessee works on; null for a connection of another kind.
  virtual CADODatabase* Database() { return nullptr; }
};

class PooledConnectionFactory {
 public:
  virtual ~PooledConnectionFactory() = default;
  // A new, not yet opened connection: mode 1 read or 3 read-write, the connection string and
  // the time-out of its open in seconds. Null when none can be made.
  virtual std::unique_ptr<PooledConnection> Create(int32_t mode, const std::u16string& connectionString,
                                                   int32_t timeoutSeconds) = 0;
};
