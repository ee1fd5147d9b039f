// Test support: reads a settings document the way the console does and turns it into the
// parameters the console posts back: each element's text, the inner markup of the notifier
// document and the news, and the Transform element itself (its root) for the rules.
#pragma once

#include "Kestrum/http/HttpBackend.h"
#include "xml/XmlDocument.h"

#include <string>

inline ApiParamMap DocumentParams(const std::u16string& doc) {
  ApiParamMap params;
  CXmlDocument xml;
  if (!xml.ParseText(doc) || !xml.FindNextElement(u"velmo30") || !xml.EnterElement() ||
      !xml.FindNextElement(u"settings"))
    return params;
  while (xml.FindNextChild()) {
    std::u16string name = xml.GetChildName();
    int at = xml.GetChildPosition();
    if (name == u"NotifyParams" || name == u"News")
      params[name] = xml.GetContentMarkup(at);
    else if (name == u"Transform")
      params[name] = xml.GetElementMarkup(at);
    else
      params[name] = xml.TextAt(at);
  }
  return params;
}
