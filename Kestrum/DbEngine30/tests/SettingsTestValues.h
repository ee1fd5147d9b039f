// Test support: a value for every key of the settings record.
#pragma once

#include "Kestrum/DbEngine30/SettingsKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

// A value of every key that differs from its defaults and passes its load rule.
inline void SetEveryKey(ServerSettings& s) {
  int i = 0;
  for (const auto& key : SettingsKeys()) {
    ++i;
    switch (key.kind) {
      case SettingsKind::Amount: (s.*std::get<CAmount ServerSettings::*>(key.field)).value = 1000 * i + 7; break;
      case SettingsKind::Integer: {
        int32_t v = 1000 + i;
        if (key.rule == SettingsLoadRule::Range) v = key.lo + 1;
        if (key.rule == SettingsLoadRule::AtMost) v = key.hi - 1;
        if (key.rule == SettingsLoadRule::AlwaysOne) v = 1;
        s.*std::get<int32_t ServerSettings::*>(key.field) = v;
        break;
      }
      case SettingsKind::Flag: {
        int32_t& v = s.*std::get<int32_t ServerSettings::*>(key.field);
        v = v == 1 ? 0 : 1;
        break;
      }
      case SettingsKind::Real: s.*std::get<float ServerSettings::*>(key.field) = i + 0.25f; break;
      case SettingsKind::Text: {
        std::u16string v = u"it's '' a \\ value \u00e9 \U0001D11E of " + std::u16string(key.name);
        if (key.rule == SettingsLoadRule::GrayLevel) v = u"0.3";
        if (key.rule == SettingsLoadRule::FontType) v = u"Times";
        s.*std::get<std::u16string ServerSettings::*>(key.field) = v;
        break;
      }
      case SettingsKind::MultiLine:
        s.*std::get<std::u16string ServerSettings::*>(key.field) = u"first\r\nsecond \\x\nthird";
        break;
      case SettingsKind::Time: s.*std::get<time_t ServerSettings::*>(key.field) = 1700000000; break;
      case SettingsKind::NotifyXml:
        s.Notify.NotifyToPush = 1;
        break;
      case SettingsKind::ExceptionsXml: s.ImagesSaveExceptions = {{1, 2}, {3, 4}, {3, 4}}; break;
      case SettingsKind::TransformXml:
        s.Transform.GrayEnable = 1;
        s.Transform.TransfGrays.emplace_back();
        break;
    }
  }
}

// Every key of loaded has the text it has in saved.
inline void ExpectEveryKeyEqual(const ServerSettings& loaded, const ServerSettings& saved) {
  for (const auto& key : SettingsKeys())
    EXPECT_EQ(SettingsValueToText(loaded, key), SettingsValueToText(saved, key))
        << std::string(key.name.begin(), key.name.end());
}
