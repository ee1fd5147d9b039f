#include "Tolvane/SeedData.h"

#include "common/Md5.h"

namespace {

bool NationalLiterals(SetupEngine engine) {
  return engine == SetupEngine::SqlServer || engine == SetupEngine::Oracle;
}

// Builds one statement: fixed text pieces, literals of fixed texts and markers for values.
class StatementBuilder {
 public:
  explicit StatementBuilder(SetupEngine engine) : engine_(engine) {}

  StatementBuilder& Sql(std::u16string_view text) {
    statement_.sql += text;
    return *this;
  }
  // A fixed text as a literal of the engine ('x', or N'x' on SQL Server and Oracle).
  StatementBuilder& Literal(std::u16string_view text) {
    statement_.sql += NationalLiterals(engine_) ? u"N'" : u"'";
    statement_.sql += text;
    statement_.sql += u"'";
    return *this;
  }
  // A value from outside: a marker. The empty text stays a literal, since some drivers bind
  // an empty parameter as NULL.
  StatementBuilder& Value(const std::u16string& value) {
    if (value.empty()) return Literal(u"");
    statement_.sql += u"?";
    statement_.values.push_back(value);
    return *this;
  }
  // A table or column name that MySQL wants in back-quotes.
  StatementBuilder& Name(std::u16string_view name) {
    if (engine_ == SetupEngine::MySql) return Sql(u"`").Sql(name).Sql(u"`");
    return Sql(name);
  }
  SetupStatement Done() { return std::move(statement_); }

 private:
  SetupEngine engine_;
  SetupStatement statement_;
};

std::u16string LevelColumn(SetupEngine engine) { return engine == SetupEngine::SQLite ? u"Level" : u"ALevel"; }

std::u16string Number(unsigned n) {
  std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

SetupStatement QuotaRow(SetupEngine engine, unsigned id) {
  return StatementBuilder(engine)
      .Sql(u"insert into quotas (ID, Account, AccountType, IsUpdate, UpdateType, UpdateMuch, UpdateWhen) values (")
      .Sql(Number(id))
      .Sql(u", 0, 0, 0, 0, 0, 0)")
      .Done();
}

SetupStatement RestrictionRow(SetupEngine engine, unsigned id) {
  return StatementBuilder(engine)
      .Sql(u"insert into restrictions (ID, IsPagesOver, PagesOver, IsSizeOver, SizeMegOver, IsDocTitle, DocTitle, "
           u"IsColor, IsDuplex) values (")
      .Sql(Number(id))
      .Sql(u", 0, 0, 0, 0, 0, ")
      .Literal(u"")
      .Sql(u", 0, 0)")
      .Done();
}

SetupStatement SettingRow(SetupEngine engine, std::u16string_view name, const std::u16string* value,
                          std::u16string_view fixed = {}) {
  StatementBuilder b(engine);
  b.Sql(u"UPDATE Settings set SValue=");
  if (value)
    b.Value(*value);
  else
    b.Literal(fixed);
  return b.Sql(u" Where SName=").Literal(name).Done();
}

SetupStatement MemberRow(SetupEngine engine, std::u16string_view table, std::u16string_view numbers,
                         const std::u16string& name) {
  return StatementBuilder(engine)
      .Sql(u"insert into ")
      .Sql(table)
      .Sql(u" (ID, GroupID, QuotaID, RestrictionID, ")
      .Name(u"Name")
      .Sql(u", Enabled, Removed) values (")
      .Sql(numbers)
      .Sql(u", ")
      .Value(name)
      .Sql(u", 1, 0)")
      .Done();
}

// The stored form of a password: the digest the server compares; nothing for no password,
// which never lets anyone in.
std::u16string StoredPassword(const std::u16string& password) {
  return password.empty() ? std::u16string() : PasswordMd5Hex(password);
}

}  // namespace

DefaultGroupNames GetDefaultGroupNames(std::u16string_view code) {
  struct Row {
    const char16_t* code;
    DefaultGroupNames names;
  };
  static const Row rows[] = {
      {u"nl", {u"Gebruikers", u"Printers", u"Computers"}},
      {u"fr", {u"Utilisateurs", u"Imprimantes", u"Des ordinateurs"}},
      {u"de", {u"Benutzer", u"Drucker", u"Computers"}},
      {u"ko", {u"\uC0AC\uC6A9\uC790", u"\uD504\uB9B0\uD130", u"\uCEF4\uD4E8\uD130"}},
      {u"ru",
       {u"\u041F\u043E\u043B\u044C\u0437\u043E\u0432\u0430\u0442\u0435\u043B\u0438",
        u"\u041F\u0440\u0438\u043D\u0442\u0435\u0440\u044B",
        u"\u041A\u043E\u043C\u043F\u044C\u044E\u0442\u0435\u0440\u044B"}},
      {u"es", {u"Usuarios", u"Impresoras", u"Ordenadores"}},
      {u"ja",
       {u"\u30E6\u30FC\u30B6\u30FC", u"\u30D7\u30EA\u30F3\u30BF\u30FC",
        u"\u30B3\u30F3\u30D4\u30E5\u30FC\u30BF\u30FC"}},
      {u"pt", {u"Comercial", u"Impressoras", u"Computadores"}},
      {u"zh-TW", {u"\u7528\u6236", u"\u6253\u5370\u6A5F", u"\u96FB\u8166"}},
      {u"zh-CN", {u"\u7528\u6237", u"\u6253\u5370\u673A", u"\u7535\u8111"}},
      {u"zh", {u"\u7528\u6237", u"\u6253\u5370\u673A", u"\u7535\u8111"}},
      {u"it", {u"Utenti", u"Stampanti", u"Computer"}},
  };
  for (const Row& row : rows)
    if (code == row.code) return row.names;
  return DefaultGroupNames();
}

std::u16string AccessUserInfo(SetupEngine engine, bool installConnector) {
  const bool emptyExpiry = installConnector && (engine == SetupEngine::MySql || engine == SetupEngine::PostgreSql);
  return std::u16string(u"<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookie></cookie><cookieexpired>") +
         (emptyExpiry ? u"" : u"2011-01-01 00:00:00.000") +
         u"</cookieexpired><ismobile>false</ismobile><colorscheme>0</colorscheme><lastreports></lastreports>"
         u"</access>";
}

std::vector<SetupStatement> SeedStatements(const CSetupParams& params, SetupEngine engine,
                                           const DefaultGroupNames& groups) {
  std::vector<SetupStatement> out;
  for (unsigned id = 1; id <= 3; ++id) out.push_back(QuotaRow(engine, id));
  for (unsigned id = 1; id <= 3; ++id) out.push_back(RestrictionRow(engine, id));
  const std::u16string* names[] = {&groups.users, &groups.printers, &groups.computers};
  for (unsigned id = 1; id <= 3; ++id) {
    const std::u16string n = Number(id);
    out.push_back(StatementBuilder(engine)
                      .Sql(u"insert into ")
                      .Name(u"groups")
                      .Sql(u" (ID, QuotaID, RestrictionID, ")
                      .Name(u"Name")
                      .Sql(u", Enabled, Removed) values (" + n + u", " + n + u", " + n + u", ")
                      .Value(*names[id - 1])
                      .Sql(u", 1, 0)")
                      .Done());
  }
  out.push_back(SettingRow(engine, u"DefUserGroupID", nullptr, u"1"));
  out.push_back(SettingRow(engine, u"DefPrinterGroupID", nullptr, u"2"));
  out.push_back(SettingRow(engine, u"DefComputerGroupID", nullptr, u"3"));

  const bool connector = params.installConnector == 1;
  // The literal of the profile: SQL Server writes it without the N prefix.
  auto infoLiteral = [&](StatementBuilder& b) -> StatementBuilder& {
    if (engine == SetupEngine::SqlServer) return b.Sql(u"'" + AccessUserInfo(engine, connector) + u"'");
    return b.Literal(AccessUserInfo(engine, connector));
  };
  if (connector) {
    out.push_back(QuotaRow(engine, 4));
    out.push_back(QuotaRow(engine, 5));
    out.push_back(RestrictionRow(engine, 4));
    out.push_back(RestrictionRow(engine, 5));
    out.push_back(MemberRow(engine, u"computers", u"1, 3, 4, 4", params.computerName));
    out.push_back(MemberRow(engine, u"users", u"1, 1, 5, 5", params.adminName));
    out.push_back(StatementBuilder(engine)
                      .Sql(u"insert into accessservers (ID, " + LevelColumn(engine) +
                           u", Enabled, Pass, LastLog) values (1, 2, 1, ")
                      .Value(PasswordMd5Hex(params.serverPass))
                      .Sql(u", NULL)")
                      .Done());
  } else {
    out.push_back(QuotaRow(engine, 4));
    out.push_back(RestrictionRow(engine, 4));
    out.push_back(MemberRow(engine, u"users", u"1, 1, 4, 4", params.adminName));
  }
  StatementBuilder user(engine);
  user.Sql(u"insert into accessusers (ID, " + LevelColumn(engine) + u", Enabled, Pass, LastLog, Info) values (1, 1, 1, ")
      .Value(StoredPassword(params.adminPass))
      .Sql(u", NULL, ");
  infoLiteral(user).Sql(u")");
  out.push_back(user.Done());

  if (params.quotaMode != 1) {
    for (const char16_t* name : {u"DefUserQuotaAccountType", u"DefGroupQuotaAccountType",
                                 u"DefComputerQuotaAccountType", u"DefPrinterQuotaAccountType"})
      out.push_back(SettingRow(engine, name, nullptr, u"0"));
    out.push_back(SettingRow(engine, u"DefPrinterMonitored", nullptr, u"1"));
  }
  const auto& keys = QuotaSettingKeys();
  for (size_t i = 0; i < keys.size(); ++i) out.push_back(SettingRow(engine, keys[i].setting, &params.quotaValues[i]));
  return out;
}

std::vector<SetupStatement> ClearStatements(SetupEngine engine) {
  std::vector<SetupStatement> out;
  for (const char16_t* table : {u"quotas", u"restrictions", u"computers", u"users", u"accessservers", u"accessusers"})
    out.push_back({u"delete from " + std::u16string(table), {}});
  out.push_back(StatementBuilder(engine).Sql(u"delete from ").Name(u"groups").Sql(u" where ID in (1, 2, 3)").Done());
  return out;
}

std::vector<SetupStatement> KeepDataStatements(const CSetupParams& params, SetupEngine engine) {
  std::vector<SetupStatement> out;
  out.push_back(StatementBuilder(engine).Sql(u"UPDATE Users set ").Name(u"Name").Sql(u"=").Value(params.adminName)
                    .Sql(u" where ID = 1").Done());
  if (params.installConnector == 1)
    out.push_back(StatementBuilder(engine).Sql(u"UPDATE accessservers set Pass=").Value(PasswordMd5Hex(params.serverPass))
                      .Sql(u" where ID = 1").Done());
  out.push_back(StatementBuilder(engine).Sql(u"UPDATE accessusers set Pass=").Value(StoredPassword(params.adminPass))
                    .Sql(u" where ID = 1").Done());
  return out;
}
