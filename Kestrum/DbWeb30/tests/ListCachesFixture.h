// Test support: a view of directory caches filled in memory, with an engine (no database) for
// the quota and restriction descriptions and the built-in settings (English).
#pragma once

#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Registry.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <memory>

class ListCachesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey));
    engine_ = std::make_unique<CDbEngine>();
    view_.Engine = engine_.get();
    view_.Settings = std::make_shared<const ServerSettings>();
  }

  // Publishes the maps being built as the view's snapshots.
  void Publish() {
    view_.Users = std::make_shared<const UserComputerMap>(users_);
    view_.Computers = std::make_shared<const UserComputerMap>(computers_);
    view_.PrintServers = std::make_shared<const UserComputerMap>(servers_);
    view_.Groups = std::make_shared<const GroupMap>(groups_);
    view_.Printers = std::make_shared<const CDbEngine::PrinterMap>(printers_);
    view_.Quotas = std::make_shared<const CDbEngine::QuotaMap>(quotas_);
    view_.Restrictions = std::make_shared<const CDbEngine::RestrictionMap>(restrictions_);
    view_.PaperTypes = std::make_shared<const CDbEngine::PaperTypeMap>(paperTypes_);
    view_.PaperCosts = std::make_shared<const CDbEngine::PaperCostMap>(paperCosts_);
    view_.PaidCards = std::make_shared<const CDbEngine::PaidCardMap>(cards_);
    view_.AccessServers = std::make_shared<const AccessAccountMap>(accessServers_);
    view_.ReasonNames = std::make_shared<const ReasonNameMap>(reasons_);
  }

  static UserComputerRecord Named(std::u16string name, int32_t group = 0, int32_t quota = 0, int32_t restriction = 0) {
    UserComputerRecord r;
    r.Name = std::move(name);
    r.GroupID = group;
    r.QuotaID = quota;
    r.RestrictionID = restriction;
    return r;
  }
  static PrinterRecord Printer(std::u16string name, int32_t server, std::u16string alias = {}, int32_t networked = 0) {
    PrinterRecord r;
    r.Name = std::move(name);
    r.ComputerID = server;
    r.alias = std::move(alias);
    r.Networked = networked;
    return r;
  }

  TestEnvironment env_;
  std::unique_ptr<CDbEngine> engine_;
  ListCaches view_;
  UserComputerMap users_, computers_, servers_;
  GroupMap groups_;
  CDbEngine::PrinterMap printers_;
  CDbEngine::QuotaMap quotas_;
  CDbEngine::RestrictionMap restrictions_;
  CDbEngine::PaperTypeMap paperTypes_;
  CDbEngine::PaperCostMap paperCosts_;
  CDbEngine::PaidCardMap cards_;
  AccessAccountMap accessServers_;
  ReasonNameMap reasons_;
};
