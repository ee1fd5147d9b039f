#include "Kestrum/http/PageTokens.h"

#include "httpcore/HttpContext.h"
#include "Kestrum/http/HttpSite.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"

std::string PageText(std::u16string_view value) {
  std::u16string escaped = XmlEscape(value);
  ReplaceAll(escaped, u"#", u"&#35;");
  return WideToUtf8NoThrow(escaped);
}

std::string PageTextUtf8(const std::string& value) {
  try {
    return PageText(Utf8ToWide(value));
  } catch (const std::exception&) {
    return {};
  }
}

void SetCommonPageTokens(CHttpSite& site, CHttpContext& ctx) {
  if (ctx.switches.logoUse != 0) {
    ctx.SetTemplateToken("##LOGO_START##", "<!--");
    // The settings' texts stay inside their attributes.
    ctx.SetTemplateToken("##LOGO_END##", "--><a href=\"" + PageText(ctx.switches.logoLink) +
                                             "\"><img style=\"max-width:100%; height:auto;\" src=\"" +
                                             PageText(ctx.switches.logoFile) + "\"/></a>");
  } else {
    ctx.SetTemplateToken("##LOGO_START##", "");
    ctx.SetTemplateToken("##LOGO_END##", "");
  }
  ctx.SetTemplateToken("##COMPANY_NAME##", "Brannoch, Inc.");
  ctx.SetTemplateToken("##COMPANY_SITE##", site.companySite);
  ctx.SetTemplateToken("##SOFTWARE_SHORT##", "Velmora");
  ctx.SetTemplateToken("##SOFTWARE_NAME##", "Velmora Print Accounting");
  ctx.SetTemplateToken("##FREE_START##", "");
  ctx.SetTemplateToken("##FREE_END##", "");
}
