// The console's global search ("/querysearch"): every print server, printer, user, computer and
// group whose name holds the text, each as a block of HTML in a JSON document.
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "common/Format.h"

namespace {

// A text as the content of a JSON string: the quote, the backslash and the control characters
// escaped, characters JSON cannot carry (lone surrogates) replaced.
std::u16string JsonStringText(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : XmlSafeChars(text)) {
    switch (c) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default:
        if (c < 0x20)
          out += Format(u"\\u%04x", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  return out;
}

template <class Map>
std::vector<int32_t> LiveIds(const std::shared_ptr<const Map>& map) {
  std::vector<int32_t> ids;
  if (!map) return ids;
  for (const auto& [id, row] : *map)
    if (row.Removed == 0) ids.push_back(static_cast<int32_t>(id));
  return ids;
}

}  // namespace

std::u16string CDbWeb30::QuerySearch(const ApiParamMap& params) {
  const std::u16string& search = ApiParam(params, u"search");
  const ListCaches view = ListView();
  const auto t = [&](const char16_t* word) { return view.Translate(word, word); };
  const std::u16string yes = t(u"Yes"), no = t(u"No"), none = t(u"None");
  const auto yesNo = [&](int32_t flag) { return flag == 1 ? yes : no; };
  const auto html = [](std::u16string_view text) { return HtmlCellText(text); };

  // Balance, quota and restriction of an object.
  const auto balance = [&](int32_t quotaId, std::u16string& amount, std::u16string& quota) {
    amount.clear();
    quota.clear();
    if (quotaId == 0 || !view.Quotas) return;
    auto it = view.Quotas->find(static_cast<uint32_t>(quotaId));
    if (it == view.Quotas->end()) return;
    amount = it->second.Account.Format();
    quota = html(view.Engine->GetQuotaDescription(it->second));
  };
  const auto restriction = [&](int32_t restrictionId) -> std::u16string {
    if (restrictionId == 0 || !view.Restrictions) return u"";
    auto it = view.Restrictions->find(static_cast<uint32_t>(restrictionId));
    if (it == view.Restrictions->end()) return u"";
    const std::u16string text = view.Engine->GetRestrictionShortDescription(it->second);
    return text.empty() ? no : html(text);
  };
  const auto money = [](const std::u16string& label, const std::u16string& amount) {
    return label + u": <span class='currency_symbol_before'></span>" + amount + u"<span class='currency_symbol_after'></span>";
  };

  std::vector<SearchHit> hits;
  const auto select = [&](std::vector<int32_t> ids, int32_t gridKind) {
    view.SortObjectIds(ids, gridKind, 1, 1);
    view.FilterObject(ids, gridKind, 1, u"cn", search);
    return ids;
  };

  for (int32_t id : select(LiveIds(view.PrintServers), kGridPrintServers)) {
    SearchHit hit{id, 5, u"", MakeObjectLink(kLinkServer, id, view.GetComputerNameById(id), u"'"), u""};
    if (view.PrintServers->count(static_cast<uint32_t>(id))) {
      // The search only reads: a print server without an access account shows none.
      std::u16string enabled;
      if (view.AccessServers) {
        auto account = view.AccessServers->find(static_cast<uint32_t>(id));
        if (account != view.AccessServers->end()) enabled = yesNo(account->second.Enabled);
      }
      hit.Note = t(u"Enabled") + u": " + enabled + u" | " + t(u"Printers") + u": " +
                    view.GetServerPrinterLinks(id, u", ");
    }
    hits.push_back(std::move(hit));
  }
  for (int32_t id : select(LiveIds(view.Printers), kGridPrinters)) {
    const bool network = view.IsNetworkPrinter(id) != 0;
    SearchHit hit{id, 4, u"", MakeObjectLink(network ? kLinkNetworkPrinter : kLinkPrinter, id, view.GetPrinterDisplayName(id), u"'"),
                  u""};
    auto it = view.Printers->find(static_cast<uint32_t>(id));
    if (it != view.Printers->end()) {
      const PrinterRecord& p = it->second;
      std::u16string computer = p.Networked != 0 ? t(u"Network") : none;
      if (p.ComputerID != 0 && view.Computers && view.Computers->count(static_cast<uint32_t>(p.ComputerID)))
        computer = MakeObjectLink(kLinkComputer, p.ComputerID, view.GetComputerNameById(p.ComputerID), u"'");
      std::u16string group = none;
      if (p.GroupID != 0 && view.Groups && view.Groups->count(static_cast<uint32_t>(p.GroupID)))
        group = MakeObjectLink(kLinkGroup, p.GroupID, view.GetGroupNameById(p.GroupID), u"'");
      std::u16string amount, quota;
      balance(p.QuotaID, amount, quota);
      const std::u16string status = p.Networked != 0 ? view.FormatSnmpPrinterStatus(p.Status, p.StatusJob)
                                                     : view.FormatSpoolerPrinterStatus(p.Status, p.StatusJob);
      hit.Note = t(u"Computer") + u": " + computer + u" | " + t(u"Group") + u": " + group + u" | " + t(u"Enabled") +
                    u": " + yesNo(p.Enabled) + u" | " + t(u"Monitored") + u": " + yesNo(p.Monitored) + u" | " +
                    money(t(u"Balance"), amount) + u" | " + t(u"Quota") + u": " + quota + u" | " +
                    t(u"Restriction") + u": " + restriction(p.RestrictionID) + u" | " + t(u"Status") + u": " +
                    html(status) + u" | " + t(u"Network") + u": " + yesNo(p.Networked);
    }
    hits.push_back(std::move(hit));
  }
  // Users and computers share the form; a user's missing group reads "None" in every language.
  const auto account = [&](const std::shared_ptr<const ListCaches::UserComputerMap>& cache, int32_t gridKind,
                           int32_t kind, int32_t linkKind, bool user) {
    for (int32_t id : select(LiveIds(cache), gridKind)) {
      SearchHit hit{id, kind, u"",
                    MakeObjectLink(linkKind, id, user ? view.GetUserNameById(id) : view.GetComputerNameById(id), u"'"),
                    u""};
      auto it = cache->find(static_cast<uint32_t>(id));
      if (it != cache->end()) {
        const UserComputerRecord& r = it->second;
        std::u16string groupName = user ? u"None" : none;
        if (view.Groups) {
          auto g = view.Groups->find(static_cast<uint32_t>(r.GroupID));
          if (r.GroupID != 0 && g != view.Groups->end()) groupName = g->second.Name;
        }
        const std::u16string group = MakeObjectLink(kLinkGroup, r.GroupID, groupName, u"'");
        std::u16string amount, quota;
        balance(r.QuotaID, amount, quota);
        hit.Note = t(u"Group") + u": " + group + u" | " + t(u"Enabled") + u": " + yesNo(r.Enabled) + u" | " +
                      money(t(u"Balance"), amount) + u" | " + t(u"Quota") + u": " + quota + u" | " +
                      t(u"Restriction") + u": " + restriction(r.RestrictionID);
      }
      hits.push_back(std::move(hit));
    }
  };
  account(view.Users, kGridUsers, 2, kLinkUser, true);
  account(view.Computers, kGridComputers, 3, kLinkComputer, false);
  for (int32_t id : select(LiveIds(view.Groups), kGridGroups)) {
    SearchHit hit{id, 1, u"", MakeObjectLink(kLinkGroup, id, view.GetGroupNameById(id), u"'"), u""};
    auto it = view.Groups->find(static_cast<uint32_t>(id));
    if (it != view.Groups->end()) {
      const GroupRecord& g = it->second;
      std::u16string amount, quota;
      balance(g.QuotaID, amount, quota);
      hit.Note = t(u"Enabled") + u": " + yesNo(g.Enabled) + u" | " + money(t(u"Balance"), amount) + u" | " +
                    t(u"Quota") + u": " + quota + u" | " + t(u"Restriction") + u": " + restriction(g.RestrictionID);
    }
    hits.push_back(std::move(hit));
  }

  static const char16_t* const kLabels[] = {u"Group", u"User", u"Computer", u"Printer", u"Print Server"};
  std::u16string reply = u"{\"recordsTotal\":" + IntToText(static_cast<int32_t>(hits.size())) + u", \"data\":[";
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) reply += u",";
    reply += u"{\"result\": \"" +
             JsonStringText(u"<div class='search-result'><h3>" + t(kLabels[hits[i].Kind - 1]) + u": " + hits[i].Link +
                            u"</h3><p>" + hits[i].Note + u"</p></div>") +
             u"\"}";
  }
  reply += u"]}";
  return reply;
}
