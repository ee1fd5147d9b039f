// Test support of the connector: a private registry, runtime and temporary folder per test,
// with the connector key and the product key made as installation makes them.
#pragma once

#include <stdlib.h>

#include <string>

#include "Grisholt/ConnectorUtil.h"
#include "common/Registry.h"
#include "platform/tests/helper/TestFolders.h"

class ConnectorEnvironment {
 public:
  explicit ConnectorEnvironment(bool withConnectorKey = true) {
    UseConnectorIdentity();
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    if (withConnectorKey) RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
    setenv("TMPDIR", (env_ / "").c_str(), 1);
  }
  ~ConnectorEnvironment() { unsetenv("TMPDIR"); }

  std::string operator/(const std::string& name) const { return env_ / name; }
  std::string ConnectorKeyFolder() const { return env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4"; }

 private:
  TestEnvironment env_;
};
